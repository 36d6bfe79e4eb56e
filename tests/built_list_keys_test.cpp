// Which keys `bld` and `rep` put into the lists they write: the patterns
// of -x leave keys out, and keys no client can fetch are kept but named.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/listfile/list_file.h"
#include "log_test_support.h"
#include "test_support.h"
#include "tool_run.h"

namespace tf {
namespace {

using testing::Lines;
using testing::RunTool;
using testing::TempDir;
using testing::ToolRun;

using Keys = std::set<std::string>;

const Keys kTree = {"app.exe",          "app.pdb",     "bin/x64/lib.pdb", "logs/2024/run.log",
                    "logs/top.log",     "src/a.c",     "src/b.h",         "build.log",
                    "sub/build.log",    "data1.bin",   "dataX.bin",       "Upper.PDB"};

Keys KeysOf(const std::string& list_path) {
  const auto list = LoadList(list_path);
  EXPECT_TRUE(list) << list_path;
  Keys keys;
  if (list) {
    for (const auto& [key, entry] : *list) keys.emplace(key);
  }
  return keys;
}

Keys Without(Keys keys, const Keys& gone) {
  for (const auto& key : gone) keys.erase(key);
  return keys;
}

class ExcludeTest : public ::testing::Test {
 protected:
  ExcludeTest() {
    for (const auto& key : kTree) testing::WriteFile(dir_ / ("folder/" + key), key);
  }
  TempDir dir_;
};

struct ExcludeCase {
  const char* patterns;
  Keys left_out;
  bool leaves_out_new_pdb = false;  // new/extra.pdb, which no list has
};

const ExcludeCase kCases[] = {
    {"*.pdb", {"app.pdb", "bin/x64/lib.pdb"}, true},  // any depth; Upper.PDB stays
    {"logs/**", {"logs/2024/run.log", "logs/top.log"}},
    {"**/*.log", {"logs/2024/run.log", "logs/top.log", "build.log", "sub/build.log"}},
    {"build.log", {"build.log", "sub/build.log"}},
    {"/build.log", {"build.log"}},
    {"src/?.c|*.pdb", {"src/a.c", "app.pdb", "bin/x64/lib.pdb"}, true},
    {"data[0-9].bin", {"data1.bin"}},
    {"bin/*.pdb", {}},  // "*" stays within one element
    {"", {}},
};

TEST_F(ExcludeTest, BldLeavesOutTheMatchingKeys) {
  for (const ExcludeCase& c : kCases) {
    const ToolRun run =
        RunTool({"-c", "bld", "-f", "folder", "-o", "out.nfo", "-x", c.patterns}, dir_.path());
    ASSERT_EQ(run.status, 0) << c.patterns << run.err;
    const Keys expected = Without(kTree, c.left_out);
    EXPECT_EQ(KeysOf(dir_ / "out.nfo"), expected) << c.patterns;
    EXPECT_EQ(run.out, "build checksum list with " + std::to_string(expected.size()) +
                           " entries for folder\n");
  }
}

TEST_F(ExcludeTest, RepLeavesThemOutAndDoesNotCallThemUnknown) {
  ASSERT_EQ(RunTool({"-c", "bld", "-f", "folder", "-o", "all.nfo"}, dir_.path()).status, 0);
  testing::WriteFile(dir_ / "folder/new/extra.pdb", "x");
  testing::WriteFile(dir_ / "folder/new/extra.txt", "x");
  for (const ExcludeCase& c : kCases) {
    const ToolRun run = RunTool(
        {"-c", "rep", "-f", "folder", "-a", "all.nfo", "-o", "out.nfo", "-x", c.patterns},
        dir_.path());
    ASSERT_EQ(run.status, 0) << c.patterns << run.err;
    const Keys expected = Without(kTree, c.left_out);
    EXPECT_EQ(KeysOf(dir_ / "out.nfo"), expected) << c.patterns;
    std::vector<std::string> unknown;
    for (const std::string& line : Lines(run.out)) {
      if (line.starts_with("->")) unknown.push_back(line);
    }
    std::vector<std::string> want = {"->" + testing::NativePath("folder/new/extra.txt")};
    if (!c.leaves_out_new_pdb) want.push_back("->" + testing::NativePath("folder/new/extra.pdb"));
    std::ranges::sort(unknown);
    std::ranges::sort(want);
    EXPECT_EQ(unknown, want) << c.patterns;
  }
}

TEST_F(ExcludeTest, MalformedPatternIsAnInvalidValue) {
  const std::string line =
      "invalid argument \"*.pdb|[oops\" for \"-x, --exclude\" flag: \"[\" without \"]\" in "
      "pattern \"[oops\"";
  const ToolRun run =
      RunTool({"-c", "bld", "-f", "folder", "-o", "out.nfo", "-x", "*.pdb|[oops"}, dir_.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, line + "\n");
  EXPECT_TRUE(run.err.starts_with(line + "\nUsage of ")) << run.err;
  EXPECT_FALSE(testing::Exists(dir_ / "out.nfo"));
}

// The "key cannot be fetched" records of a run (-J), as key -> reason.
std::map<std::string, std::string> UnfetchableWarnings(const std::string& err) {
  std::map<std::string, std::string> found;
  for (const std::string& line : Lines(err)) {
    const auto members = log::testing::FlatJsonReader(line, false).ReadObject();
    EXPECT_TRUE(members) << line;
    if (!members || (*members)[2].value != "key cannot be fetched") continue;
    EXPECT_EQ((*members)[0].value, "warn");
    EXPECT_EQ(members->size(), 5u) << line;
    EXPECT_EQ((*members)[3].key, "key");
    EXPECT_EQ((*members)[4].key, "reason");
    found[(*members)[3].value] = (*members)[4].value;
  }
  return found;
}

TEST(UnfetchableKeys, BldAndRepNameThemAndKeepThem) {
  TempDir dir;
  std::vector<std::string> bad = {"hash#tag.txt", "percent%20name.txt", "sub/100%.txt"};
#ifndef _WIN32  // names Windows itself refuses can only be made elsewhere
  bad.insert(bad.end(), {"q?mark.txt", "tab\tname.txt", "dir/aux.txt", "lt<gt>.txt"});
#endif
  Keys all = {"ok.txt", "sub/fine name.txt"};
  for (const auto& key : bad) all.insert(key);
  for (const auto& key : all) testing::WriteFile(dir / ("folder/" + key), "x");

  const ToolRun built = RunTool({"-c", "bld", "-f", "folder", "-o", "out.nfo", "-J"}, dir.path());
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out, "build checksum list with " + std::to_string(all.size()) +
                           " entries for folder\n");
  EXPECT_EQ(KeysOf(dir / "out.nfo"), all) << "kept in the list";
  const auto warned = UnfetchableWarnings(built.err);
  EXPECT_EQ(warned.size(), bad.size()) << built.err;
  for (const auto& key : bad) EXPECT_FALSE(warned.at(key).empty()) << key;
  EXPECT_EQ(warned.count("ok.txt") + warned.count("sub/fine name.txt"), 0u);

  const ToolRun repaired =
      RunTool({"-c", "rep", "-f", "folder", "-a", "out.nfo", "-o", "rep.nfo", "-J"}, dir.path());
  ASSERT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_EQ(repaired.out, "repair done, hashed " + std::to_string(all.size()) + " files\n");
  EXPECT_EQ(UnfetchableWarnings(repaired.err), warned);
  EXPECT_EQ(KeysOf(dir / "rep.nfo"), all);
}

}  // namespace
}  // namespace tf
