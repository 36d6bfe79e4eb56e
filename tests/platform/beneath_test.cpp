// POSIX: links, pipes and both lookup routes (openat2 and element by
// element). Windows checks reparse points on the way by path; its leg
// builds without this file's POSIX-only calls.
#include "platform/beneath.h"

#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "common_test_names.h"
#include "test_support.h"

namespace tf::platform {
namespace {

using namespace tf::testing::common;

// A folder with links that lead out of it, special files, and an outside
// folder that must never be touched. Runs once with openat2 and once
// element by element.
class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    SetOpenat2Enabled(GetParam());
    WriteFile(folder + "/real/f.txt", "inside");
    WriteFile(outside + "/secret.txt", "secret");
    ASSERT_EQ(::symlink("../outside", (folder + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside", (folder + "/real/deeper").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/secret.txt", (folder + "/flink").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (folder + "/zero").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("folder", (dir / "current").c_str()), 0);
  }
  void TearDown() override { SetOpenat2Enabled(true); }

  BeneathRoot Root(const std::string& path) {
    auto root = BeneathRoot::Open(path, false, 0);
    EXPECT_TRUE(root) << root.error().message;
    return *root;
  }

  TempDir dir;
  const std::string folder = dir / "folder";
  const std::string outside = dir / "outside";
};

TEST_P(BeneathTest, EntriesBelowALinkAreRefused) {
  const BeneathRoot root = Root(folder);
  struct Case {
    const char* relative;
    bool create;
    std::optional<ErrorCode> error;  // none: reached
  };
  const Case cases[] = {
      {"real/f.txt", false, std::nullopt},
      {"top.txt", false, std::nullopt},
      {"link/secret.txt", false, ErrorCode::kRefused},
      {"link/new/x.txt", true, ErrorCode::kRefused},
      {"real/deeper/secret.txt", false, ErrorCode::kRefused},
      {"real/deeper/made/x.txt", true, ErrorCode::kRefused},
      {"missing/x.txt", false, ErrorCode::kNotFound},
      {"made/a/b/x.txt", true, std::nullopt},
  };
  for (const Case& c : cases) {
    auto entry = root.Entry(c.relative, c.create, 0755);
    EXPECT_EQ(entry.has_value(), !c.error) << c.relative;
    if (!entry && c.error) {
      EXPECT_EQ(entry.error().code, *c.error) << entry.error().message;
    }
    if (entry) {
      EXPECT_EQ(entry->path(), folder + "/" + c.relative);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/made/a/b"));
  EXPECT_FALSE(Exists(outside + "/new"));
  EXPECT_FALSE(Exists(outside + "/made"));
}

TEST_P(BeneathTest, TheFolderItselfMayBeALink) {
  const BeneathRoot root = Root(dir / "current");
  auto entry = root.Entry("real/f.txt", false, 0);
  ASSERT_TRUE(entry) << entry.error().message;
  auto status = StatEntry(*entry, true);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->size, 6);
}

// Hashing reads regular files only: no link (on the way or at the file),
// no pipe (whose open would block), no device (which never ends).
TEST_P(BeneathTest, OnlyRegularFilesOpenForReading) {
  const BeneathRoot root = Root(folder);
  struct Case {
    const char* relative;
    std::optional<ErrorCode> error;
  };
  const Case cases[] = {
      {"real/f.txt", std::nullopt},
      {"flink", ErrorCode::kRefused},
      {"link/secret.txt", ErrorCode::kRefused},
      {"real/deeper/secret.txt", ErrorCode::kRefused},
      {"zero", ErrorCode::kRefused},
      {"fifo", ErrorCode::kInvalidArgument},
      {"real", ErrorCode::kInvalidArgument},
      {"missing.txt", ErrorCode::kNotFound},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.relative;
    auto opened = OpenRegularFileBeneath(root, c.relative, path);
    EXPECT_EQ(opened.has_value(), !c.error) << c.relative;
    if (opened) {
      CloseFile(*opened);
    }
    if (!opened && c.error) {
      EXPECT_EQ(opened.error().code, *c.error) << c.relative << ": " << opened.error().message;
      EXPECT_TRUE(opened.error().message.find(folder + "/") != std::string::npos)
          << opened.error().message;
    }
  }
  for (const char* name : {"fifo", "zero", "flink"}) {
    EXPECT_FALSE(OpenRegularFile(folder + "/" + name)) << name;
  }
}

// A link at the entry itself is removed or renamed as a link: its target
// stays as it was.
TEST_P(BeneathTest, LinksAtTheEntryAreHandledThemselves) {
  const BeneathRoot root = Root(folder);
  auto link = root.Entry("flink", false, 0);
  ASSERT_TRUE(link);
  auto linked = StatEntry(*link, false);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->type, FileType::kSymlink);
  auto moved_to = root.Entry("real/moved", false, 0);
  ASSERT_TRUE(moved_to);
  ASSERT_TRUE(RenameEntry(*link, *moved_to));
  ASSERT_TRUE(RemoveEntry(*moved_to));
  EXPECT_FALSE(Exists(folder + "/real/moved"));
  EXPECT_EQ(ReadFile(outside + "/secret.txt"), "secret");
}

INSTANTIATE_TEST_SUITE_P(Routes, BeneathTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openat2" : "ElementByElement"; });

}  // namespace
}  // namespace tf::platform

#endif  // _WIN32
