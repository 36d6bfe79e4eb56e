#include "entry_point.h"

#include <cstdio>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.h"
#include "help.h"
#include "interactive.h"
#include "internal/apply/own_executable.h"
#include "lifecycle.h"
#include "log/logger.h"
#include "logging_setup.h"
#include "options.h"
#include "platform/fd_reply_writer.h"
#include "platform/stdin_info.h"
#include "quit_queue.h"
#include "quoted_text.h"
#include "settings.h"
#include "settings_table.h"

namespace tf {
namespace {

void FlushStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

void LogStdinState() {
  const Result<platform::StdinInfo> info = platform::ExamineStdin();
  if (!info) {
    // Still one record, shaped like the others, so the log reads the same.
    log::AppLog().Info("stdin stat", {log::Str("mode", platform::FileModeText(0)),
                                      log::Int("size", 0), log::Err(info.error())});
    return;
  }
  log::AppLog().Info("stdin stat", {log::Str("mode", platform::FileModeText(info->mode)),
                                    log::Int("size", info->size)});
}

void RunInteractiveBranch(Settings& settings) {
  QuitQueue quit;
  LogStdinState();
  platform::FdReplyWriter replies(1);
  runInteractive(settings, 0, replies, quit);
  awaitTermination(quit);
}

// Starts the run-on-exit program when the batch branch ends, after all the
// command's output has reached its streams.
class RunOnExit {
 public:
  explicit RunOnExit(const std::string& program) : program_(program) {}
  RunOnExit(const RunOnExit&) = delete;
  RunOnExit& operator=(const RunOnExit&) = delete;
  ~RunOnExit() {
    if (program_.empty()) return;
    FlushStandardStreams();
    startProcess(program_);
  }

 private:
  const std::string& program_;
};

// Gives the exit status: the command's outcome. The run-on-exit program
// does not change it, whether it starts or not.
int RunBatchBranch(const Settings& settings) {
  // The handler makes sure the stack unwinds, so the program is started
  // even when a command ends by an exception, before it propagates on.
  try {
    const RunOnExit run_on_exit(settings.runonexit);
    if (settings.waitforpid != 0) WaitForPid(settings.waitforpid);
    return static_cast<int>(run(settings));
  } catch (...) {
    throw;
  }
}

// A command name given bare, as in "tallyforge upd -f x", would otherwise
// be ignored and the default command run in its place (bld writing a list
// over whatever file of that name is here): such a line is refused.
std::optional<int> RefuseBareCommandName(const std::vector<std::string_view>& others) {
  for (const std::string_view arg : others) {
    if (!IsBatchCommandName(arg)) continue;
    std::cerr << "unknown argument " << QuoteText(arg) << ": commands are chosen with -c (did you mean -c "
              << arg << "?)\n";
    std::cerr.flush();
    return kUsageExitStatus;
  }
  return std::nullopt;
}

}  // namespace

int RunMain(int argc, char** argv) {
  // Before anything can move the running file (a self-update).
  (void)OwnExecutablePath();
  Settings settings;
  const std::string_view program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string_view> others;
  if (const auto status = ParseOptions(SettingsOptions(), args, program, settings, std::cout,
                                       std::cerr, &others)) {
    return *status;
  }
  // The version wins over everything else on the line: nothing waits,
  // runs or starts.
  if (settings.version) {
    std::cout << VersionLine();
    FlushStandardStreams();
    return 0;
  }
  if (const auto status = RefuseBareCommandName(others)) return *status;

  initializeLogging(settings);
  int status = 0;
  if (args.empty()) {
    printHelp();
  } else if (settings.interactive) {
    RunInteractiveBranch(settings);
  } else {
    status = RunBatchBranch(settings);
  }
  FlushStandardStreams();
  return status;
}

}  // namespace tf
