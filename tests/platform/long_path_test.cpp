// Folders nested deeper than the 260 characters Windows' plain paths allow
// still work: their names go to the OS with the long-path prefix.
#include <gtest/gtest.h>

#include <string>

#include "platform/atomic_file.h"
#include "platform/dir_walker.h"
#include "platform/fs.h"
#include "test_support.h"

namespace tf::platform {
namespace {

TEST(LongPaths, FilesPastTheOldPathLimitAreMadeReadWalkedAndRemoved) {
  tf::testing::TempDir dir;
  std::string relative;
  // Each round adds 40 letters and a slash, so eight give 328 characters; the next line drops the
  // last slash, and the temporary folder's own path takes the total past 330.
  for (int i = 0; i < 8; ++i) relative += std::string(40, static_cast<char>('a' + i)) + "/";
  const std::string deep = dir / relative.substr(0, relative.size() - 1);
  ASSERT_GT(deep.size(), 330u);
  ASSERT_TRUE(CreateDirectories(deep, 0777));
  // The walker's path is compared with this one as a plain string, so the separators have to match
  // too.
  const std::string file = deep + tf::testing::NativePath("/list.nfo");

  auto writer = AtomicFileWriter::Create(file);
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(writer->Write("content"));
  ASSERT_TRUE(writer->Commit());
  auto status = Stat(file);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->type, FileType::kRegular);
  EXPECT_EQ(status->size, 7);
  auto content = ReadSmallFile(file, 100);
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(*content, "content");

  // Stays empty if the walk never gets down to the file, which makes the comparison below fail.
  std::string walked;
  WalkDirectory(dir.path(), [&](const DirEntry& entry) {
    if (entry.name == "list.nfo") walked = entry.path;
    return true;
  });
  EXPECT_EQ(walked, file);

  // Source and destination are both past the limit, so each name has to work in its long form.
  ASSERT_TRUE(Rename(file, file + ".old"));
  EXPECT_TRUE(Remove(file + ".old"));
  EXPECT_FALSE(Stat(file + ".old"));
}

}  // namespace
}  // namespace tf::platform
