#include "log/console_logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>

#include "log_test_support.h"

namespace tf::log {
namespace {

using testing::ExampleTime;
using testing::FixedClock;
using testing::Lines;
using testing::MemorySink;
using testing::ScopedTimeZone;

struct ConsoleFixture {
  explicit ConsoleFixture(NowFunction now = FixedClock(ExampleTime()))
      : logger(LoggerOutput{sink, failures, std::move(now)}) {}
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  std::shared_ptr<MemorySink> failures = std::make_shared<MemorySink>();
  ConsoleLogger logger;
};

TEST(ConsoleLoggerTest, InfoRecordIsOneLineOfFiveColumns) {
  ScopedTimeZone zone(testing::kCentralEuropeanZone);
  ConsoleFixture f;
  const int line = __LINE__ + 1;
  f.logger.Info("system check", {Int("cpu-cores", 4), Int("spawning threads", 8)});
  ASSERT_EQ(f.sink->Records().size(), 1u);
  EXPECT_EQ(f.sink->Records()[0],
            "2022-03-14T10:20:30.123+0100\tINFO\tlog/console_logger_test.cpp:" +
                std::to_string(line) + "\tsystem check\t{\"cpu-cores\": 4, \"spawning threads\": 8}\n");
}

TEST(ConsoleLoggerTest, ColumnsForEachFieldMix) {
  struct Case {
    std::vector<Field> fields;
    std::string fields_column;  // "" when the column is left out
  };
  const Case cases[] = {
      {{}, ""},
      {{Err(std::optional<Error>())}, ""},
      {{Str("path", R"(C:\games\a "b".pak)")}, R"({"path": "C:\\games\\a \"b\".pak"})"},
      {{Str("file", "x"), Err(std::optional<Error>()), Bool("dry", true)},
       R"({"file": "x", "dry": true})"},
      {{Float("ratio", 0.25), Float("rate", std::nan("")), Int("n", -3)},
       R"({"ratio": 0.25, "rate": "NaN", "n": -3})"},
      {{Err(Error{ErrorCode::kIo, "read a:\tbad", 0})}, R"({"error": "read a:\tbad"})"},
      {{Url("url", "https://user:secret@example.org/list.nfo")},
       R"({"url": "https://xxxxx@example.org/list.nfo"})"},
  };
  const std::regex layout(
      R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4}))\tINFO\tlog/console_logger_test\.cpp:\d+\tmsg with "quotes"\\ \t?(.*)\n)");
  for (const auto& c : cases) {
    ConsoleFixture f([] { return std::chrono::system_clock::now(); });
    f.logger.Write({Level::kInfo, "msg with \"quotes\"\\ ", c.fields, std::source_location::current()});
    ASSERT_EQ(f.sink->Records().size(), 1u);
    const std::string record = f.sink->Records()[0];
    std::smatch match;
    ASSERT_TRUE(std::regex_match(record, match, layout)) << record;
    EXPECT_EQ(match[3].str(), c.fields_column) << record;
    EXPECT_EQ(record.find("\t\n"), std::string::npos) << "no empty fields column: " << record;
  }
}

void LogAnErrorFromHelper(Logger& logger, int& line) {
  line = __LINE__ + 1;
  logger.Error("helper failed", {Str("file", "a.pak")});
}

TEST(ConsoleLoggerTest, ErrorRecordIsFollowedByTheCallersStack) {
  ScopedTimeZone zone("UTC0");
  ConsoleFixture f;
  int helper_line = 0;
  const int line = __LINE__ + 1;
  LogAnErrorFromHelper(f.logger, helper_line);
  ASSERT_EQ(f.sink->Records().size(), 1u);
  const std::string record = f.sink->Records()[0];
  const auto lines = Lines(record);
  ASSERT_GE(lines.size(), 5u) << record;
  EXPECT_EQ(lines[0], "2022-03-14T09:20:30.123Z\tERROR\tlog/console_logger_test.cpp:" +
                          std::to_string(helper_line) + "\thelper failed\t{\"file\": \"a.pak\"}");
  // Innermost first: the function that logged, not the logger itself...
  EXPECT_NE(lines[1].find("LogAnErrorFromHelper"), std::string::npos) << record;
  EXPECT_TRUE(lines[2].starts_with("\t")) << record;
  EXPECT_TRUE(lines[2].ends_with("tests/log/console_logger_test.cpp:" +
                                 std::to_string(helper_line)))
      << record;
  // ...then its caller, this test.
  EXPECT_NE(lines[3].find("ErrorRecordIsFollowedByTheCallersStack_Test::TestBody"),
            std::string::npos)
      << record;
  EXPECT_TRUE(lines[4].ends_with("tests/log/console_logger_test.cpp:" + std::to_string(line)))
      << record;
  EXPECT_EQ(record.find("src/log/"), std::string::npos) << "logger frames left in: " << record;
  EXPECT_EQ(record.find("tf::log::ConsoleLogger"), std::string::npos) << record;
  EXPECT_TRUE(record.ends_with("\n") && !record.ends_with("\n\n")) << record;
}

