// A fault in a worker thread ends the process as a failure.
#include "platform/crash_exit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"

namespace tf {
namespace {

TEST(CrashExit, FaultInAWorkerThreadEndsTheProcessWithAFailureStatus) {
  testing::ChildProcess child({TALLYFORGE_HELPER_DIR "/worker_fault" TALLYFORGE_EXE_SUFFIX}, "");
  const int status = child.Wait(std::chrono::seconds(60));
  // A signal (POSIX) or an exception code (Windows) shows as -1, a
  // sanitizer's report as its own failure status: never as a success.
  EXPECT_NE(status, 0) << child.err();
#ifdef _WIN32
  EXPECT_NE(child.err().find("fatal: exception 0xc0000005"), std::string::npos) << child.err();
#endif
}

}  // namespace
}  // namespace tf
