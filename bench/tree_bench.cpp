// Speed of the tree operations that don't touch the disk much:
// BidirectionalCompare of two large lists (target: 1,000,000 entries each
// in under 0.3 s), and the walk plus hashing-pool overhead of ParseFolder
// on the tree named by TF_BENCH_TREE (hashing replaced by a no-op).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "internal/listfile/list_file.h"
#include "internal/tree/folder_scan.h"
#include "internal/tree/hashing_setup_testing.h"
#include "internal/tree/list_compare.h"

namespace tf {
namespace {

std::string Key(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "data/dir%04d/file%07d.bin", i / 1000, i);
  return buf;
}

std::string Hash(int i, int salt) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", i, salt, i * 2654435761u, 0x5eed);
  return buf;
}

// A release of `n` files and its successor: 1% changed, 0.5% gone, 0.5% new.
struct ListPair {
  FileList local;
  FileList server;
};

// Both lists are saved to list files and loaded back, as `cmp` and `upd`
// find them, so they lie in memory the way loading leaves them.
ListPair MakeLists(int n) {
  const std::string local_path = "/tmp/tf-tree-bench-local.nfo";
  const std::string server_path = "/tmp/tf-tree-bench-server.nfo";
  {
    FileList local;
    FileList server;
    for (int i = 0; i < n; ++i) local.emplace(Key(i), FileEntry{Hash(i, 0), 1000 + i});
    for (int i = 0; i < n + n / 200; ++i) {
      if (i % 200 == 0) continue;  // gone
      const bool changed = i % 100 == 1;
      server.emplace(Key(i), FileEntry{Hash(i, changed ? 1 : 0), 1000 + i});
    }
    if (!SaveList(local, local_path) || !SaveList(server, server_path)) std::abort();
  }
  auto local = LoadList(local_path);
  auto server = LoadList(server_path);
  std::remove(local_path.c_str());
  std::remove(server_path.c_str());
  if (!local || !server) std::abort();
  return {std::move(*local), std::move(*server)};
}

void BM_BidirectionalCompare(benchmark::State& state) {
  const ListPair lists = MakeLists(static_cast<int>(state.range(0)));
  size_t keys = 0;
  for (auto _ : state) {
    KeyDifferences diff = BidirectionalCompare(lists.local, lists.server);
    keys = diff.changed.size() + diff.added.size() + diff.gone.size();
    benchmark::DoNotOptimize(diff);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_BidirectionalCompare)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same comparison done the plain way, one map lookup per key, to show
// what the bulk lookups gain on lists laid out as loading leaves them.
void BM_CompareOneLookupPerKey(benchmark::State& state) {
  const ListPair lists = MakeLists(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    KeyDifferences diff;
    for (const auto& [key, entry] : lists.local) {
      const auto it = lists.server.find(key);
      if (it == lists.server.end() || it->second.Hash.empty() || it->second.Size == 0) {
        diff.gone.emplace_back(key);
      } else if (entry.Hash != it->second.Hash || entry.Size != it->second.Size) {
        diff.changed.emplace_back(key);
      }
    }
    for (const auto& [key, entry] : lists.server) {
      const auto it = lists.local.find(key);
      if (it == lists.local.end() || it->second.Hash.empty()) diff.added.emplace_back(key);
    }
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_CompareOneLookupPerKey)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParseFolderWithoutHashing(benchmark::State& state) {
  const char* tree = std::getenv("TF_BENCH_TREE");
  if (tree == nullptr) {
    state.SkipWithError("set TF_BENCH_TREE to a folder");
    return;
  }
  HashingSetup setup;
  setup.hash = [](const ProbeTarget&) -> Result<HashedFile> {
    return HashedFile{std::string(32, '0'), 1};
  };
  size_t files = 0;
  for (auto _ : state) files = ParseFolder(tree, setup).size();
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseFolderWithoutHashing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace tf

BENCHMARK_MAIN();
