// Call stacks for the console log's Error records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tf::log {

struct StackFrame {
  uintptr_t pc = 0;
  std::string function;  // demangled; empty when unknown
  std::string file;      // source file path; empty when unknown
  int line = 0;
};

/// The calling thread's stack, innermost first (inlined calls as frames of
/// their own), at most `max_frames` frames, named from the debug info or
/// the symbol table where the binary has them. Platform-specific.
std::vector<StackFrame> CaptureStack(int max_frames);

/// The stack of the code that called into the logger: CaptureStack without
/// the innermost frames that belong to the logger itself.
std::vector<StackFrame> CaptureCallerStack();

/// Each frame as its function name and, on the next line after a tab, its
/// file:line; frames joined by line feeds, no final line feed.
std::string FormatStack(const std::vector<StackFrame>& frames);

}  // namespace tf::log
