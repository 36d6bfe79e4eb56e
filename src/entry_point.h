// The program's entry: options, logging, then help, the interactive mode
// or one batch command.
#pragma once

namespace tf {

/// Runs the whole program; returns the process exit status.
int RunMain(int argc, char** argv);

}  // namespace tf
