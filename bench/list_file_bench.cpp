// Saves and loads list files of 100,000 and 1,000,000 entries and reports
// milliseconds and peak memory, beside a plain single-threaded zlib peer
// (the same list stream encoder and decoder, with one-thread zlib deflate
// at level 6 and streaming zlib inflate for the compressed layer).
//
// Every measured run is a fresh child process (this program re-run with
// --child), so a load's peak memory holds only what the load needs, and a
// save's peak holds the list it saves plus what saving adds.
//
// Then the same lists written in random key order, as other writers may
// order them: loads, and `tallyforge -c cmp` end to end through the binary
// (-a L -b L, and -a L -b L2 with 1% of the hashes changed, 1% of the keys
// gone and 1% new), beside the peer doing the same work in one thread
// (zlib loads, one map lookup per key). With --before-bench and
// --before-binary, an older build's loader and binary run the same rows.
//
//   list_file_bench [--entries 100000,1000000] [--runs 5] [--dir /tmp]
//                   [--binary build/release/tallyforge]
//                   [--before-bench OLD/list_file_bench --before-binary OLD/tallyforge]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "internal/listfile/list_codec.h"
#include "internal/listfile/list_file.h"
#include "internal/listfile/list_inflate_testing.h"
#include "platform/atomic_file.h"
#include "run_to_exit.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double CurrentRssMb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Keys like dir123/sub45/file0001234.dat, random 32-digit hex hashes,
// random sizes below 2^32.
tf::FileList MakeList(int entries) {
  std::mt19937_64 random(20240601);
  tf::FileList list;
  list.reserve(static_cast<size_t>(entries));
  char key[64];
  char hash[33];
  static const char* digits = "0123456789abcdef";
  for (int i = 0; i < entries; ++i) {
    std::snprintf(key, sizeof key, "dir%d/sub%d/file%07d.dat", static_cast<int>(random() % 1000),
                  static_cast<int>(random() % 100), i);
    uint64_t a = random(), b = random();
    for (int j = 0; j < 16; ++j) {
      hash[j] = digits[(a >> (4 * j)) & 15];
      hash[16 + j] = digits[(b >> (4 * j)) & 15];
    }
    hash[32] = '\0';
    list.emplace(key, tf::FileEntry{hash, static_cast<int64_t>(random() % (uint64_t{1} << 32))});
  }
  return list;
}

// The peer's save: the same list stream through one zlib stream at the
// default level, single-threaded, written in place.
tf::Status SaveWithPlainZlib(const tf::FileList& list, const std::string& path) {
  auto file = tf::platform::AtomicFileWriter::Create(path);
  if (!file) return tf::Fail(file.error());
  z_stream zs{};
  deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  std::string out(1 << 20, '\0');
  auto pump = [&](std::string_view in, int flush) -> tf::Status {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, flush);
      TF_TRY(file->Write(std::string_view(out.data(), out.size() - zs.avail_out)));
    } while (zs.avail_out == 0);
    return {};
  };
  tf::Status status = tf::listcodec::EncodeListStream(
      list, [&](std::string_view piece) { return pump(piece, Z_NO_FLUSH); });
  if (status) status = pump({}, Z_SYNC_FLUSH);
  if (status) status = pump({}, Z_FINISH);
  deflateEnd(&zs);
  if (!status) return status;
  return file->Commit();
}

tf::Result<tf::FileList> LoadWithPlainZlib(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return tf::Fail(tf::ErrorCode::kIo, "open " + path);
  std::string bytes(std::filesystem::file_size(path), '\0');
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(got);
  tf::listcodec::InflateOptions options;
  options.allow_whole_stream = false;
  return tf::listcodec::DecodeListFile(tf::listcodec::CompressedList(std::move(bytes), false), options);
}

// Writes `list` with its entries in the order of `order`, through plain
// zlib: the file another writer of the format could have made.
void SaveInOrder(const tf::FileList& list, const std::vector<const tf::ListEntry*>& order,
                 const std::string& path) {
  auto head = tf::listcodec::EncodeListStreamHead(list);
  if (!head) std::abort();
  std::string stream = head->bytes;
  for (const tf::ListEntry* entry : order) tf::listcodec::PutEntry(&stream, entry->first, entry->second);
  uLongf size = compressBound(static_cast<uLong>(stream.size()));
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    std::abort();
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(compressed.data(), 1, size, f) != size) std::abort();
  std::fclose(f);
}

void SaveShuffled(const tf::FileList& list, const std::string& path, uint64_t seed) {
  std::vector<const tf::ListEntry*> order;
  for (const tf::ListEntry& entry : list) order.push_back(&entry);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  SaveInOrder(list, order, path);
}

