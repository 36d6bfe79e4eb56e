#include "log/json_logger.h"

#include <gtest/gtest.h>

#include <limits>

#include "log_test_support.h"

namespace tf::log {
namespace {

using testing::ExampleTime;
using testing::FixedClock;
using testing::FlatJsonReader;
using testing::JsonMember;
using testing::MemorySink;

struct JsonFixture {
  explicit JsonFixture(Level min_level = Level::kInfo)
      : logger(min_level, LoggerOutput{sink, failures, FixedClock(ExampleTime())}) {}
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  std::shared_ptr<MemorySink> failures = std::make_shared<MemorySink>();
  JsonLogger logger;
};

TEST(JsonLoggerTest, WorkedExample) {
  JsonFixture f;
  f.logger.Info("set outfile", {Str("to", "checksums.nfo")});
  ASSERT_EQ(f.sink->Records().size(), 1u);
  EXPECT_EQ(f.sink->Records()[0],
            R"({"level":"info","ts":1647249630.123456,"msg":"set outfile","to":"checksums.nfo"})"
            "\n");
}

TEST(JsonLoggerTest, RecordsReadBackWithFieldsInCallOrder) {
  struct Case {
    Level level;
    std::string message;
    std::vector<Field> fields;
    std::vector<JsonMember> expected_fields;
  };
  const Case cases[] = {
      {Level::kInfo, "no fields", {}, {}},
      {Level::kError,
       "download failed",
       {Str("file", R"(data\maps\x.pak)"), Err(Error{ErrorCode::kNetwork, "HTTP 404", 0}),
        Int("count", -7)},
       {{"file", true, R"(data\maps\x.pak)"}, {"error", true, "HTTP 404"}, {"count", false, "-7"}}},
      {Level::kInfo,
       "line\nbreak \"q\"",
       {Bool("dry", false), Err(std::optional<Error>()), Float("rate", 1e21),
        Float("share", -std::numeric_limits<double>::infinity())},
       {{"dry", false, "false"}, {"rate", false, "1000000000000000000000"},
        {"share", true, "-Inf"}}},
      {Level::kInfo,
       "same key twice",
       {Str("k", "1"), Str("k", "2"), Str("ctl\x01", "bad \xff")},
       {{"k", true, "1"}, {"k", true, "2"}, {"ctl\x01", true, "bad \xef\xbf\xbd"}}},
  };
  for (const auto& c : cases) {
    JsonFixture f;
    f.logger.Write({c.level, c.message, c.fields, std::source_location::current()});
    ASSERT_EQ(f.sink->Records().size(), 1u);
    std::string line = f.sink->Records()[0];
    ASSERT_TRUE(line.ends_with("}\n")) << line;
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line: " << line;
    const auto members = FlatJsonReader(line, /*spaced=*/false).ReadObject();
    ASSERT_TRUE(members) << line;
    ASSERT_EQ(members->size(), 3 + c.expected_fields.size()) << line;
    EXPECT_EQ((*members)[0].key, "level");
    EXPECT_EQ((*members)[0].value, c.level == Level::kError ? "error" : "info");
    EXPECT_EQ((*members)[1].key, "ts");
    EXPECT_FALSE((*members)[1].is_string);
    EXPECT_EQ((*members)[1].value, "1647249630.123456");
    EXPECT_EQ((*members)[2].key, "msg");
    EXPECT_EQ((*members)[2].value, c.message);
    for (size_t i = 0; i < c.expected_fields.size(); ++i) {
      const JsonMember& got = (*members)[3 + i];
      EXPECT_EQ(got.key, c.expected_fields[i].key) << line;
      EXPECT_EQ(got.is_string, c.expected_fields[i].is_string) << line;
      EXPECT_EQ(got.value, c.expected_fields[i].value) << line;
    }
    for (const char* key : {"caller", "stacktrace", "logger"}) {
      EXPECT_EQ(line.find(std::string("\"") + key + "\""), std::string::npos) << line;
    }
  }
}

TEST(JsonLoggerTest, WindowsPathHasDoubledBackslashes) {
  JsonFixture f;
  f.logger.Info("removed", {Str("path", R"(C:\games\old.pak)")});
  EXPECT_NE(f.sink->Records().at(0).find(R"("path":"C:\\games\\old.pak")"), std::string::npos);
}

TEST(JsonLoggerTest, KeepsRecordsAtOrAboveTheMinimumLevel) {
  JsonFixture f(Level::kError);
  f.logger.Info("dropped");
  f.logger.Error("kept");
  ASSERT_EQ(f.sink->Records().size(), 1u);
  EXPECT_NE(f.sink->Records()[0].find(R"("msg":"kept")"), std::string::npos);

  JsonFixture info(Level::kInfo);
  info.logger.Write({Level::kDebug, "debug dropped", {}, std::source_location::current()});
  EXPECT_TRUE(info.sink->Records().empty());
}

TEST(JsonLoggerTest, FailedWriteReportsOneLineWithTheRecordTime) {
  JsonFixture f;
  f.sink->failure = Error{ErrorCode::kIo, "can't open new logfile: open x: no space", 0};
  f.logger.Info("lost", {Str("k", "v")});
  f.logger.Error("lost too");
  const auto failures = f.failures->Records();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0],
            "2022-03-14T09:20:30.123456Z log write error: can't open new logfile: open x: no "
            "space\n");
}

}  // namespace
}  // namespace tf::log
