#include "platform/crash_exit.h"

#include <windows.h>

#include <cstdio>

namespace tf::platform {
namespace {

// Runs for an exception that no handler took, in the thread that raised it.
// Without it an unhandled fault in a worker thread can leave the process
// ending with status 0 (wine does that). The exception code, e.g.
// 0xC0000005 for an access violation, becomes the exit status: it is never 0.
LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  std::fprintf(stderr, "fatal: exception 0x%08lx at %p\n", static_cast<unsigned long>(code),
               exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), code == 0 ? 1 : code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void EndProcessOnFault() {
  // No error dialog box: nobody may be at the screen to close it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndOnUnhandledException);
}

}  // namespace tf::platform
