#include "log/time_format.h"

#include <gtest/gtest.h>

#include "log/json_text.h"
#include "log_test_support.h"

namespace tf::log {
namespace {

using testing::ExampleTime;
using testing::ScopedTimeZone;

TEST(ConsoleTimeTest, LocalTimeWithMillisecondsAndZone) {
  struct Case {
    const char* zone;
    std::string expected;
  };
  const Case cases[] = {
      {"UTC0", "2022-03-14T09:20:30.123Z"},
      {testing::kCentralEuropeanZone, "2022-03-14T10:20:30.123+0100"},
#ifdef _WIN32
      // The Windows C runtime reads TZ without summer-time rules.
      {"EST5", "2022-03-14T04:20:30.123-0500"},
#else
      {"EST5EDT,M3.2.0,M11.1.0", "2022-03-14T05:20:30.123-0400"},
#endif
      {"IST-5:30", "2022-03-14T14:50:30.123+0530"},
      {"NPT-5:45", "2022-03-14T15:05:30.123+0545"},
      {"XXX+3:30", "2022-03-14T05:50:30.123-0330"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(FormatConsoleTime(ExampleTime()), c.expected) << c.zone;
  }
}

TEST(EpochSecondsTest, MicrosecondFraction) {
  std::string text;
  AppendJsonFloat(text, EpochSeconds(ExampleTime()));
  EXPECT_EQ(text, "1647249630.123456");
  // Below a microsecond is cut off, not rounded.
  text.clear();
  AppendJsonFloat(text, EpochSeconds(ExampleTime() + std::chrono::nanoseconds(999)));
  EXPECT_EQ(text, "1647249630.123456");
}

TEST(BackupTimeTest, FormatsUtcWithHyphensAndReadsBack) {
  ScopedTimeZone zone("CET-1");  // backup names ignore the local zone
  EXPECT_EQ(FormatBackupTime(ExampleTime()), "2022-03-14T09-20-30.123");
  const auto back = ParseBackupTime("2022-03-14T09-20-30.123");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::chrono::floor<std::chrono::milliseconds>(ExampleTime()));
}

TEST(BackupTimeTest, RejectsAnythingElse) {
  const char* texts[] = {
      "",
      "2022-03-14T09-20-30",
      "2022-03-14T09-20-30.12",
      "2022-03-14T09-20-30.1234",
      "2022-03-14T09:20:30.123",
      "2022-03-14 09-20-30.123",
      "2022-13-14T09-20-30.123",
      "2022-02-30T09-20-30.123",
      "2022-03-14T24-20-30.123",
      "2022-03-14T09-60-30.123",
      "2022-03-14T09-20-60.123",
      "2022-3-14T09-20-30.123",
      "x022-03-14T09-20-30.123",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(ParseBackupTime(text)) << text;
  }
}

TEST(UtcTimeTest, MicrosecondsAndZ) {
  EXPECT_EQ(FormatUtcTime(ExampleTime()), "2022-03-14T09:20:30.123456Z");
}

}  // namespace
}  // namespace tf::log
