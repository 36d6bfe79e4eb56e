// Children through CreateProcessW. Our ends of their standard streams are
// overlapped named pipes, so that reads and writes can wait with a time
// limit as poll does on POSIX; the child gets plain pipe handles, and only
// those three (a child started meanwhile must not hold another's pipes
// open, or their ends would never show).
#include <windows.h>

#include <psapi.h>  // after windows.h, whose types it uses

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "child_process.h"
#include "platform/utf16.h"

namespace tf::testing {
namespace {

// What Windows gives a process that a console event's default handling
// ended; Kill() ends the child with it too. Like a signal on POSIX, it
// is no exit code of the program's own.
constexpr DWORD kEndedByEvent = 0xC000013A;  // STATUS_CONTROL_C_EXIT

constexpr DWORD kPipeBuffer = 1 << 20;

struct Stream {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  bool pending = false;
  bool ended = false;
  char buffer[65536];
};

// A pipe whose end `ours` is overlapped and `theirs` inheritable; the
// child reads from it when `child_reads`.
void MakePipe(bool child_reads, HANDLE* ours, HANDLE* theirs) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\tallyforge-test-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  *ours = ::CreateNamedPipeW(
      name.c_str(),
      (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
          FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, nullptr);
  if (*ours == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipeW failed");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  *theirs = ::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  if (*theirs == INVALID_HANDLE_VALUE) throw std::runtime_error("opening the pipe failed");
}

// One argument as the C runtime's command-line parser reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// Starts a read on `stream` unless one is pending or the stream ended.
void StartRead(Stream& stream) {
  if (stream.pending || stream.ended) return;
  ::ResetEvent(stream.event);
  stream.overlapped = OVERLAPPED{};
  stream.overlapped.hEvent = stream.event;
  if (::ReadFile(stream.pipe, stream.buffer, sizeof stream.buffer, nullptr, &stream.overlapped) ||
      ::GetLastError() == ERROR_IO_PENDING) {
    stream.pending = true;
  } else {
    stream.ended = true;  // broken pipe: the child's end is closed
  }
}

// Takes what a finished read brought into `text`.
void FinishRead(Stream& stream, std::string& text) {
  DWORD n = 0;
  stream.pending = false;
  if (::GetOverlappedResult(stream.pipe, &stream.overlapped, &n, FALSE)) {
    text.append(stream.buffer, n);
  } else {
    stream.ended = true;
  }
}

BOOL WINAPI SwallowConsoleEvent(DWORD) { return TRUE; }

// A time limit for the wait functions (0 once it has passed).
DWORD Millis(std::chrono::milliseconds limit) {
  return static_cast<DWORD>(std::max<int64_t>(limit.count(), 0));
}

void CloseStream(Stream& stream) {
  if (stream.pending) {
    DWORD n = 0;
    ::CancelIoEx(stream.pipe, &stream.overlapped);
    ::GetOverlappedResult(stream.pipe, &stream.overlapped, &n, TRUE);
    stream.pending = false;
  }
  if (stream.pipe != INVALID_HANDLE_VALUE) ::CloseHandle(stream.pipe);
  if (stream.event != nullptr) ::CloseHandle(stream.event);
  stream.pipe = INVALID_HANDLE_VALUE;
  stream.event = nullptr;
}

}  // namespace

struct ChildProcess::Os {
  PROCESS_INFORMATION process{};
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE input_event = nullptr;
  Stream streams[2];  // standard output, standard error
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& input,
                           const ChildOptions& options)
    : os_(std::make_unique<Os>()) {
  HANDLE child_in, child_out, child_err;
  MakePipe(true, &os_->input, &child_in);
  MakePipe(false, &os_->streams[0].pipe, &child_out);
  MakePipe(false, &os_->streams[1].pipe, &child_err);
  os_->input_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (Stream& stream : os_->streams) stream.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

  HANDLE inherited[3] = {child_in, child_out, child_err};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list_memory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  ::InitializeProcThreadAttributeList(list, 1, 0, &size);
  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                              sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in;
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = list;

  std::wstring command_line;
  for (const std::string& arg : argv) AppendQuoted(command_line, platform::Utf16(arg));
  const std::wstring cwd = platform::Utf16(options.cwd);
  // A console of its own (without a window): console events can then be
  // sent to the child alone (see Signal).
  // A program named with its directory is run by that name, extension or
  // not (a bare name is looked up the system's way, ".exe" added).
  std::wstring program;
  if (!argv.empty() && argv[0].find_first_of("/\\") != std::string::npos) {
    program = platform::Utf16(argv[0]);
  }
  // Under wine a child can die while it is being set up, before any of
  // the program ran, when the machine is short of resources for a moment;
  // the start then fails with ERROR_INTERNAL_ERROR. That is no answer of
  // the program under test: such a start is tried again, a few times.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) ::Sleep(200 * attempt);
    started =
        ::CreateProcessW(program.empty() ? nullptr : program.c_str(), command_line.data(), nullptr,
                         nullptr, TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                         cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &os_->process);
    start_error = ::GetLastError();
    if (started || start_error != ERROR_INTERNAL_ERROR) break;
  }
  ::DeleteProcThreadAttributeList(list);
  for (HANDLE handle : inherited) ::CloseHandle(handle);
  if (!started) {
    // As a failed exec does on POSIX: a child that ended with 127 at once.
    exited_ = true;
    status_ = 127;
    os_->process = PROCESS_INFORMATION{};
    for (Stream& stream : os_->streams) stream.ended = true;
    err_ = "CreateProcessW " + argv[0] + ": error " + std::to_string(start_error) + "\n";
    CloseInput();
    return;
  }
  ::CloseHandle(os_->process.hThread);
  os_->process.hThread = nullptr;
  const bool sent = Send(input);
  if (!options.keep_input_open || !sent) CloseInput();
}

ChildProcess::~ChildProcess() {
  if (!exited_) Kill();
  CloseInput();
  for (Stream& stream : os_->streams) CloseStream(stream);
  if (os_->process.hProcess != nullptr) ::CloseHandle(os_->process.hProcess);
}

void ChildProcess::Kill() {
  if (exited_) return;
  ::TerminateProcess(os_->process.hProcess, kEndedByEvent);
  Reap();
}

int ChildProcess::pid() const { return static_cast<int>(os_->process.dwProcessId); }

bool ChildProcess::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    if (os_->input == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = os_->input_event;
    ::ResetEvent(os_->input_event);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), kPipeBuffer));
    if (!::WriteFile(os_->input, bytes.data(), chunk, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;  // the child closed its end
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    DWORD n = 0;
    if (::WaitForSingleObject(os_->input_event, Millis(left)) != WAIT_OBJECT_0) {
      ::CancelIoEx(os_->input, &overlapped);
      ::GetOverlappedResult(os_->input, &overlapped, &n, TRUE);
      return false;
    }
    if (!::GetOverlappedResult(os_->input, &overlapped, &n, FALSE)) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (os_->input != INVALID_HANDLE_VALUE) ::CloseHandle(os_->input);
  if (os_->input_event != nullptr) ::CloseHandle(os_->input_event);
  os_->input = INVALID_HANDLE_VALUE;
  os_->input_event = nullptr;
}

bool ChildProcess::Collect(std::chrono::milliseconds timeout) {
  HANDLE events[2];
  DWORD count = 0;
  for (Stream& stream : os_->streams) {
    StartRead(stream);
    if (stream.pending) events[count++] = stream.event;
  }
  if (count == 0) return false;
  const DWORD waited = ::WaitForMultipleObjects(count, events, FALSE, Millis(timeout));
  if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) return true;
  for (int i = 0; i < 2; ++i) {
    Stream& stream = os_->streams[i];
    if (stream.pending && ::WaitForSingleObject(stream.event, 0) == WAIT_OBJECT_0) {
      FinishRead(stream, i == 0 ? out_ : err_);
    }
  }
  return true;
}