// L2: L with 1% of the hashes changed, 1% of the keys removed, 1% added.
tf::FileList NextRelease(const tf::FileList& list) {
  tf::FileList next;
  int i = 0;
  for (const auto& [key, entry] : list) {
    const int kind = i++ % 100;
    if (kind == 1) continue;  // removed
    tf::FileEntry copy = entry;
    if (kind == 2) copy.Hash = std::string(32, 'f');
    next.insert_or_assign(key, copy);
    if (kind == 3) next.insert_or_assign(std::string(key) + ".added", entry);
  }
  return next;
}

// The peer's cmp: both lists loaded with plain zlib, then one lookup per
// key in each direction.
size_t CompareWithOneLookupPerKey(const tf::FileList& local, const tf::FileList& server) {
  size_t differences = 0;
  for (const auto& [key, entry] : local) {
    const auto it = server.find(key);
    if (it == server.end() || it->second.Hash.empty() || it->second.Size == 0 ||
        entry.Hash != it->second.Hash || entry.Size != it->second.Size) {
      ++differences;
    }
  }
  for (const auto& [key, entry] : server) {
    const auto it = local.find(key);
    if (it == local.end() || it->second.Hash.empty()) ++differences;
  }
  return differences;
}

// ---- child side: one measured operation -------------------------------------

int RunChild(const std::string& op, const std::string& impl, const std::string& path, int entries) {
  const bool ours = impl == "tallyforge";
  if (op == "save") {
    const tf::FileList list = MakeList(entries);
    const double list_rss = CurrentRssMb();
    const auto start = Clock::now();
    const double cpu_start = CpuMs();
    const tf::Status status = ours ? tf::SaveList(list, path) : SaveWithPlainZlib(list, path);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu = CpuMs() - cpu_start;
    if (!status) {
      std::fprintf(stderr, "save failed: %s\n", status.error().message.c_str());
      return 1;
    }
    std::printf("%.1f %.1f %.1f %.1f\n", ms, PeakRssMb(), list_rss, cpu);
    return 0;
  }
  if (op == "cmp") {  // the peer's; `path` is "L,L2"
    const std::string first = path.substr(0, path.find(','));
    const std::string second = path.substr(path.find(',') + 1);
    const auto start = Clock::now();
    const double cpu_start = CpuMs();
    auto local = LoadWithPlainZlib(first);
    auto server = LoadWithPlainZlib(second);
    if (!local || !server) return 1;
    const size_t differences = CompareWithOneLookupPerKey(*local, *server);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%.1f %.1f %zu %.1f\n", ms, PeakRssMb(), differences, CpuMs() - cpu_start);
    std::fflush(stdout);
    _exit(0);
  }
  const auto start = Clock::now();
  const double cpu_start = CpuMs();
  auto list = ours ? tf::LoadList(path) : LoadWithPlainZlib(path);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double cpu = CpuMs() - cpu_start;
  if (!list || static_cast<int>(list->size()) != entries) {
    std::fprintf(stderr, "load failed: %s\n", list ? "wrong entry count" : list.error().message.c_str());
    return 1;
  }
  std::printf("%.1f %.1f 0 %.1f\n", ms, PeakRssMb(), cpu);
  // Leave without freeing the list: the figures are taken.
  std::fflush(stdout);
  _exit(0);
}

// ---- parent side ------------------------------------------------------------

struct Sample {
  double ms = 0;
  double peak_mb = 0;
  double list_mb = 0;
  double cpu_ms = 0;  // CPU time of all threads during the operation
};

// Runs `program --child args` (this program, or an older build of it).
bool RunInChild(const std::string& self, const std::vector<std::string>& args, const char* tunables,
                Sample* sample) {
  std::string out_path = std::filesystem::temp_directory_path() / ("list_file_bench." + std::to_string(getpid()));
  std::vector<std::string> all{self, "--child"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env_text.push_back(*e);
  }
  if (tunables != nullptr) env_text.push_back(std::string("GLIBC_TUNABLES=") + tunables);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const tf::bench::ExitedRun run = tf::bench::RunToExit(std::move(all), out_path, /*keep_stderr=*/true, env.data());
  std::FILE* f = std::fopen(out_path.c_str(), "r");
  bool ok = f != nullptr && run.ok &&
            std::fscanf(f, "%lf %lf %lf %lf", &sample->ms, &sample->peak_mb, &sample->list_mb,
                        &sample->cpu_ms) == 4;
  if (f != nullptr) std::fclose(f);
  std::filesystem::remove(out_path);
  return ok;
}

