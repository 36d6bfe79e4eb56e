// A small program the process tests start where a POSIX host would run
// sleep or a shell script, so that they hold on Windows too:
//
//   child_probe sleep <seconds>   sleeps, then exits with 0
//   child_probe hold <file> <ms>  opens the file letting no one else in
//                                 (on Windows), writes "holding" and a line
//                                 break, keeps it <ms> milliseconds, exits
//   child_probe                   (as a run-on-exit program, started with
//                                 no arguments) writes "<this program
//                                 without extension>.ran": its argument
//                                 count, whether each standard stream is
//                                 the null device, its working directory
//                                 and $TF_LIFECYCLE_TEST, one a line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
// The null device is a character device that takes every write and reads
// as empty; a console is one too, but answers GetConsoleMode.
const char* NullDeviceOrNot(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  if (::GetFileType(handle) != FILE_TYPE_CHAR || ::GetConsoleMode(handle, &mode)) return "other";
  return "null";
}

std::filesystem::path OwnPath() {
  wchar_t buffer[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, n));
}
#else
const char* NullDeviceOrNot(int fd) {
  struct stat st {};
  struct stat null {};
  if (::fstat(fd, &st) != 0) return "none";
  if (::stat("/dev/null", &null) != 0) return "other";
  return st.st_rdev == null.st_rdev && S_ISCHR(st.st_mode) ? "null" : "other";
}

std::filesystem::path OwnPath() { return std::filesystem::read_symlink("/proc/self/exe"); }
#endif

}  // namespace

// Holds `path` open the way a running program or a scanner does: no one
// else may read, write, rename or remove it meanwhile.
int Hold(const char* path, int milliseconds) {
#ifdef _WIN32
  const HANDLE file = ::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
#else
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 1;
#endif
  std::printf("holding\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#ifdef _WIN32
  ::CloseHandle(file);
#else
  std::fclose(file);
#endif
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "hold") return Hold(argv[2], std::atoi(argv[3]));
  std::filesystem::path report = OwnPath();
  report.replace_extension(".ran");
  std::filesystem::path temp = report;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary);
    out << argc - 1 << "\n";
#ifdef _WIN32
    out << NullDeviceOrNot(STD_INPUT_HANDLE) << " " << NullDeviceOrNot(STD_OUTPUT_HANDLE) << " "
        << NullDeviceOrNot(STD_ERROR_HANDLE) << "\n";
#else
    out << NullDeviceOrNot(0) << " " << NullDeviceOrNot(1) << " " << NullDeviceOrNot(2) << "\n";
#endif
    const std::u8string cwd = std::filesystem::current_path().u8string();
    out << std::string(cwd.begin(), cwd.end()) << "\n";
    const char* inherited = std::getenv("TF_LIFECYCLE_TEST");
    out << (inherited != nullptr ? inherited : "<unset>") << "\n";
  }
  std::filesystem::rename(temp, report);  // seen whole or not at all
  return 0;
}