void ChildProcess::Signal(int number) {
  if (exited_) return;
  if (number == kInterrupt) {
    // A console event reaches every process of a console: we join the
    // child's for the moment of sending, and let our own handler take the
    // event we get too.
    static const bool swallowing = ::SetConsoleCtrlHandler(SwallowConsoleEvent, TRUE);
    (void)swallowing;
    ::FreeConsole();
    if (::AttachConsole(os_->process.dwProcessId)) {
      ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      ::FreeConsole();
    }
    ::AttachConsole(ATTACH_PARENT_PROCESS);
  } else if (number != kTerminate) {
    Kill();  // SIGKILL and the like: the only way to end a process from outside
  }
}

bool ChildProcess::HasEnded() {
  if (!exited_ && ::WaitForSingleObject(os_->process.hProcess, 0) == WAIT_OBJECT_0) Reap();
  return exited_;
}

void ChildProcess::Reap() {
  if (exited_) return;
  ::WaitForSingleObject(os_->process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(os_->process.hProcess, &code);
  status_ = static_cast<int>(code);
  exited_ = true;
}

long ChildProcess::ResidentKiB() const {
  PROCESS_MEMORY_COUNTERS counters{};
  if (exited_ || !::K32GetProcessMemoryInfo(os_->process.hProcess, &counters, sizeof counters) ||
      counters.WorkingSetSize == 0) {
    return -1;
  }
  return static_cast<long>(counters.WorkingSetSize / 1024);
}

std::optional<int> ExitCode(int status) {
  // Exception and console-event ends carry an NTSTATUS of error severity.
  if (static_cast<DWORD>(status) >= 0xC0000000u) return std::nullopt;
  return status;
}

}  // namespace tf::testing