TEST(ConsoleLoggerTest, FrameLinesAlternateNameAndTabbedLocation) {
  ConsoleFixture f;
  f.logger.Error("failed");
  const auto lines = Lines(f.sink->Records().at(0));
  ASSERT_GE(lines.size(), 3u);
  ASSERT_EQ(lines.size() % 2, 1u) << f.sink->Records()[0];
  for (size_t i = 1; i < lines.size(); i += 2) {
    EXPECT_FALSE(lines[i].empty());
    EXPECT_FALSE(lines[i].starts_with("\t")) << lines[i];
    EXPECT_TRUE(lines[i + 1].starts_with("\t")) << lines[i + 1];
  }
}

TEST(ConsoleLoggerTest, LowerLevelsCarryNoStack) {
  ConsoleFixture f;
  f.logger.Info("fine", {Int("n", 1)});
  f.logger.Write({Level::kDebug, "detail", {}, std::source_location::current()});
  f.logger.Warn("retrying", {Int("attempt", 2)});
  const auto records = f.sink->Records();
  ASSERT_EQ(records.size(), 3u);  // Debug is written too: the console takes every level
  EXPECT_EQ(Lines(records[0]).size(), 1u);
  EXPECT_NE(records[1].find("\tDEBUG\t"), std::string::npos);
  EXPECT_EQ(Lines(records[1]).size(), 1u);
  EXPECT_NE(records[2].find("\tWARN\t"), std::string::npos);
  EXPECT_EQ(Lines(records[2]).size(), 1u) << "retry notices are many: no stack";
}

TEST(ConsoleLoggerTest, FailedWriteReportsOneLineAndGoesOn) {
  ConsoleFixture f;
  f.sink->failure = Error{ErrorCode::kIo, "write standard error: broken pipe", 0};
  f.logger.Info("lost");
  const auto failures = f.failures->Records();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0],
            "2022-03-14T09:20:30.123456Z log write error: write standard error: broken pipe\n");
  f.sink->failure.reset();
  f.logger.Info("kept");
  EXPECT_EQ(f.sink->Records().size(), 1u);
  EXPECT_EQ(f.failures->Records().size(), 1u);
}

TEST(ConsoleLoggerTest, WritesToStandardErrorOnly) {
  testing::CapturedFd out(1);
  testing::CapturedFd err(2);
  {
    ConsoleLogger logger;
    logger.Info("to stderr", {Str("k", "v")});
    logger.Error("also to stderr");
  }
  const std::string err_text = err.Text();
  EXPECT_EQ(out.Text(), "");
  const auto lines = Lines(err_text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\tINFO\t"), std::string::npos) << err_text;
  EXPECT_NE(lines[1].find("\tERROR\t"), std::string::npos) << err_text;
}

TEST(ConsoleLoggerTest, ConcurrentRecordsOnStandardErrorStayWhole) {
  constexpr int kThreads = 6;
  constexpr int kRecordsPerThread = 200;
  testing::CapturedFd err(2);
  {
    ConsoleLogger logger;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        const std::string text(static_cast<size_t>(100 + 300 * t), static_cast<char>('a' + t));
        for (int i = 0; i < kRecordsPerThread; ++i) {
          logger.Info("tick", {Int("thread", t), Str("text", text)});
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const std::string text = err.Text();
  const std::regex layout(R"re(\S+\tINFO\tlog/console_logger_test\.cpp:\d+\ttick\t\{"thread": (\d), "text": "([a-z]+)"\})re");
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecordsPerThread));
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, layout)) << line.substr(0, 200);
    const int t = std::stoi(match[1].str());
    EXPECT_EQ(match[2].str(), std::string(static_cast<size_t>(100 + 300 * t), static_cast<char>('a' + t)));
  }
}

TEST(TrimCallerPathTest, LastDirectoryAndFile) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/work/src/internal/tree/folder_scan.cpp", "tree/folder_scan.cpp"},
      {"src/main.cpp", "src/main.cpp"},
      {"main.cpp", "main.cpp"},
      {"/main.cpp", "/main.cpp"},
      {"/src/main.cpp", "src/main.cpp"},
      {"a/b/c.cpp", "b/c.cpp"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(TrimCallerPath(path), expected) << path;
  }
}

}  // namespace
}  // namespace tf::log