// Runs `binary args` with its output thrown away: wall time and peak
// memory of the whole process, from start to exit.
bool RunBinary(const std::string& binary, const std::vector<std::string>& args, Sample* sample) {
  std::vector<std::string> all{binary};
  all.insert(all.end(), args.begin(), args.end());
  const tf::bench::ExitedRun run = tf::bench::RunToExit(std::move(all));
  sample->ms = run.wall_ms;
  sample->peak_mb = run.peak_mb;
  sample->cpu_ms = run.cpu_ms;
  return run.ok;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Summary {
  double median_ms = 0;
  double min_ms = 0;
  double cpu_ms = 0;  // median
  double peak_mb = 0;  // largest over the runs
  double list_mb = 0;
};

Summary Summarize(std::vector<Sample> samples) {
  Summary s;
  std::vector<double> ms, cpu;
  for (const auto& x : samples) {
    ms.push_back(x.ms);
    cpu.push_back(x.cpu_ms);
    s.peak_mb = std::max(s.peak_mb, x.peak_mb);
    s.list_mb = std::max(s.list_mb, x.list_mb);
  }
  s.min_ms = *std::min_element(ms.begin(), ms.end());
  s.median_ms = Median(ms);
  s.cpu_ms = Median(cpu);
  return s;
}

std::vector<int> ParseEntries(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    out.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p != '\0') break;
  }
  return out;
}

}  // namespace

