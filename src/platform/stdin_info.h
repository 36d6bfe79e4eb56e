// What standard input is (a terminal, a pipe, a file ...), for the log
// line the interactive mode starts with.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace tf::platform {

/// Type and attribute bits above the nine permission bits. Their letters,
/// from the highest bit down, are "dalTLDpSugct?".
enum FileModeBits : uint32_t {
  kModeDir = 1u << 31,
  kModeAppend = 1u << 30,
  kModeExclusive = 1u << 29,
  kModeTemporary = 1u << 28,
  kModeSymlink = 1u << 27,
  kModeDevice = 1u << 26,
  kModeNamedPipe = 1u << 25,
  kModeSocket = 1u << 24,
  kModeSetuid = 1u << 23,
  kModeSetgid = 1u << 22,
  kModeCharDevice = 1u << 21,
  kModeSticky = 1u << 20,
  kModeIrregular = 1u << 19,
};

/// The letters of the type bits set in `mode` (or "-" when none is), then
/// nine characters r, w, x or "-" for the permission bits: "prw-------",
/// "-rw-r--r--", "Dcrw--w----".
std::string FileModeText(uint32_t mode);

struct StdinInfo {
  uint32_t mode = 0;  // FileModeBits | permission bits
  int64_t size = 0;   // as the examination reports it (0 for terminals)
};

/// Examines standard input; fails when there is none or it can't be
/// examined (closed).
[[nodiscard]] Result<StdinInfo> ExamineStdin();

}  // namespace tf::platform
