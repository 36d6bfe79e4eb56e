#include "internal/listfile/progress_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/listfile/list_file.h"
#include "internal/listfile/progress_writer.h"
#include "platform/boot_time.h"
#include "test_support.h"

namespace tf {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kHashA = "0123456789abcdef0123456789abcdef";
const std::string kHashB = "fedcba9876543210fedcba9876543210";

// A boot long before any session these tests write, and one after all.
constexpr int64_t kLongAgo = 0;
constexpr int64_t kFarFuture = int64_t{1} << 40;

std::vector<ProgressEntry> Sample() {
  return {
      ProgressEntry::Landed("a/b.txt", {kHashA, 1234}),
      ProgressEntry::Gone("gone \xc3\xa9.txt"),
      ProgressEntry::Partial("big.bin", {kHashB, int64_t{5} << 32}, "/f/big.bin.part", "\"etag-1\""),
      ProgressEntry::PartialEnded("/f/big.bin.part"),
      ProgressEntry::Landed("", {"", 0}),
  };
}

// The bytes of a record file: the magic line, a session record of `time`,
// then `entries`; `ends` gets the byte after each entry.
std::string Encode(const std::vector<ProgressEntry>& entries, int64_t time,
                   std::vector<size_t>* ends = nullptr) {
  std::string bytes(ProgressMagic());
  EncodeProgressEntry(ProgressEntry::Session(time), bytes);
  for (const ProgressEntry& e : entries) {
    EncodeProgressEntry(e, bytes);
    if (ends != nullptr) ends->push_back(bytes.size());
  }
  return bytes;
}

size_t EncodedSize(const ProgressEntry& entry) {
  std::string bytes;
  EncodeProgressEntry(entry, bytes);
  return bytes.size();
}

TEST(ProgressRecordTest, EveryCutOfTheFileKeepsExactlyTheWholeRecordsBeforeIt) {
  const std::vector<ProgressEntry> entries = Sample();
  std::vector<size_t> ends;
  const std::string bytes = Encode(entries, 1000, &ends);
  for (size_t cut = ProgressMagic().size(); cut <= bytes.size(); ++cut) {
    const DecodedProgress decoded = DecodeProgress(std::string_view(bytes).substr(0, cut), kLongAgo);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    ASSERT_EQ(decoded.entries.size(), whole) << "cut at " << cut;
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(decoded.entries[i], entries[i]);
    const size_t session_end = ends[0] - EncodedSize(entries[0]);
    const size_t sound = whole > 0            ? ends[whole - 1]
                         : cut >= session_end ? session_end
                                              : ProgressMagic().size();
    EXPECT_EQ(decoded.sound_bytes, sound) << "cut at " << cut;
  }
}

TEST(ProgressRecordTest, ADamagedRecordEndsTheRecord) {
  const std::vector<ProgressEntry> entries = Sample();
  std::vector<size_t> ends;
  std::string bytes = Encode(entries, 1000, &ends);
  bytes[ends[1] + 9] ^= 0x40;  // inside the third record's payload
  const DecodedProgress decoded = DecodeProgress(bytes, kLongAgo);
  ASSERT_EQ(decoded.entries.size(), 2u);
  EXPECT_EQ(decoded.sound_bytes, ends[1]);
  EXPECT_TRUE(DecodeProgress("not a record", kLongAgo).entries.empty());
  EXPECT_EQ(DecodeProgress("not a record", kLongAgo).sound_bytes, 0u);
}

// What a reader may believe after a restart: only what a durability mark
// covers; without one (same boot), all of it.
TEST(ProgressRecordTest, RecordsNotMarkedDurableCountOnlyUntilTheMachineRestarts) {
  std::vector<size_t> ends;
  std::string bytes = Encode(Sample(), 1000, &ends);
  EncodeProgressEntry(ProgressEntry::Durable(ends[1]), bytes);
  EncodeProgressEntry(ProgressEntry::Landed("late", {kHashA, 1}), bytes);

  struct Case {
    int64_t boot_time;
    std::vector<bool> trusted;
  };
  for (const Case& c : {Case{kLongAgo, {true, true, true, true, true, true}},
                        Case{kFarFuture, {true, true, false, false, false, false}}}) {
    const DecodedProgress decoded = DecodeProgress(bytes, c.boot_time);
    ASSERT_EQ(decoded.entries.size(), c.trusted.size());
    for (size_t i = 0; i < c.trusted.size(); ++i) {
      EXPECT_EQ(decoded.entries[i].trusted, c.trusted[i]) << "boot " << c.boot_time << " entry " << i;
    }
  }
  FileList list{{"a/b.txt", {kHashB, 1}}, {"late", {kHashB, 2}}};
  FoldProgress(DecodeProgress(bytes, kFarFuture).entries, list);
  EXPECT_EQ(list, (FileList{{"a/b.txt", {kHashA, 1234}}, {"late", {kHashB, 2}}}));
}

TEST(ProgressRecordTest, LivePartialsAreTheLatestOfEachPathNotEnded) {
  const std::vector<ProgressEntry> entries = {
      ProgressEntry::Partial("a", {}, "pa", "1"),
      ProgressEntry::Partial("b", {}, "pb", ""),
      ProgressEntry::PartialEnded("pb"),
      ProgressEntry::Partial("a", {}, "pa", "2"),
      ProgressEntry::Partial("c", {}, "pc", ""),
      ProgressEntry::Partial("d", {}, "pd", "3"),
      ProgressEntry::Landed("d", {}),
  };
  std::vector<ProgressEntry> with_landing = entries;
  with_landing.back().partial = "pd";  // the landing put pd in place
  const std::vector<ProgressEntry> live = LivePartials(with_landing);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(LivePartials(entries).size(), 3u);  // a landing of no partial ends none
  EXPECT_EQ(live[0].validator, "2");
  EXPECT_EQ(live[1].key, "c");
}

// The list file and its record together: a load sees the landings and
// removals, a save takes them in and leaves only the partial files named.
TEST(ProgressRecordTest, LoadFoldsTheRecordAndSaveAbsorbsIt) {
  TempDir dir;
  const std::string list_path = dir / "checksums.nfo";
  const FileList old_list{{"a/b.txt", {kHashB, 9}}, {"gone \xc3\xa9.txt", {kHashA, 3}},
                          {"kept", {kHashA, 4}}};
  ASSERT_TRUE(SaveList(old_list, list_path));
  WriteFile(ProgressRecordPath(list_path), Encode(Sample(), platform::WallClockSeconds()));

  auto loaded = LoadList(list_path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  const FileList folded{{"a/b.txt", {kHashA, 1234}}, {"kept", {kHashA, 4}}, {"", {"", 0}}};
  EXPECT_EQ(*loaded, folded);

  // A partial file still named survives the save; the facts do not.
  std::string record = Encode(Sample(), platform::WallClockSeconds());
  EncodeProgressEntry(ProgressEntry::Partial("big.bin", {kHashB, 7}, "/f/other.part", "v"), record);
  WriteFile(ProgressRecordPath(list_path), record);
  ASSERT_TRUE(SaveList(*loaded, list_path));
  const DecodedProgress left = ReadProgressRecord(list_path);
  ASSERT_EQ(left.entries.size(), 1u);
  EXPECT_EQ(left.entries[0].partial, "/f/other.part");
  EXPECT_TRUE(left.entries[0].trusted);
  auto reloaded = LoadList(list_path);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(*reloaded, folded);

  // With nothing left to name, the record goes.
  WriteFile(ProgressRecordPath(list_path), Encode(Sample(), platform::WallClockSeconds()));
  ASSERT_TRUE(SaveList(old_list, list_path));
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(ProgressRecordPath(list_path))));
  EXPECT_EQ(*LoadList(list_path), old_list);
}

