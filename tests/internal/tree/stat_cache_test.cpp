// The stat cache file: what it vouches for, and that a cache which is not
// whole or not made for this folder and list vouches for nothing.
#include "internal/tree/stat_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "known_digests.h"

namespace tf {
namespace {

using platform::FileStamp;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kAsOf = 1'700'000'000 * kSecond;
constexpr int64_t kResolution = 2 * kSecond;

const StatCacheOwner kOwner{"game", 2049, 131, "local.nfo"};
const FileStamp kStamp{5, kAsOf - 60 * kSecond, kAsOf - 50 * kSecond, 2049, 4242};
const std::string kDigest = testing::Md5Hex("hello");

StatCache OneEntry(int64_t as_of = kAsOf) {
  StatCache cache;
  cache.set_as_of(as_of);
  cache.Record("sub/a b.txt", kStamp, kDigest);
  return cache;
}

TEST(StatCacheTest, ASavedCacheReadsBackWithEveryEntry) {
  StatCache cache = OneEntry();
  cache.Record("x\ny:z", FileStamp{0, 1, 2, 3, 4}, testing::Md5Hex(""));
  auto parsed = StatCache::Parse(cache.Serialize(kOwner), kOwner);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->size(), 2u);
  EXPECT_EQ(parsed->as_of(), kAsOf);
  const std::string* hash = parsed->Trusted("sub/a b.txt", kStamp, kResolution);
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(*hash, kDigest);
}

struct StampCase {
  const char* name;
  FileStamp stamp;
  bool trusted;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class StatCacheTrustTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StatCacheTrustTest, TrustsOnlyAnUnchangedStampOlderThanTheResolution) {
  const StatCache cache = OneEntry();
  const std::string* hash = cache.Trusted("sub/a b.txt", GetParam().stamp, kResolution);
  EXPECT_EQ(hash != nullptr, GetParam().trusted);
}

FileStamp With(int64_t FileStamp::*field, int64_t value) {
  FileStamp stamp = kStamp;
  stamp.*field = value;
  return stamp;
}
FileStamp WithId(uint64_t FileStamp::*field, uint64_t value) {
  FileStamp stamp = kStamp;
  stamp.*field = value;
  return stamp;
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, StatCacheTrustTest,
    ::testing::Values(
        StampCase{"Unchanged", kStamp, true},
        StampCase{"OtherSize", With(&FileStamp::size, 6), false},
        StampCase{"OtherModificationTime", With(&FileStamp::modified_ns, kStamp.modified_ns + 1), false},
        StampCase{"OtherChangeTime", With(&FileStamp::changed_ns, kStamp.changed_ns + 1), false},
        StampCase{"OtherFileIndex", WithId(&FileStamp::index, 4243), false},
        StampCase{"OtherVolume", WithId(&FileStamp::volume, 2050), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Modified or changed within the resolution of the moment the stamp was
// taken: another write in that tick would have left the stamp alone.
TEST(StatCacheTest, AStampWithinTheResolutionOfTheCacheIsNotTrusted) {
  for (const int64_t touched : {kAsOf - kResolution, kAsOf - kResolution / 2, kAsOf, kAsOf + kSecond}) {
    for (const bool by_change_time : {false, true}) {
      FileStamp stamp = kStamp;
      (by_change_time ? stamp.changed_ns : stamp.modified_ns) = touched;
      StatCache cache;
      cache.set_as_of(kAsOf);
      cache.Record("a", stamp, kDigest);
      EXPECT_EQ(cache.Trusted("a", stamp, kResolution), nullptr)
          << touched - kAsOf << " ns, " << (by_change_time ? "change" : "modification") << " time";
    }
  }
  StatCache cache;
  cache.set_as_of(kAsOf);
  FileStamp old_enough = kStamp;
  old_enough.changed_ns = old_enough.modified_ns = kAsOf - kResolution - 1;
  cache.Record("a", old_enough, kDigest);
  EXPECT_NE(cache.Trusted("a", old_enough, kResolution), nullptr);
}

TEST(StatCacheTest, AnUnknownKeyIsNotTrusted) {
  EXPECT_EQ(OneEntry().Trusted("sub/other.txt", kStamp, kResolution), nullptr);
}

// Every way a cache file can be other than the one this run wrote for
// this folder and list: none of it is read.
struct DamageCase {
  const char* name;
  std::string (*damage)(std::string text);
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class StatCacheDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(StatCacheDamageTest, IsNotUsedAtAll) {
  const std::string text = GetParam().damage(OneEntry().Serialize(kOwner));
  EXPECT_FALSE(StatCache::Parse(text, kOwner));
}

// A cache text whose entries were reordered, sealed again as a writer
// would seal it (FNV-1a 64 of the bytes before the seal line).
std::string WithEntriesSwapped(std::string text) {
  const size_t seal = text.rfind("end ");
  const size_t second = text.rfind('\n', seal - 2) + 1;
  const size_t first = text.rfind('\n', second - 2) + 1;
  std::string body = text.substr(0, first) + text.substr(second, seal - second) +
                     text.substr(first, second - first);
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : body) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  char line[64];
  std::snprintf(line, sizeof line, "end 2 %llx\n", static_cast<unsigned long long>(hash));
  return body + line;
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no " << from << " in the cache";
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, StatCacheDamageTest,
    ::testing::Values(
        DamageCase{"Empty", [](std::string) { return std::string(); }},
        DamageCase{"CutInHalf", [](std::string t) { return t.substr(0, t.size() / 2); }},
        DamageCase{"LastLineCut", [](std::string t) { return t.substr(0, t.size() - 2); }},
        DamageCase{"LastEntryLost",
                   [](std::string t) {
                     // The seal line stays, the entry before it goes.
                     const size_t seal = t.rfind("\nend ");
                     const size_t entry = t.rfind('\n', seal - 1);
                     return t.erase(entry + 1, seal - entry);
                   }},
        DamageCase{"Garbage", [](std::string) { return std::string("\x89PNG\r\n\x1a\n\0\0junk\n", 16); }},
        // The digest of a file replaced by another one of the same length:
        // only the seal tells.
        DamageCase{"DigestChanged",
                   [](std::string t) {
                     return Replace(std::move(t), testing::Md5Hex("hello"), testing::Md5Hex("HELLO"));
                   }},
        DamageCase{"GarbageAppended", [](std::string t) { return t + "5 1 2 3 4 x 1:a\n"; }},
        // Each key once, in byte order, is how a cache is written.
        DamageCase{"EntriesOutOfOrder",
                   [](std::string) {
                     StatCache two = OneEntry();
                     two.Record("x", kStamp, kDigest);
                     return WithEntriesSwapped(two.Serialize(kOwner));
                   }},
        DamageCase{"OtherVersion",
                   [](std::string t) { return Replace(std::move(t), "stat cache 1", "stat cache 9"); }},
        // A cache copied from elsewhere, or beside another list, seal and all.
        DamageCase{"OtherFolderPath",
                   [](std::string) { return OneEntry().Serialize({"game2", 2049, 131, "local.nfo"}); }},
        DamageCase{"OtherFolderId",
                   [](std::string) { return OneEntry().Serialize({"game", 2049, 132, "local.nfo"}); }},
        DamageCase{"OtherList",
                   [](std::string) { return OneEntry().Serialize({"game", 2049, 131, "other.nfo"}); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tf
