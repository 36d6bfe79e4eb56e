// `tallyforge -c cmp -a L -b L` on lists whose keys were made to collide,
// beside random keys of the same count, every run a fresh process:
//
//   random            random 16-byte keys
//   std::hash         keys that all share one std::hash<std::string_view>
//                     value, the hash lists used before they had a key
//   one hash (build)  random keys through a build whose list hash gives
//                     every key the same value: any key set made to
//                     collide in the list hash, its key known
//
// Target: each within 3x of random at 400,000 keys. With --before-binary
// an older build runs random and std::hash too; the std::hash row runs
// there with --before-entries keys, once (it is quadratic there).
//
//   hostile_keys_bench [--entries 400000] [--runs 5] [--dir /tmp]
//                      [--binary build/release/tallyforge]
//                      [--one-hash-binary build/release/tests/tallyforge_one_hash]
//                      [--before-binary OLD/tallyforge] [--before-entries 40000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crafted_keys.h"
#include "run_to_exit.h"
#include "internal/listfile/list_file.h"

namespace {

// Wall milliseconds of `binary args` from start to exit, output dropped;
// negative when it failed.
double RunMs(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<std::string> all{binary};
  all.insert(all.end(), args.begin(), args.end());
  const tf::bench::ExitedRun run = tf::bench::RunToExit(std::move(all));
  return run.ok ? run.wall_ms : -1;
}

double MedianMs(const std::string& binary, const std::string& list, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const double one = RunMs(binary, {"-c", "cmp", "-a", list, "-b", list});
    if (one < 0) return -1;
    ms.push_back(one);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

std::vector<std::string> RandomKeys(size_t count) {
  std::mt19937_64 random(20270102);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(random()));
    keys.emplace_back(key);
  }
  return keys;
}

// The keys with random digests and sizes, in the order given.
std::string SaveListOf(const std::vector<std::string>& keys, const std::string& path) {
  std::mt19937_64 random(7);
  tf::FileList list;
  list.reserve(keys.size());
  for (const std::string& key : keys) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    list.insert_or_assign(key, tf::FileEntry{hash, static_cast<int64_t>(random() >> 32)});
  }
  if (!tf::SaveList(list, path)) {
    std::fprintf(stderr, "cannot save %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

void Row(const char* name, size_t entries, double ms, double random_ms) {
  if (ms < 0) {
    std::printf("  %-34s %8zu  failed\n", name, entries);
  } else if (random_ms > 0) {
    std::printf("  %-34s %8zu  %9.0f ms  %5.2fx random\n", name, entries, ms, ms / random_ms);
  } else {
    std::printf("  %-34s %8zu  %9.0f ms\n", name, entries, ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t entries = 400000;
  size_t before_entries = 40000;
  int runs = 5;
  std::string dir = "/tmp";
  std::string binary = "build/release/tallyforge";
  std::string one_hash = "build/release/tests/tallyforge_one_hash";
  std::string before;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--entries") entries = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--before-entries") before_entries = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--dir") dir = argv[i + 1];
    else if (flag == "--binary") binary = argv[i + 1];
    else if (flag == "--one-hash-binary") one_hash = argv[i + 1];
    else if (flag == "--before-binary") before = argv[i + 1];
  }
  std::filesystem::create_directories(dir);
  const std::string random = SaveListOf(RandomKeys(entries), dir + "/random.nfo");
  const std::string crafted =
      SaveListOf(tf::crafted_keys::CollidingUnderStdHash(entries), dir + "/std-hash.nfo");

  std::printf("cmp -a L -b L, median of %d runs, each a fresh process\n", runs);
  const double random_ms = MedianMs(binary, random, runs);
  Row("random", entries, random_ms, 0);
  Row("std::hash", entries, MedianMs(binary, crafted, runs), random_ms);
  Row("one hash (build)", entries, MedianMs(one_hash, random, runs), random_ms);
  if (!before.empty()) {
    std::printf("before (%s):\n", before.c_str());
    const double before_random_ms = MedianMs(before, random, runs);
    Row("random", entries, before_random_ms, 0);
    const std::string small = SaveListOf(tf::crafted_keys::CollidingUnderStdHash(before_entries),
                                         dir + "/std-hash-small.nfo");
    Row("std::hash (one run)", before_entries, MedianMs(before, small, 1), before_random_ms);
  }
  return 0;
}
