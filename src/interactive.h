// The interactive line protocol a launcher drives over stdin/stdout.
#pragma once

#include <string_view>

#include "base/reply_writer.h"
#include "quit_queue.h"
#include "settings.h"

namespace tf {

/// Greets, then reads and runs command lines from `input_fd` until input
/// ends, a line is too long, `quit`, or a command error ends the mode.
void runInteractive(Settings& settings, int input_fd, ReplyWriter& replies,
                    QuitQueue& quit);

}  // namespace tf
