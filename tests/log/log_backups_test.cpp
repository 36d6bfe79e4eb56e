#include "log/log_backups.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "log_test_support.h"

namespace tf::log {
namespace {

using std::chrono::hours;
using testing::ExampleTime;

TEST(BackupNameTest, BaseNameTimeAndExtensionInTheSameDirectory) {
  const std::pair<std::string, std::string> cases[] = {
      {"tallyforge.log", "tallyforge-2022-03-14T09-20-30.123.log"},
      {"logs/app.json.log", "logs/app.json-2022-03-14T09-20-30.123.log"},
      {"/var/log/plain", "/var/log/plain-2022-03-14T09-20-30.123"},
  };
  for (const auto& [filename, expected] : cases) {
    const std::string native = tf::testing::NativePath(filename);
    EXPECT_EQ(BackupName(native, ExampleTime()), tf::testing::NativePath(expected)) << native;
  }
}

TEST(BackupsToRemoveTest, CountsACompressedTwinOnceAndAppliesTheAgeAfterwards) {
  const TimePoint now = ExampleTime();
  const std::vector<Backup> newest_first = {
      {"t-a.log", now - hours(1)},  {"t-a.log.gz", now - hours(1)},
      {"t-b.log.gz", now - hours(2)}, {"t-c.log", now - hours(80)},
      {"t-d.log", now - hours(90)},
  };
  struct Case {
    BackupLimits limits;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {{3, hours(72)}, {"t-d.log", "t-c.log"}},
      {{2, hours(0)}, {"t-c.log", "t-d.log"}},
      {{0, hours(72)}, {"t-c.log", "t-d.log"}},
      {{0, hours(0)}, {}},
      {{1, hours(72)}, {"t-b.log.gz", "t-c.log", "t-d.log"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> removed;
    for (const auto& backup : BackupsToRemove(newest_first, c.limits, now)) {
      removed.push_back(backup.path);
    }
    std::sort(removed.begin(), removed.end());
    auto expected = c.removed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected) << c.limits.max_backups << " backups, "
                                 << c.limits.max_age.count() << " hours";
  }
}

TEST(ListBackupsTest, NewestFirstWithCompressedOnesAndNothingElse) {
  tf::testing::TempDir dir;
  const char* names[] = {
      "tallyforge-2022-03-13T09-20-30.123.log", "tallyforge-2022-03-14T09-20-30.123.log.gz",
      "tallyforge-2022-03-12T00-00-00.000.log", "tallyforge.log", "tallyforge-x.log",
  };
  for (const char* name : names) tf::testing::WriteFile(dir / name, "");
  tf::testing::WriteFile(dir / "tallyforge-2022-03-11T00-00-00.000.log/inside", "");  // a directory
  const auto backups = ListBackups(dir / "tallyforge.log");
  ASSERT_EQ(backups.size(), 3u);
  EXPECT_EQ(backups[0].path, dir / names[1]);
  EXPECT_EQ(backups[1].path, dir / names[0]);
  EXPECT_EQ(backups[2].path, dir / names[2]);
  EXPECT_EQ(backups[1].time, *ParseBackupTime("2022-03-13T09-20-30.123"));
}

}  // namespace
}  // namespace tf::log
