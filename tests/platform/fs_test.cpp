/*
 * Exercises the file system helpers and the atomic file writer against real files in a fresh
 * TempDir per test. The helper tests pin down which failures count as "not found" and what Remove
 * and CreateDirectories refuse. The writer tests follow one path: Create, optional Write, then
 * Commit, or destruction without it. Until Commit the target must read as before; afterwards its
 * content and mode are checked through ReadFile and ModeOf.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "common_test_names.h"
#include "platform/atomic_file.h"
#include "test_support.h"

namespace tf::platform {
namespace {

using namespace tf::testing::common;

// Follows links, since it uses stat. The mask drops the file type and keeps the permission, set-id
// and sticky bits: 0100640 gives 0640.
uint32_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FsTest, AbsenceIsNotFoundAlsoBelowAFile) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  // On POSIX the last path fails with ENOTDIR, not ENOENT, because an element on the way is a
  // file; both must count as absence.
  for (const std::string& path : {dir / "missing", dir / "missing/below", dir / "file/below"}) {
    auto status = Stat(path);
    ASSERT_FALSE(status) << path;
    EXPECT_TRUE(status.error().IsNotFound()) << path << ": " << status.error().message;
  }
  // 300 bytes exceed the usual limit of 255 for one name. That failure says nothing about absence,
  // so it must stay distinct from "not found".
  auto too_long = Stat(dir / std::string(300, 'n'));
  ASSERT_FALSE(too_long);
  if (testing::UnderWine()) {
    std::printf("wine reports a name too long for the file system as missing; not checked\n");
  } else {
    EXPECT_FALSE(too_long.error().IsNotFound());
  }
}

TEST(FsTest, RemoveTakesReadOnlyFilesAndEmptyDirectoriesOnly) {
  TempDir dir;
  WriteFile(dir / "ro", "x");
  ::chmod((dir / "ro").c_str(), 0444);
  // POSIX asks for write permission on the directory, not on the file, so mode 0444 must not stop
  // the removal.
  EXPECT_TRUE(Remove(dir / "ro"));
  EXPECT_FALSE(Exists(dir / "ro"));

  ASSERT_TRUE(CreateDirectories(dir / "a/b", 0770));
  EXPECT_FALSE(Remove(dir / "a"));  // not empty
  EXPECT_TRUE(Remove(dir / "a/b"));
  EXPECT_TRUE(Remove(dir / "a"));
  EXPECT_FALSE(Remove(dir / "a"));
}

TEST(FsTest, CreateDirectoriesFailsOnAFileInTheWay) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  // The path exists, but as a file: "already there" is a success for directories only, as the
  // repeated x/y/z call below shows.
  EXPECT_FALSE(CreateDirectories(dir / "file", 0777));
  EXPECT_FALSE(CreateDirectories(dir / "file/sub", 0777));
  EXPECT_TRUE(CreateDirectories(dir / "x/y/z", 0777));
  EXPECT_TRUE(CreateDirectories(dir / "x/y/z", 0777));
}

TEST(FsTest, ParentDirectory) {
  EXPECT_EQ(ParentDirectory("/a/b"), "/a");
  EXPECT_EQ(ParentDirectory("/a"), "/");
  EXPECT_EQ(ParentDirectory("a"), "");
  // The trailing slash does not count as a separator; cutting at the last slash alone would give
  // "a/b".
  EXPECT_EQ(ParentDirectory("a/b/"), "a");
}

// Windows keeps only a read-only attribute of the permission bits, which
// reads back as 0444 (else 0666).
#ifdef _WIN32
constexpr uint32_t kKeptMode = 0444;
#else
// Under the common umask 022 a new file would get 0644, so 0640 after a commit shows that the bits
// came from the replaced file.
constexpr uint32_t kKeptMode = 0640;
#endif

TEST(AtomicFileWriterTest, CommitReplacesAndKeepsPermissionBits) {
  TempDir dir;
  const std::string target = dir / "list";
  WriteFile(target, "old");
  ::chmod(target.c_str(), kKeptMode);
  auto writer = AtomicFileWriter::Create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write("new content"));
  EXPECT_EQ(ReadFile(target), "old");  // nobody sees a half-written file
  ASSERT_TRUE(writer->Commit());
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ModeOf(target) & 0777, kKeptMode);
  EXPECT_FALSE(Exists(writer->temp_path()));
}

TEST(AtomicFileWriterTest, NewFileGetsPlainCreateMode) {
  TempDir dir;
  const std::string target = dir / "fresh";
  auto writer = AtomicFileWriter::Create(target);
  ASSERT_TRUE(writer);
  // Committing without any Write is valid and still creates the target.
  ASSERT_TRUE(writer->Commit());
  // With umask 022 this is 0644. Nothing existed to copy a mode from, and the private mode of a
  // temporary file must not show through.
  EXPECT_EQ(ModeOf(target), 0666u & ~CurrentUmask());
}

TEST(AtomicFileWriterTest, AbandonLeavesTargetAndNoTemporary) {
  TempDir dir;
  const std::string target = dir / "list";
  WriteFile(target, "old");
  std::string temp;
  {
    // The writer goes out of scope without Commit, which abandons the write. The path is copied
    // out first because the writer is gone when it is checked.
    auto writer = AtomicFileWriter::Create(target);
    ASSERT_TRUE(writer);
    temp = writer->temp_path();
    ASSERT_TRUE(writer->Write("partial"));
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_FALSE(Exists(temp));
  // A missing parent directory is an error at Create, before any content is written.
  EXPECT_FALSE(AtomicFileWriter::Create(dir / "no/such/dir/list"));
}

#ifndef _WIN32  // Windows gives every file a name (see the stale temporaries)
TEST(AtomicFileWriterTest, UnfinishedWriteHasNoNameInTheDirectory) {
  // A process killed before Commit() must leave nothing behind.
  TempDir dir;
  const std::string target = dir / "list";
  WriteFile(target, "old");
  auto writer = AtomicFileWriter::Create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write("partial"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The iterator skips "." and "..", so the one entry is the target itself.
  EXPECT_EQ(entries, 1u);
}
#endif

TEST(AtomicFileWriterTest, ExplicitModeWinsOverTheReplacedFile) {
  TempDir dir;
  const std::string target = dir / "tool";
  WriteFile(target, "old");
#ifdef _WIN32
  ::chmod(target.c_str(), 0444);
  constexpr uint32_t kExplicit = 0666;  // writable wins over read-only
#else
  ::chmod(target.c_str(), 0600);
  // Differs from the 0600 of the old file, so the final mode tells which of the two won.
  constexpr uint32_t kExplicit = 0755;
#endif
  AtomicWriteOptions options;
  options.durable = false;
  options.mode = kExplicit;
  auto writer = AtomicFileWriter::Create(target, std::move(options));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write("new"));
  ASSERT_TRUE(writer->Commit());
  EXPECT_EQ(ModeOf(target) & 0777, kExplicit);
  EXPECT_EQ(ReadFile(target), "new");
}

}  // namespace
}  // namespace tf::platform
