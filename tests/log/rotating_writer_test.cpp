#include "log/rotating_writer.h"
#include "log/rotating_writer_testing.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "log/json_logger.h"
#include "log_test_support.h"

namespace tf::log {
namespace {

namespace fs = std::filesystem;
using testing::ExampleTime;
using testing::FixedClock;
using testing::FlatJsonReader;
using testing::Lines;
using tf::testing::Exists;
using tf::testing::ReadFile;
using tf::testing::TempDir;
using tf::testing::WriteFile;

constexpr int64_t kMaxSize = 10 * 1024 * 1024;
// The backup name of a rotation at ExampleTime().
constexpr const char* kExampleBackup = "tallyforge-2022-03-14T09-20-30.123.log";

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

std::set<std::string> DirectoryNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

struct WriterFixture {
  WriterFixture() { options.now = FixedClock(ExampleTime()); }
  RotatingWriter& Writer() {
    if (!writer) writer = std::make_unique<RotatingWriter>(options);
    return *writer;
  }
  TempDir dir;
  std::string log_path = dir / "tallyforge.log";
  RotatingWriterOptions options{log_path};
  std::unique_ptr<RotatingWriter> writer;
};

TEST(RotatingWriterTest, FirstRecordRotatesWhenTheFileWouldReachTheLimit) {
  struct Case {
    int64_t existing_size;  // -1: no log file yet
    size_t record_size;
    bool rotates;
  };
  const Case cases[] = {
      {-1, 100, false},
      {0, 100, false},
      {kMaxSize - 101, 100, false},
      {kMaxSize - 100, 100, true},  // would reach the maximum exactly
      {10'485'700, 100, true},
      {kMaxSize + 5, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing_size);
    WriterFixture f;
    if (c.existing_size >= 0) {
      WriteFile(f.log_path, std::string(static_cast<size_t>(c.existing_size), 'x'));
    }
    const std::string record(c.record_size, 'r');
    ASSERT_TRUE(f.Writer().Write(record));
    const std::string backup = f.dir / kExampleBackup;
    if (c.rotates) {
      EXPECT_EQ(FileSize(backup), c.existing_size);
      EXPECT_EQ(ReadFile(f.log_path), record);
    } else {
      EXPECT_FALSE(Exists(backup));
      EXPECT_EQ(FileSize(f.log_path), std::max<int64_t>(c.existing_size, 0) +
                                          static_cast<int64_t>(c.record_size));
    }
  }
}

TEST(RotatingWriterTest, AppendsToTheExistingFileAndOpensOnlyAtTheFirstRecord) {
  WriterFixture f;
  WriteFile(f.log_path, "old line\n");
  f.Writer();
  fs::remove(f.log_path);
  EXPECT_FALSE(Exists(f.log_path)) << "nothing opened at set-up";
  WriteFile(f.log_path, "old line\n");
  ASSERT_TRUE(f.Writer().Write("new line\n"));
  ASSERT_TRUE(f.Writer().Write("next line\n"));
  EXPECT_EQ(ReadFile(f.log_path), "old line\nnew line\nnext line\n");
}

TEST(RotatingWriterTest, RotatesBeforeARecordThatWouldExceedTheLimit) {
  WriterFixture f;
  f.options.max_size = 1000;
  ASSERT_TRUE(f.Writer().Write(std::string(600, 'a')));
  ASSERT_TRUE(f.Writer().Write(std::string(400, 'b')));  // exactly full: no rotation
  EXPECT_FALSE(Exists(f.dir / kExampleBackup));
  ASSERT_TRUE(f.Writer().Write("c"));
  EXPECT_EQ(ReadFile(f.dir / kExampleBackup), std::string(600, 'a') + std::string(400, 'b'));
  EXPECT_EQ(ReadFile(f.log_path), "c");
}

TEST(RotatingWriterTest, RefusesARecordLongerThanTheLimit) {
  WriterFixture f;
  const auto result = f.Writer().Write(std::string(kMaxSize + 1, 'x'));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "write length 10485761 exceeds maximum file size 10485760");
  EXPECT_FALSE(Exists(f.log_path));
  ASSERT_TRUE(f.Writer().Write(std::string(kMaxSize, 'x')));  // the limit itself fits
  EXPECT_EQ(FileSize(f.log_path), kMaxSize);
}

TEST(RotatingWriterTest, FailuresNameTheirStepAndLoseOnlyTheRecord) {
  struct Case {
    std::string name;
    std::function<void(WriterFixture&)> arrange;
    std::string message_prefix;
  };
  const Case cases[] = {
#ifndef _WIN32  // made with links, which Windows may refuse to make
      {"status query fails",
       [](WriterFixture& f) { ASSERT_EQ(::symlink(f.log_path.c_str(), f.log_path.c_str()), 0); },
       "error getting log file info: stat "},
#endif
      {"directory can't be made",
       [](WriterFixture& f) {
         WriteFile(f.dir / "plain", "a regular file");
         f.options.filename = f.dir / "plain/logs/tallyforge.log";
       },
       "can't make directories for new logfile: mkdir "},
      {"rename fails",
       [](WriterFixture& f) {
         WriteFile(f.log_path, std::string(200, 'x'));
         f.options.max_size = 250;
         WriteFile(f.dir / (std::string(kExampleBackup) + "/occupied"), "a directory in the way");
       },
       "can't rename log file: rename "},
#ifndef _WIN32
      {"new file can't be created",
       [](WriterFixture& f) {
         const std::string target = f.dir / "missing/target.log";
         ASSERT_EQ(::symlink(target.c_str(), f.log_path.c_str()), 0);
       },
       "can't open new logfile: open "},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterFixture f;
    c.arrange(f);
    const auto first = f.Writer().Write(std::string(100, 'r'));
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().message.starts_with(c.message_prefix)) << first.error().message;
    // The writer keeps no broken state: the next record meets the same cause.
    const auto second = f.Writer().Write(std::string(100, 'r'));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, first.error().message);
  }
}