// Lists in random key order: loads, and cmp end to end.
void RunRandomOrder(const std::string& self, const std::string& binary,
                    const std::string& before_bench, const std::string& before_binary,
                    const std::vector<int>& sizes, int runs, const std::string& dir) {
  std::printf("\nrandom key order (entries shuffled before encoding): load = one list in a fresh\n"
              "process; cmp = `tallyforge -c cmp` through the binary from start to exit, beside\n"
              "the peer (plain zlib loads, one lookup per key, in-process)\n");
  std::printf("%9s %-10s %-13s %10s %8s %8s %9s\n", "entries", "op", "impl", "median_ms", "min_ms",
              "cpu_ms", "peak_MB");
  for (int entries : sizes) {
    const std::string n = std::to_string(entries);
    const std::string list_path = dir + "/random_" + n + ".nfo";
    const std::string next_path = dir + "/random_" + n + "_next.nfo";
    // Written by a child that then exits: a spawned child's peak memory
    // starts from the parent's size at the spawn.
    if (const pid_t writer = fork(); writer == 0) {
      const tf::FileList list = MakeList(entries);
      SaveShuffled(list, list_path, 1);
      SaveShuffled(NextRelease(list), next_path, 2);
      _exit(0);
    } else {
      int status = 0;
      if (writer < 0 || waitpid(writer, &status, 0) != writer || status != 0) std::exit(1);
    }
    struct Row {
      std::string op;
      std::string impl;
      std::function<bool(Sample*)> run;
      std::vector<Sample> samples;
    };
    std::vector<Row> rows;
    auto add_load = [&](const std::string& impl, const std::string& program, const char* child_impl) {
      rows.push_back({"load", impl, [=](Sample* s) {
                        return RunInChild(program, {"load", child_impl, list_path, n}, nullptr, s);
                      }, {}});
    };
    add_load("tallyforge", self, "tallyforge");
    add_load("zlib", self, "zlib");
    if (!before_bench.empty()) add_load("before", before_bench, "tallyforge");
    for (const auto& [op, other] : {std::pair{"cmp L L", list_path}, std::pair{"cmp L L2", next_path}}) {
      const std::vector<std::string> args{"-c", "cmp", "-a", list_path, "-b", other};
      rows.push_back({op, "tallyforge", [=](Sample* s) { return RunBinary(binary, args, s); }, {}});
      rows.push_back({op, "zlib", [=, self = self](Sample* s) {
                        return RunInChild(self, {"cmp", "zlib", list_path + "," + other, n}, nullptr, s);
                      }, {}});
      if (!before_binary.empty()) {
        rows.push_back({op, "before", [=](Sample* s) { return RunBinary(before_binary, args, s); }, {}});
      }
    }
    for (int r = 0; r < runs; ++r) {
      for (Row& row : rows) {
        Sample sample;
        if (!row.run(&sample)) {
          std::fprintf(stderr, "run failed: %s %s %d\n", row.op.c_str(), row.impl.c_str(), entries);
          std::exit(1);
        }
        row.samples.push_back(sample);
      }
    }
    std::vector<Summary> summaries;
    for (const Row& row : rows) {
      const Summary s = Summarize(row.samples);
      summaries.push_back(s);
      std::printf("%9d %-10s %-13s %10.1f %8.1f %8.1f %9.1f\n", entries, row.op.c_str(),
                  row.impl.c_str(), s.median_ms, s.min_ms, s.cpu_ms, s.peak_mb);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].impl != "tallyforge") continue;
      for (size_t j = 0; j < rows.size(); ++j) {
        if (rows[j].op != rows[i].op || rows[j].impl == "tallyforge") continue;
        std::printf("%9d %-10s ratio tallyforge/%s: time %.2f, peak %.2f\n", entries,
                    rows[i].op.c_str(), rows[j].impl.c_str(),
                    summaries[i].median_ms / summaries[j].median_ms,
                    summaries[i].peak_mb / summaries[j].peak_mb);
      }
    }
    std::fflush(stdout);
    std::filesystem::remove(list_path);
    std::filesystem::remove(next_path);
  }
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0 && argc == 6) {
    return RunChild(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  std::vector<int> sizes{100000, 1000000};
  int runs = 5;
  std::string dir = std::filesystem::temp_directory_path();
  std::string binary;
  std::string before_bench;
  std::string before_binary;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) sizes = ParseEntries(argv[i + 1]);
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--binary") == 0) binary = argv[i + 1];
    else if (std::strcmp(argv[i], "--before-bench") == 0) before_bench = argv[i + 1];
    else if (std::strcmp(argv[i], "--before-binary") == 0) before_binary = argv[i + 1];
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  if (binary.empty()) binary = std::filesystem::path(self).parent_path().parent_path() / "tallyforge";
  std::printf("list file: median of %d runs, each in a fresh process; peak = max RSS of the process;\n"
              "cpu = CPU time of all threads during the operation\n",
              runs);
  std::printf("%9s %5s %-13s %10s %8s %8s %9s %9s %8s\n", "entries", "op", "impl", "median_ms",
              "min_ms", "cpu_ms", "peak_MB", "list_MB", "file_MB");
  // The same code with glibc's malloc on huge pages for every allocation
  // of the process (GLIBC_TUNABLES), for comparison with the list's own
  // memory, which it takes from the OS in large page-backed blocks.
  // An older build (--before-bench) saves and loads its own files too.
  struct Impl {
    const char* name;
    const char* child_impl;
    const char* tunables;
    std::string program;
  };
  std::vector<Impl> impls = {{"tallyforge", "tallyforge", nullptr, self},
                             {"zlib", "zlib", nullptr, self},
                             {"tf+thp-malloc", "tallyforge", "glibc.malloc.hugetlb=1", self}};
  if (!before_bench.empty()) impls.push_back({"before", "tallyforge", nullptr, before_bench});
  const int impl_count = static_cast<int>(impls.size());
  for (int entries : sizes) {
    std::vector<Sample> samples[4][2];
    // Rounds interleave the implementations so that drift in the machine's
    // load spreads evenly. Within a round all saves go first: every load
    // then follows a run that freed about as much memory as it needs,
    // which matters on virtual machines, where memory the host has not
    // backed recently is several times dearer to fill.
    for (int r = 0; r < runs; ++r) {
      for (int op = 0; op < 2; ++op) {
        for (int i = 0; i < impl_count; ++i) {
          const std::string path =
              dir + "/list_file_bench_" + std::to_string(i) + "_" + std::to_string(entries) + ".nfo";
          Sample sample;
          if (!RunInChild(impls[i].program, {op == 0 ? "save" : "load", impls[i].child_impl, path,
                                 std::to_string(entries)},
                          impls[i].tunables, &sample)) {
            std::fprintf(stderr, "run failed: %s %s %d\n", op == 0 ? "save" : "load", impls[i].name,
                         entries);
            return 1;
          }
          samples[i][op].push_back(sample);
        }
      }
    }
    Summary summary[4][2];
    for (int i = 0; i < impl_count; ++i) {
      const std::string path =
          dir + "/list_file_bench_" + std::to_string(i) + "_" + std::to_string(entries) + ".nfo";
      const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1048576.0;
      for (int op = 0; op < 2; ++op) {
        const Summary& s = summary[i][op] = Summarize(samples[i][op]);
        std::printf("%9d %5s %-13s %10.1f %8.1f %8.1f %9.1f %9s %8.1f\n", entries,
                    op == 0 ? "save" : "load", impls[i].name, s.median_ms, s.min_ms, s.cpu_ms,
                    s.peak_mb, op == 0 ? std::to_string(static_cast<int>(s.list_mb)).c_str() : "-",
                    file_mb);
      }
      std::filesystem::remove(path);
    }
    std::printf("%9d ratio tallyforge/zlib: save time %.2f, load time %.2f, save peak %.2f, load peak %.2f\n",
                entries, summary[0][0].median_ms / summary[1][0].median_ms,
                summary[0][1].median_ms / summary[1][1].median_ms,
                summary[0][0].peak_mb / summary[1][0].peak_mb,
                summary[0][1].peak_mb / summary[1][1].peak_mb);
    std::fflush(stdout);
  }
  RunRandomOrder(self, binary, before_bench, before_binary, sizes, runs, dir);
  return 0;
}
