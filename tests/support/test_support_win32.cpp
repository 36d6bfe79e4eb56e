// The Windows side of the test support that depends on the OS.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "platform/utf16.h"
#include "test_support.h"

namespace tf::testing {

bool MakeSymlink(const std::string& target, const std::string& link, bool directory) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  const std::wstring wide_link = platform::Utf16(link);
  if (!::CreateSymbolicLinkW(wide_link.c_str(), platform::Utf16(target).c_str(), flags)) {
    return false;
  }
  // wine answers success without making anything.
  const DWORD attributes = ::GetFileAttributesW(wide_link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool MakePipe(int fds[2]) { return ::_pipe(fds, 1 << 16, _O_BINARY) == 0; }

bool UnderWine() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

namespace {
// _putenv changes the C runtime's copy and the process environment that
// children inherit; an empty value removes the variable.
void PutEnv(const std::string& name, const std::string& value) {
  ::_wputenv_s(platform::Utf16(name).c_str(), platform::Utf16(value).c_str());
}
}  // namespace

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  PutEnv(name_, value ? value : "");
}

ScopedEnv::~ScopedEnv() { PutEnv(name_, old_.value_or("")); }

}  // namespace tf::testing
