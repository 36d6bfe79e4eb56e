// The words of the progress line: what a count of files and bytes, a rate
// and a time left look like on one short line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/work_counters.h"

namespace tf {

/// A moment's reading of WorkCounters, with the time the work has run.
struct WorkReading {
  int64_t files_done = 0;
  int64_t files_total = 0;
  int64_t bytes_done = 0;
  int64_t bytes_total = 0;  // 0: not known
  bool totals_known = true;
  std::chrono::steady_clock::duration elapsed{};
};

/// The counters as they stand, `elapsed` after the work began.
WorkReading ReadCounters(const WorkCounters& counters,
                         std::chrono::steady_clock::duration elapsed);

/// 1536 -> "1.5 KiB"; below 1 KiB in bytes ("512 B").
std::string ByteText(int64_t bytes);

/// "hashed 120/5000 files, 1.2 GiB/3.4 GiB, 300 MiB/s"; while the total
/// is still growing "120/5000+"; without a byte total the bytes alone.
std::string HashingLine(const WorkReading& reading);

/// "removed 3/10 gone files".
std::string RemovalLine(int64_t done, int64_t total);

/// "received 3/10 files, 120 MiB/1.0 GiB, 20.0 MiB/s, 0:45 left"; the time
/// left once a rate is known.
std::string DownloadLine(const WorkReading& reading);

}  // namespace tf
