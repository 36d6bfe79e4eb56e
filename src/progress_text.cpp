/*
 * Words the progress lines from a snapshot of the work counters. ReadCounters takes the snapshot;
 * HashingLine and DownloadLine build on it through shared helpers for counts, bytes and rate,
 * while RemovalLine needs just two numbers. Rates are averages since the work began, not the
 * current speed.
 */
#include "progress_text.h"

#include <cmath>
#include <cstdio>

namespace tf {
namespace {

double Seconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// Bytes per second once enough time has passed to tell, else 0.
double Rate(const WorkReading& reading) {
  const double seconds = Seconds(reading.elapsed);
  // The 0.2 second floor also keeps the division away from zero; callers take 0 as "no rate yet"
  // and leave the rate out.
  return seconds >= 0.2 ? static_cast<double>(reading.bytes_done) / seconds : 0;
}

std::string Count(int64_t done, int64_t total, bool totals_known) {
  std::string text = std::to_string(done) + "/" + std::to_string(total);
  if (!totals_known) text += '+';
  return text;
}

std::string Bytes(const WorkReading& reading) {
  std::string text = ByteText(reading.bytes_done);
  if (reading.bytes_total > 0) text += "/" + ByteText(reading.bytes_total);
  return text;
}

std::string TimeText(double seconds) {
  // Rounded up, so 0.3 seconds left reads 0:01 and not 0:00. 3725 seconds become 1:02:05.
  const auto whole = static_cast<int64_t>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  return text;
}

}  // namespace

WorkReading ReadCounters(const WorkCounters& counters,
                         std::chrono::steady_clock::duration elapsed) {
  // Each load is atomic by itself, but the set is not one consistent moment: a worker may raise a
  // counter between two loads.
  constexpr auto kRelaxed = std::memory_order_relaxed;
  return {counters.files_done.load(kRelaxed), counters.files_total.load(kRelaxed),
          counters.bytes_done.load(kRelaxed), counters.bytes_total.load(kRelaxed),
          counters.totals_known.load(kRelaxed), elapsed};
}

std::string ByteText(int64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so anything larger stays in PiB. 5242880 bytes start as 5120 KiB and
  // after one turn are 5 MiB.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // One decimal below 100, none from there on: "20.0 MiB" but "300 MiB".
  std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string HashingLine(const WorkReading& reading) {
  std::string line = "hashed " +
                     Count(reading.files_done, reading.files_total, reading.totals_known) +
                     " files, " + Bytes(reading);
  if (const double rate = Rate(reading); rate > 0) {
    line += ", " + ByteText(static_cast<int64_t>(rate)) + "/s";
  }
  return line;
}

std::string RemovalLine(int64_t done, int64_t total) {
  return "removed " + std::to_string(done) + "/" + std::to_string(total) + " gone files";
}

std::string DownloadLine(const WorkReading& reading) {
  std::string line = "received " +
                     Count(reading.files_done, reading.files_total, reading.totals_known) +
                     " files, " + Bytes(reading);
  const double rate = Rate(reading);
  if (rate > 0) {
    line += ", " + ByteText(static_cast<int64_t>(rate)) + "/s";
    // This also rules out an unknown total, which is 0. With 904 MiB left at 20 MiB/s the quotient
    // is 45.2 seconds, shown as 0:46.
    if (reading.bytes_total > reading.bytes_done) {
      line += ", " +
              TimeText(static_cast<double>(reading.bytes_total - reading.bytes_done) / rate) +
              " left";
    }
  }
  return line;
}

}  // namespace tf