// A save cut short leaves its temporary file where the platform names it
// (Windows always, POSIX without unnamed files): the next save of the same
// list removes it because the record names it, and nothing that only
// looks like one.
TEST(ProgressRecordTest, ASaveRemovesTheTemporaryFilesOfEarlierSavesItsRecordNames) {
  TempDir dir;
  const std::string list_path = dir / "list.nfo";
  const std::string left = list_path + ".tmp-4242-0";
  const std::string lookalike = list_path + ".tmp-1";
  WriteFile(left, "cut short");
  WriteFile(lookalike, "a listed file");
  ASSERT_TRUE(AppendProgressRecord(list_path, ProgressEntry::Temporary(left)));

  ASSERT_TRUE(SaveList(FileList{{"a", {kHashA, 1}}}, list_path));
  EXPECT_FALSE(testing::Exists(left));
  EXPECT_EQ(ReadFile(lookalike), "a listed file");
  // The save's own temporary file is not named any more either.
  EXPECT_FALSE(testing::Exists(ProgressRecordPath(list_path)));
  EXPECT_EQ(*LoadList(list_path), (FileList{{"a", {kHashA, 1}}}));
}

TEST(ProgressWriterTest, WritesEachFactAtOnceAndMarksBatchesDurable) {
  TempDir dir;
  const std::string list_path = dir / "list.nfo";
  const std::string file = dir / "f.txt";
  WriteFile(file, "x");
  // A long interval: nothing is marked durable unless asked.
  auto writer = ProgressWriter::Open(list_path, std::chrono::hours(1));
  ASSERT_TRUE(writer) << writer.error().message;
  (*writer)->Landed("f.txt", {kHashA, 1}, file);
  (*writer)->Gone("g.txt", dir / "g.txt", "");
  // Already on disk, as a killed process would leave it, but believed only
  // within this boot.
  const std::string bytes = ReadFile(ProgressRecordPath(list_path));
  EXPECT_EQ(DecodeProgress(bytes, kLongAgo).entries.size(), 2u);
  EXPECT_FALSE(DecodeProgress(bytes, kFarFuture).entries[0].trusted);
  ASSERT_TRUE((*writer)->Sync());
  const DecodedProgress synced = DecodeProgress(ReadFile(ProgressRecordPath(list_path)), kFarFuture);
  ASSERT_EQ(synced.entries.size(), 2u);
  EXPECT_TRUE(synced.entries[0].trusted);
  EXPECT_TRUE(synced.entries[1].trusted);

  // What came after the last mark is handed back at the end.
  (*writer)->Landed("late.txt", {kHashB, 2}, file);
  const std::vector<ProgressEntry> unmarked = (*writer)->Finish();
  ASSERT_EQ(unmarked.size(), 1u);
  EXPECT_EQ(unmarked[0], ProgressEntry::Landed("late.txt", {kHashB, 2}));
}

