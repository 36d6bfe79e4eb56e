// Drives ProcessDownloads for scripts/bench.d/download.sh:
//
//   download_bench <base url> <key list> <folder> <workers> [<expected>]
//
// <key list> has one key per line; <expected> has "key<TAB>md5<TAB>size"
// lines and turns on content verification. Transfers retry as the tool's
// defaults say (3 retries, 60 s stall). Exits 1 when any key failed.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/download/download_batch.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <base url> <key list> <folder> <workers> [<expected>]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> keys;
  std::ifstream key_file(argv[2]);
  for (std::string line; std::getline(key_file, line);) {
    if (!line.empty()) keys.push_back(line);
  }
  tf::FileList expected;
  if (argc == 6) {
    std::ifstream expected_file(argv[5]);
    for (std::string line; std::getline(expected_file, line);) {
      std::istringstream fields(line);
      std::string key, hash, size;
      if (std::getline(fields, key, '\t') && std::getline(fields, hash, '\t') && std::getline(fields, size)) {
        expected[key] = tf::FileEntry{hash, std::stoll(size)};
      }
    }
  }
  auto outcome = tf::ProcessDownloads(argv[1], keys, argv[3], std::stoi(argv[4]), false, nullptr,
                                      argc == 6 ? &expected : nullptr, tf::http::RetryPolicy{});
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
