#include "log/stack_trace.h"

#include <cstdio>
#include <string_view>

namespace tf::log {
namespace {

constexpr int kMaxFrames = 64;

/// The directory of the logger's sources (this file's directory, with its
/// trailing separator). Frames whose source lies there are the logger's.
std::string_view LoggerSourceDirectory() {
  constexpr std::string_view kThisFile = __FILE__;
  return kThisFile.substr(0, kThisFile.find_last_of("/\\") + 1);
}

bool IsLoggerFrame(const StackFrame& frame) {
  if (!frame.file.empty()) return frame.file.starts_with(LoggerSourceDirectory());
  // Without debug info only the name tells.
  return frame.function.starts_with("tf::log::");
}

}  // namespace

std::vector<StackFrame> CaptureCallerStack() {
  std::vector<StackFrame> frames = CaptureStack(kMaxFrames);
  size_t first = 0;
  while (first < frames.size() && IsLoggerFrame(frames[first])) ++first;
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
  return frames;
}

std::string FormatStack(const std::vector<StackFrame>& frames) {
  std::string out;
  for (const StackFrame& frame : frames) {
    if (!out.empty()) out += '\n';
    if (!frame.function.empty()) {
      out += frame.function;
    } else {
      char pc[32];
      std::snprintf(pc, sizeof pc, "0x%llx", static_cast<unsigned long long>(frame.pc));
      out += pc;
    }
    out += "\n\t";
    if (frame.file.empty()) {
      out += "??";
    } else {
      out += frame.file;
      out += ':';
      out += std::to_string(frame.line);
    }
  }
  return out;
}

}  // namespace tf::log