TEST(ProgressWriterTest, MarksABatchDurableWithinItsInterval) {
  TempDir dir;
  const std::string list_path = dir / "list.nfo";
  auto writer = ProgressWriter::Open(list_path, std::chrono::milliseconds(10));
  ASSERT_TRUE(writer);
  (*writer)->Landed("f.txt", {kHashA, 1}, dir / "f.txt");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!DecodeProgress(ReadFile(ProgressRecordPath(list_path)), kFarFuture).entries[0].trusted) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "never marked durable";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE((*writer)->Finish().empty());
}

TEST(ProgressWriterTest, CarriesOnAfterATornTail) {
  TempDir dir;
  const std::string list_path = dir / "list.nfo";
  std::string bytes = Encode({ProgressEntry::Landed("first", {kHashA, 1})}, platform::WallClockSeconds());
  std::string torn;
  EncodeProgressEntry(ProgressEntry::Landed("torn", {kHashA, 2}), torn);
  bytes += torn.substr(0, torn.size() - 3);
  WriteFile(ProgressRecordPath(list_path), bytes);
  {
    auto writer = ProgressWriter::Open(list_path);
    ASSERT_TRUE(writer);
    (*writer)->Landed("second", {kHashB, 3}, dir / "second");
  }
  const DecodedProgress decoded = ReadProgressRecord(list_path);
  ASSERT_EQ(decoded.entries.size(), 2u);
  EXPECT_EQ(decoded.entries[0].key, "first");
  EXPECT_EQ(decoded.entries[1].key, "second");
}

}  // namespace
}  // namespace tf
