// The console log of a command-line run as an operator or a CI job reads
// it: which records it writes, and in which form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/listfile/list_file.h"
#include "log_test_support.h"
#include "test_support.h"
#include "tool_run.h"

namespace tf {
namespace {

using log::testing::FlatJsonReader;
using log::testing::JsonMember;
using testing::Lines;
using testing::RunTool;
using testing::TempDir;
using testing::ToolRun;

constexpr const char* kAbc = "900150983cd24fb0d6963f7d28e17f72";

// A repair that logs at every level: Info ("system check", "fixed Hash"
// for a.txt, whose listed hash is stale), Warn (a key no client can fetch)
// and Error (a listed file that is gone).
class ConsoleLogTest : public ::testing::Test {
 protected:
  ConsoleLogTest() {
    testing::WriteFile(dir_ / "folder/a.txt", "abc");
    testing::WriteFile(dir_ / "folder/hash#tag.txt", "abc");
    EXPECT_TRUE(SaveList({{"a.txt", {"0cc175b9c0f1b6a831c399e269772661", 3}},
                          {"hash#tag.txt", {kAbc, 3}},
                          {"gone.txt", {kAbc, 3}}},
                         dir_ / "list.nfo"));
  }
  ToolRun Repair(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-c", "rep", "-f", "folder", "-a", "list.nfo",
                                     "-o", "out.nfo", "-n"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args, dir_.path());
  }
  TempDir dir_;
};

// Console records start with the local time; stack lines never do.
bool IsRecordLine(const std::string& line) {
  return line.size() > 24 && line.starts_with("20") && line[10] == 'T';
}

// The records' level columns in order.
std::vector<std::string> Levels(const std::string& err) {
  std::vector<std::string> levels;
  for (const std::string& line : Lines(err)) {
    if (!IsRecordLine(line)) continue;
    const size_t tab = line.find('\t');
    levels.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  return levels;
}

TEST_F(ConsoleLogTest, WarnRecordsCarryNoStackErrorRecordsDo) {
  const ToolRun run = Repair({});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.err);
  bool saw_warn = false;
  bool saw_error = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsRecordLine(lines[i])) continue;
    const bool more = i + 1 < lines.size();
    if (lines[i].find("\tWARN\t") != std::string::npos) {
      saw_warn = true;
      EXPECT_NE(lines[i].find("\tkey cannot be fetched\t{\"key\": \"hash#tag.txt\", "),
                std::string::npos)
          << lines[i];
      EXPECT_TRUE(!more || IsRecordLine(lines[i + 1])) << run.err;
    }
    if (lines[i].find("\tERROR\t") != std::string::npos) {
      saw_error = true;
      ASSERT_TRUE(more) << run.err;
      EXPECT_FALSE(IsRecordLine(lines[i + 1])) << "a stack follows: " << run.err;
    }
  }
  EXPECT_TRUE(saw_warn && saw_error) << run.err;
}

TEST_F(ConsoleLogTest, QuietWritesErrorRecordsOnly) {
  const ToolRun loud = Repair({});
  const auto levels = Levels(loud.err);
  EXPECT_NE(std::ranges::count(levels, "INFO"), 0) << loud.err;
  EXPECT_NE(std::ranges::count(levels, "ERROR"), 0) << loud.err;

  for (const std::string quiet : {"-q", "--quiet"}) {
    const ToolRun run = Repair({quiet});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, loud.out) << "standard output stays as it was";
    EXPECT_EQ(Levels(run.err), std::vector<std::string>{"ERROR"}) << run.err;
    EXPECT_NE(run.err.find("\tfailed to Hash\t"), std::string::npos) << run.err;
  }
}

// Each line one JSON object with the log file's members: level, ts, msg,
// then the fields in call order; Error records end with "stacktrace".
TEST_F(ConsoleLogTest, JsonLogWritesOneObjectPerLine) {
  const ToolRun run = Repair({"-J"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Repair({}).out);
  std::vector<std::vector<JsonMember>> records;
  for (const std::string& line : Lines(run.err)) {
    auto members = FlatJsonReader(line, false).ReadObject();
    ASSERT_TRUE(members) << "not a JSON line: " << line;
    ASSERT_GE(members->size(), 3u) << line;
    EXPECT_EQ((*members)[0].key, "level");
    EXPECT_EQ((*members)[1].key, "ts");
    EXPECT_FALSE((*members)[1].is_string);
    EXPECT_EQ((*members)[2].key, "msg");
    records.push_back(std::move(*members));
  }
  const auto find = [&](std::string_view msg) -> const std::vector<JsonMember>* {
    for (const auto& record : records) {
      if (record[2].value == msg) return &record;
    }
    return nullptr;
  };
  const auto* fixed = find("fixed Hash");
  ASSERT_NE(fixed, nullptr) << run.err;
  EXPECT_EQ((*fixed)[0].value, "info");
  ASSERT_EQ(fixed->size(), 5u);
  EXPECT_EQ((*fixed)[3].key, "file");
  EXPECT_EQ((*fixed)[3].value, testing::NativePath("folder/a.txt")) << "separators come back whole";
  EXPECT_EQ((*fixed)[4].key, "md5");
  EXPECT_EQ((*fixed)[4].value, kAbc);

  const auto* warn = find("key cannot be fetched");
  ASSERT_NE(warn, nullptr) << run.err;
  EXPECT_EQ((*warn)[0].value, "warn");
  ASSERT_EQ(warn->size(), 5u) << "no stack on a Warn record";
  EXPECT_EQ((*warn)[3].key, "key");
  EXPECT_EQ((*warn)[3].value, "hash#tag.txt");
  EXPECT_EQ((*warn)[4].key, "reason");

  const auto* error = find("failed to Hash");
  ASSERT_NE(error, nullptr) << run.err;
  EXPECT_EQ((*error)[0].value, "error");
  EXPECT_EQ(error->back().key, "stacktrace");
  EXPECT_TRUE(error->back().is_string);
  EXPECT_NE(error->back().value.find("\n\t"), std::string::npos) << "frames with locations";
  EXPECT_EQ((*error)[3].key, "file");
  EXPECT_EQ((*error)[4].key, "error");

  const ToolRun quiet = Repair({"-J", "-q"});
  ASSERT_EQ(Lines(quiet.err).size(), 1u) << quiet.err;
  EXPECT_TRUE(quiet.err.starts_with(R"({"level":"error",)")) << quiet.err;
}

TEST(ConsoleLogOptions, ChangeNothingInTheInteractiveMode) {
  TempDir dir;
  const ToolRun plain = RunTool({"-i", "-l"}, dir.path(), "quit\n");
  const std::string plain_log = testing::ReadFile(dir / "tallyforge.log");
  std::filesystem::remove(testing::FsPath(dir / "tallyforge.log"));
  const ToolRun run = RunTool({"-i", "-l", "-q", "-J"}, dir.path(), "quit\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, "");
  const std::string log = testing::ReadFile(dir / "tallyforge.log");
  EXPECT_NE(log.find(R"("msg":"stdin stat")"), std::string::npos) << "Info still logged";
  EXPECT_EQ(log.find("stacktrace"), std::string::npos);
  EXPECT_EQ(Lines(log).size(), Lines(plain_log).size());
}

}  // namespace
}  // namespace tf
