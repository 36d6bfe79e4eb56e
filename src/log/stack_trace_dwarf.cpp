// Stack capture with libbacktrace (shipped with GCC): it unwinds the stack
// and reads the DWARF debug info in-process, so frames get function names
// and file:line, inlined calls included, without running a helper program.
// GCC writes DWARF on Windows too, where the system's own debug help
// library would look for PDB files and find no names.
#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "log/stack_trace.h"
#include "platform/fs.h"
#include TF_BACKTRACE_HEADER

namespace tf::log {
namespace {

void IgnoreError(void*, const char*, int) {}

// libbacktrace finds the running executable by itself on POSIX only.
const char* ExecutableFile() {
#ifdef _WIN32
  static const std::string path = platform::ExecutablePath().value_or("");
  return path.empty() ? nullptr : path.c_str();
#else
  return nullptr;
#endif
}

/// One state for the process: creating it is costly (it reads the debug
/// info lazily, once), and a threaded state is safe to share.
backtrace_state* State() {
  static backtrace_state* const state =
      backtrace_create_state(ExecutableFile(), /*threaded=*/1, IgnoreError, nullptr);
  return state;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (demangled == nullptr) return name;
  std::string result(demangled);
  std::free(demangled);
  return result;
}

struct Addresses {
  std::vector<uintptr_t> pcs;
  size_t max;
};

int OnAddress(void* data, uintptr_t pc) {
  auto& addresses = *static_cast<Addresses*>(data);
  // The outermost frame may come as the all-ones sentinel.
  if (pc != 0 && pc != ~uintptr_t{0}) addresses.pcs.push_back(pc);
  return addresses.pcs.size() >= addresses.max ? 1 : 0;
}

int OnLine(void* data, uintptr_t pc, const char* file, int line, const char* function) {
  StackFrame frame;
  frame.pc = pc;
  if (function != nullptr) frame.function = Demangle(function);
  if (file != nullptr) {
    frame.file = file;
    frame.line = line;
  }
  static_cast<std::vector<StackFrame>*>(data)->push_back(std::move(frame));
  return 0;
}

void OnSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
  if (symbol != nullptr) *static_cast<std::string*>(data) = Demangle(symbol);
}

/// The frames of one return address: the functions inlined there, innermost
/// first, then the function that holds the address.
std::vector<StackFrame> FramesAt(uintptr_t pc) {
  std::vector<StackFrame> frames;
  backtrace_pcinfo(State(), pc, OnLine, IgnoreError, &frames);
  if (frames.empty()) frames.push_back(StackFrame{pc, "", "", 0});
  // The debug info names a function without its scope ("TestBody"); the
  // symbol table has the full name of the function that holds the address.
  std::string symbol;
  backtrace_syminfo(State(), pc, OnSymbol, IgnoreError, &symbol);
  if (!symbol.empty()) frames.back().function = std::move(symbol);
  return frames;
}

}  // namespace

std::vector<StackFrame> CaptureStack(int max_frames) {
  std::vector<StackFrame> frames;
  if (max_frames <= 0) return frames;
  // One capture at a time: libbacktrace reads the debug info on the first
  // lookup, and its PE/COFF reader does so without guarding against a second
  // thread arriving meanwhile (two workers logging at once crashed there).
  // Records at Warn and above are rare, so the wait costs nothing.
  static std::mutex capture;
  std::lock_guard lock(capture);
  if (State() == nullptr) return frames;
  Addresses addresses{{}, static_cast<size_t>(max_frames)};
  backtrace_simple(State(), /*skip=*/0, OnAddress, IgnoreError, &addresses);
  for (uintptr_t pc : addresses.pcs) {
    for (StackFrame& frame : FramesAt(pc)) {
      if (frames.size() >= static_cast<size_t>(max_frames)) return frames;
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

}  // namespace tf::log