TEST(RotatingWriterTest, WritesAgainOnceTheCauseIsGone) {
  WriterFixture f;
  WriteFile(f.log_path, std::string(200, 'x'));
  f.options.max_size = 250;
  WriteFile(f.dir / (std::string(kExampleBackup) + "/occupied"), "a directory in the way");
  ASSERT_FALSE(f.Writer().Write(std::string(100, 'r')));
  fs::remove_all(f.dir / kExampleBackup);
  ASSERT_TRUE(f.Writer().Write(std::string(100, 's')));
  EXPECT_EQ(ReadFile(f.dir / kExampleBackup), std::string(200, 'x'));
  EXPECT_EQ(ReadFile(f.log_path), std::string(100, 's'));
}

TEST(RotatingWriterTest, CleanUpKeepsTheThreeNewestWithinThreeDays) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const std::string kUnrelated[] = {
      "tallyforge-not-a-time.log", "other-2022-03-14T08-00-00.000.log",
      "tallyforge-2022-03-14T08-00-00.000.txt", "tallyforge-2022-03-14T08-00-00.log",
      "notes.txt"};
  struct Case {
    std::string name;
    std::vector<hours> ages;  // of the five backups present before the rotation
    std::vector<hours> kept;  // besides the new backup
  };
  const Case cases[] = {
      {"count limit", {hours(1), hours(5), hours(24), hours(48), hours(60)}, {hours(1), hours(5)}},
      {"age limit", {hours(2), hours(73), hours(96), hours(120), hours(240)}, {hours(2)}},
      {"both", {hours(30), hours(72), hours(80), hours(1), hours(500)}, {hours(1), hours(30)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterFixture f;
    const TimePoint now = ExampleTime();
    auto name_for = [](TimePoint t) { return "tallyforge-" + FormatBackupTime(t) + ".log"; };
    for (hours age : c.ages) WriteFile(f.dir / name_for(now - age - minutes(1)), "old");
    for (const auto& name : kUnrelated) WriteFile(f.dir / name, "keep me");
    WriteFile(f.log_path, std::string(1000, 'x'));
    f.options.max_size = 1000;

    ASSERT_TRUE(f.Writer().Write("rotates first\n"));
    WaitForCleanupForTesting(f.Writer());

    std::set<std::string> expected(std::begin(kUnrelated), std::end(kUnrelated));
    expected.insert("tallyforge.log");
    expected.insert(kExampleBackup);
    for (hours age : c.kept) expected.insert(name_for(now - age - minutes(1)));
    EXPECT_EQ(DirectoryNames(f.dir.path()), expected);
  }
}

TEST(RotatingWriterTest, CleanUpRunsAtFirstOpenToo) {
  WriterFixture f;
  const TimePoint now = ExampleTime();
  for (int i = 1; i <= 5; ++i) {
    WriteFile(f.dir / ("tallyforge-" + FormatBackupTime(now - std::chrono::hours(i)) + ".log"), "");
  }
  ASSERT_TRUE(f.Writer().Write("no rotation\n"));
  WaitForCleanupForTesting(f.Writer());
  EXPECT_EQ(DirectoryNames(f.dir.path()).size(), 1u + 3u);
}

TEST(RotatingWriterTest, ConcurrentRecordsStayWholeAcrossRotations) {
  constexpr int kThreads = 8;
  constexpr int kRecordsPerThread = 400;
  WriterFixture f;
  f.options.max_size = 16 * 1024;
  f.options.backups = {};  // keep every backup so every line can be counted
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  // Each call a millisecond later, so no two rotations share a backup name.
  f.options.now = [ticks] {
    return ExampleTime() + std::chrono::milliseconds(ticks->fetch_add(1));
  };
  auto writer = std::make_shared<RotatingWriter>(f.options);
  JsonLogger logger(Level::kInfo, LoggerOutput{writer});

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      const std::string padding(static_cast<size_t>(50 + t * 40), static_cast<char>('a' + t));
      for (int i = 0; i < kRecordsPerThread; ++i) {
        logger.Info("record", {Int("thread", t), Int("seq", i), Str("pad", padding)});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  WaitForCleanupForTesting(*writer);

  std::set<std::pair<std::string, std::string>> seen;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(f.dir.path())) {
    ++files;
    const std::string text = ReadFile(entry.path().string());
    ASSERT_TRUE(text.ends_with("\n")) << entry.path();
    EXPECT_LE(static_cast<int64_t>(text.size()), f.options.max_size);
    for (const auto& line : Lines(text)) {
      const auto members = FlatJsonReader(line, false).ReadObject();
      ASSERT_TRUE(members && members->size() == 6) << line;
      const std::string& thread = (*members)[3].value;
      const std::string& pad = (*members)[5].value;
      EXPECT_EQ(pad, std::string(static_cast<size_t>(50 + std::stoi(thread) * 40),
                                 static_cast<char>('a' + std::stoi(thread))));
      EXPECT_TRUE(seen.emplace(thread, (*members)[4].value).second) << "duplicate " << line;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecordsPerThread));
  EXPECT_GT(files, 10u) << "the test should rotate many times";
}

}  // namespace
}  // namespace tf::log
