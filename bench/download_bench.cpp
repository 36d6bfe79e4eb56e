// Drives ProcessDownloads for scripts/bench.d/download.sh:
//
//   download_bench <base url> <key list> <folder> <workers> [<expected> [-P]]
//
// <key list> has one key per line; <expected> has "key<TAB>md5<TAB>size"
// lines and turns on content verification. -P counts the work and shows
// upd's progress line as `-P` does (the plain form: standard error is no
// terminal in a benchmark), for its cost beside the row without. Transfers
// retry as the tool's defaults say (3 retries, 60 s stall). Exits 1 when
// any key failed.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <string>
#include <vector>

#include "base/work_counters.h"
#include "internal/download/download_batch.h"
#include "progress_meter.h"
#include "progress_text.h"

int main(int argc, char** argv) {
  const bool progress = argc == 7 && std::string_view(argv[6]) == "-P";
  if ((argc < 5 || argc > 7) || (argc == 7 && !progress)) {
    std::fprintf(stderr, "usage: %s <base url> <key list> <folder> <workers> [<expected> [-P]]\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::string> keys;
  std::ifstream key_file(argv[2]);
  for (std::string line; std::getline(key_file, line);) {
    if (!line.empty()) keys.push_back(line);
  }
  tf::FileList expected;
  if (argc >= 6) {
    std::ifstream expected_file(argv[5]);
    for (std::string line; std::getline(expected_file, line);) {
      std::istringstream fields(line);
      std::string key, hash, size;
      if (std::getline(fields, key, '\t') && std::getline(fields, hash, '\t') && std::getline(fields, size)) {
        expected[key] = tf::FileEntry{hash, std::stoll(size)};
      }
    }
  }
  tf::WorkCounters counters;
  std::unique_ptr<tf::ProgressMeter> meter;
  if (progress) {
    tf::Settings settings;
    settings.progress = true;
    meter = tf::StartProgress(settings, [&counters, clock = tf::Stopwatch()] {
      return tf::DownloadLine(tf::ReadCounters(counters, clock.Elapsed()));
    });
  }
  auto outcome = tf::ProcessDownloads(argv[1], keys, argv[3], std::stoi(argv[4]), false, nullptr,
                                      argc >= 6 ? &expected : nullptr, tf::http::RetryPolicy{}, "",
                                      progress ? &counters : nullptr);
  meter.reset();
  if (!outcome) {
    std::fprintf(stderr, "download_bench: %s\n", outcome.error().message.c_str());
    return 1;
  }
  if (!outcome->failed_keys.empty()) {
    std::fprintf(stderr, "download_bench: %zu of %zu keys failed, first %s\n",
                 outcome->failed_keys.size(), keys.size(), outcome->failed_keys[0].c_str());
    return 1;
  }
  return 0;
}
