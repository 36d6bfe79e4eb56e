// Stack capture with DbgHelp, which reads the PDB of each module.
#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <mutex>

#include "log/stack_trace.h"

namespace tf::log {

std::vector<StackFrame> CaptureStack(int max_frames) {
  void* addresses[62];  // CaptureStackBackTrace takes fewer than 63 frames
  const DWORD wanted = static_cast<DWORD>(std::clamp(max_frames, 0, 62));
  const USHORT count = ::CaptureStackBackTrace(0, wanted, addresses, nullptr);

  // DbgHelp is single-threaded: every call goes under one lock.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const HANDLE process = ::GetCurrentProcess();
  static const bool ready = [&] {
    ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
    return ::SymInitialize(process, nullptr, TRUE) != FALSE;
  }();

  std::vector<StackFrame> frames;
  for (USHORT i = 0; i < count; ++i) {
    StackFrame frame;
    frame.pc = reinterpret_cast<uintptr_t>(addresses[i]);
    if (ready) {
      alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
      auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
      symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
      symbol->MaxNameLen = MAX_SYM_NAME;
      DWORD64 symbol_offset = 0;
      if (::SymFromAddr(process, frame.pc, &symbol_offset, symbol)) frame.function = symbol->Name;
      IMAGEHLP_LINE64 line{};
      line.SizeOfStruct = sizeof line;
      DWORD line_offset = 0;
      // The return address points past the call; look up the call itself.
      if (::SymGetLineFromAddr64(process, frame.pc - 1, &line_offset, &line)) {
        frame.file = line.FileName;
        frame.line = static_cast<int>(line.LineNumber);
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace tf::log
