// Lists built to hurt, through the binary: keys made to collide, files
// that announce far more than they hold, and lists by URL that must be
// signed. Each must cost what an honest list of its size costs, or be
// refused before it costs more.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "crafted_keys.h"
#include "http_test_server.h"
#include "internal/listfile/list_codec.h"
#include "internal/listfile/list_coding.h"
#include "internal/listfile/list_file.h"
#include "internal/listfile/list_format.h"
#include "signing_keys.h"
#include "test_support.h"

namespace tf {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;
using testing::TempDir;

const std::string kHash = "0123456789abcdef0123456789abcdef";
const std::string kOneHashTool = TALLYFORGE_HELPER_DIR "/tallyforge_one_hash" TALLYFORGE_EXE_SUFFIX;
const std::string kPeakRss = TALLYFORGE_HELPER_DIR "/peak_rss" TALLYFORGE_EXE_SUFFIX;

void SaveKeys(const std::vector<std::string>& keys, const std::string& path) {
  FileList list;
  list.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    list.insert_or_assign(keys[i], FileEntry{kHash, static_cast<int64_t>(i + 1)});
  }
  ASSERT_TRUE(SaveList(list, path));
}

std::vector<std::string> RandomKeys(size_t count) {
  std::mt19937_64 random(5);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) keys.push_back("f/" + std::to_string(random()));
  return keys;
}

struct ToolRun {
  int status;
  std::string out, err;
  std::chrono::steady_clock::duration took;
};

ToolRun RunTool(const std::vector<std::string>& argv) {
  const auto started = std::chrono::steady_clock::now();
  ChildProcess child(argv);
  const int status = child.Wait(std::chrono::minutes(4));
  return {status, child.out(), child.err(), std::chrono::steady_clock::now() - started};
}

struct CollidingCase {
  const char* name;
  std::string tool;
  std::vector<std::string> (*keys)();
};
// Test listings name the case rather than dump its bytes.
[[maybe_unused]] void PrintTo(const CollidingCase& value, std::ostream* out) { *out << value.name; }

class CollidingListsTest : public ::testing::TestWithParam<CollidingCase> {};

