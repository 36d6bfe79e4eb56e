#include "logging_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "log_test_support.h"
#include "log/silent_logger.h"
#include "test_support.h"

namespace tf {
namespace {

using log::testing::CapturedFd;
using log::testing::FlatJsonReader;
using log::testing::Lines;

/// Runs the test body in a fresh working directory and leaves the
/// process-wide loggers silent afterwards.
class LoggingSetupTest : public ::testing::Test {
 protected:
  LoggingSetupTest() : old_dir_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~LoggingSetupTest() override {
    auto silent = std::make_shared<log::SilentLogger>();
    log::SetLoggers(silent, silent);
    std::filesystem::current_path(old_dir_);
  }
  testing::TempDir dir_;
  std::filesystem::path old_dir_;
};

struct Outputs {
  std::string out;
  std::string err;
};

/// Sets up logging for `settings` and logs an Info and an Error record
/// through both references, catching what reaches stdout and stderr.
Outputs LogThroughBoth(const Settings& settings) {
  CapturedFd out(1);
  CapturedFd err(2);
  initializeLogging(settings);
  log::AppLog().Info("from the front end", {log::Str("to", "checksums.nfo")});
  log::InternalLog().Error("from internal", {log::Int("count", 3)});
  std::string err_text = err.Text();
  return {out.Text(), err_text};
}

TEST_F(LoggingSetupTest, CommandLineRunsLogToTheConsole) {
  for (const bool logging : {false, true}) {
    Settings settings;
    settings.logging = logging;  // --logging alone changes nothing
    const Outputs outputs = LogThroughBoth(settings);
    EXPECT_EQ(outputs.out, "");
    const auto lines = Lines(outputs.err);
    ASSERT_GE(lines.size(), 3u) << outputs.err;
    EXPECT_NE(lines[0].find("\tINFO\t"), std::string::npos) << outputs.err;
    EXPECT_TRUE(lines[0].ends_with("\tfrom the front end\t{\"to\": \"checksums.nfo\"}"));
    EXPECT_NE(lines[1].find("\tERROR\t"), std::string::npos) << outputs.err;
    EXPECT_TRUE(lines[2].find("LoggingSetupTest") != std::string::npos ||
                lines[2].find("LogThroughBoth") != std::string::npos)
        << "stack starts at the caller: " << outputs.err;
    EXPECT_FALSE(testing::Exists("tallyforge.log"));
  }
}

TEST_F(LoggingSetupTest, InteractiveWithoutLoggingIsSilent) {
  Settings settings;
  settings.interactive = true;
  const Outputs outputs = LogThroughBoth(settings);
  EXPECT_EQ(outputs.out, "");
  EXPECT_EQ(outputs.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(LoggingSetupTest, InteractiveWithLoggingWritesJsonLinesToTheLogFile) {
  Settings settings;
  settings.interactive = true;
  settings.logging = true;
  initializeLogging(settings);
  EXPECT_FALSE(testing::Exists("tallyforge.log")) << "opened at the first record";
  const Outputs outputs = LogThroughBoth(settings);
  EXPECT_EQ(outputs.out, "");
  EXPECT_EQ(outputs.err, "");
  const auto lines = Lines(testing::ReadFile("tallyforge.log"));
  ASSERT_EQ(lines.size(), 2u);
  const auto info = FlatJsonReader(lines[0], false).ReadObject();
  ASSERT_TRUE(info) << lines[0];
  ASSERT_EQ(info->size(), 4u);
  EXPECT_EQ((*info)[0].value, "info");
  EXPECT_EQ((*info)[1].key, "ts");
  EXPECT_EQ((*info)[2].value, "from the front end");
  EXPECT_EQ((*info)[3].key, "to");
  EXPECT_TRUE(lines[1].starts_with(R"({"level":"error","ts":)")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(R"(,"msg":"from internal","count":3})")) << lines[1];
}

TEST_F(LoggingSetupTest, FileLoggerDropsRecordsBelowItsLevel) {
  auto logger = initializeLogger("custom.log", log::Level::kError);
  logger->Info("dropped");
  EXPECT_FALSE(testing::Exists("custom.log"));
  logger->Error("kept");
  const auto lines = Lines(testing::ReadFile("custom.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"level":"error",)")) << lines[0];
}

}  // namespace
}  // namespace tf