// `cmp` of a list with itself and an `upd` that finds nothing to do both
// load every key and look each one up. Keys colliding without bound take
// minutes here (the old hash: 70 s for the cmp of 200,000); the benchmark
// compares the real figures with random keys.
TEST_P(CollidingListsTest, CmpAndUpdTakeSecondsNotMinutes) {
  const CollidingCase& c = GetParam();
  TempDir dir;
  SaveKeys(c.keys(), dir / "server.nfo");
  std::filesystem::copy_file(dir / "server.nfo", dir / "local.nfo");
  std::filesystem::create_directories(dir / "folder");
  const ToolRun compared = RunTool({c.tool, "-c", "cmp", "-a", dir / "local.nfo", "-b", dir / "server.nfo"});
  EXPECT_EQ(compared.status, 0) << compared.err.substr(0, 2000);
  EXPECT_EQ(compared.err.find("C->"), std::string::npos);
  EXPECT_LT(compared.took, seconds(30));
  const ToolRun updated = RunTool({c.tool, "-c", "upd", "-a", dir / "local.nfo", "-b",
                               dir / "server.nfo", "-f", dir / "folder", "-u",
                               "http://127.0.0.1:9/unused"});
  EXPECT_EQ(updated.status, 0) << updated.err.substr(0, 2000);
  EXPECT_LT(updated.took, seconds(30));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CollidingListsTest,
    ::testing::Values(
        CollidingCase{"SharingTheOldStdHash", TALLYFORGE_BINARY,
                      [] { return crafted_keys::CollidingUnderStdHash(200000); }},
        // Every key under one hash: keys colliding in the new hash, however
        // they were found (its key known, say).
        CollidingCase{"AllUnderOneHash", kOneHashTool, [] { return RandomKeys(100000); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A zlib stream of `head` followed by `zeros` zero bytes, at level 9.
std::string DeflateWithZeros(const std::string& head, size_t zeros, const std::string& tail) {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string out;
  const std::string block(size_t{1} << 20, '\0');
  std::vector<char> buffer(size_t{1} << 20);
  auto feed = [&](const char* data, size_t size, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
      zs.avail_out = static_cast<uInt>(buffer.size());
      deflate(&zs, flush);
      out.append(buffer.data(), buffer.size() - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && zs.avail_in > 0));
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (size_t left = zeros; left > 0; left -= std::min(left, block.size())) {
    feed(block.data(), std::min(left, block.size()), Z_NO_FLUSH);
  }
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&zs);
  return out;
}

std::string ValueHead(uint64_t length, uint64_t count) {
  std::string stream = *listcodec::EncodeListStream(FileList{});
  stream.resize(stream.size() - 5);  // the empty list's value message
  listcodec::PutUint(&stream, length);
  listcodec::PutInt(&stream, listfmt::kListMapId);
  stream.push_back(0);
  listcodec::PutUint(&stream, count);
  return stream;
}

// What a list file announces must not decide what loading it costs: a
// file under 1 MB whose 1 GiB message holds half a billion empty entries,
// and one that holds a single key of 512 MiB, are refused as list files
// while `noob` stays small (measured by a small parent: a child forked
// from this test process would inherit its high-water mark).
TEST(HostileListFiles, NoobRefusesListsThatAnnounceMoreThanTheyHold) {
#ifdef _WIN32
  GTEST_SKIP() << "peak memory of a child is measured with POSIX rusage";
#endif
  TempDir dir;
  const uint64_t gib = uint64_t{1} << 30;
  const uint64_t key_bytes = uint64_t{512} << 20;
  std::string key_head = ValueHead(0, 1);
  {
    // The message length goes first: build the value, then its length.
    std::string value;
    listcodec::PutInt(&value, listfmt::kListMapId);
    value.push_back(0);
    listcodec::PutUint(&value, 1);
    listcodec::PutUint(&value, key_bytes);
    std::string definitions = *listcodec::EncodeListStream(FileList{});
    definitions.resize(definitions.size() - 5);
    key_head = definitions;
    listcodec::PutUint(&key_head, value.size() + key_bytes + 1);
    key_head += value;
  }
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty-entries", DeflateWithZeros(ValueHead(gib - 1, (gib - 16) / 2), gib - 16, "")},
      {"one-huge-key", DeflateWithZeros(key_head, key_bytes, std::string(1, '\0'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.file.size(), size_t{2} << 20);
    const std::string path = dir / (std::string(c.name) + ".nfo");
    testing::WriteFile(path, c.file);
    const ToolRun shown = RunTool({kPeakRss, TALLYFORGE_BINARY, "-c", "noob", "-a", path});
    EXPECT_EQ(shown.status, 1) << shown.err;
    EXPECT_NE(shown.err.find("list file: "), std::string::npos) << shown.err;
    const size_t at = shown.out.rfind("peak_rss_kib ");
    ASSERT_NE(at, std::string::npos) << shown.out;
    const long kib = std::atol(shown.out.c_str() + at + 13);
    EXPECT_LT(kib, 256 * 1024) << "peak resident memory of noob in KiB";
  }
}

// With a verify key, a list by URL is judged by its signature before any
// byte of it is decoded: a colliding list without a .sig fails at once.
TEST(HostileListFiles, SignedLoadRefusesAnUnsignedCollidingListBeforeDecodingIt) {
  TempDir dir;
  const testing::KeyPair publisher = testing::MakeKeyPair(dir, "publisher");
  SaveKeys(crafted_keys::CollidingUnderStdHash(80000), dir / "server.nfo");
  SaveKeys({"a.txt"}, dir / "local.nfo");
  testing::HttpTestServer server;
  server.Serve("/server.nfo", 200, testing::ReadFile(dir / "server.nfo"));
  server.Serve("/garbage.nfo", 200, "no list file at all, and no signature beside it");
  server.Start();
  for (const std::string path : {"/server.nfo", "/garbage.nfo"}) {
    const ToolRun compared = RunTool({TALLYFORGE_BINARY, "-c", "cmp", "-v", publisher.public_pem,
                                  "-a", dir / "local.nfo", "-b", server.Url(path)});
    EXPECT_EQ(compared.status, 1) << path;
    EXPECT_NE(compared.err.find(kSignatureMissing), std::string::npos) << path << compared.err;
    EXPECT_EQ(compared.err.find("zlib"), std::string::npos) << path << compared.err;
    EXPECT_LT(compared.took, seconds(10)) << path;
  }
}

}  // namespace
}  // namespace tf
