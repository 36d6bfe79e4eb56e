#include "internal/digest/file_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace tf {
namespace {

using tf::testing::TempDir;
using tf::testing::WriteFile;

// Reference digest of a whole buffer in one call, lower-case hex.
std::string OneShotMd5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

TEST(FastFileMD5Test, KnownDigests) {
  TempDir dir;
  const struct {
    std::string content;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "f", c.content);
    auto md5 = FastFileMD5(dir / "f");
    ASSERT_TRUE(md5) << md5.error().message;
    EXPECT_EQ(*md5, c.md5) << c.content.size();
    EXPECT_EQ(FileSize(dir / "f"), static_cast<int64_t>(c.content.size()));
  }
}

TEST(FastFileMD5Test, SizesAroundThePieceBoundary) {
  TempDir dir;
  for (size_t size : {1u, 32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 98304u, 3u * 32768u + 17u}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    WriteFile(dir / "f", content);
    auto md5 = FastFileMD5(dir / "f");
    ASSERT_TRUE(md5) << md5.error().message;
    EXPECT_EQ(*md5, OneShotMd5(content)) << size;
    const std::string path = dir / "f";
    EXPECT_EQ(HashFileAndSize(ProbeTarget{path}),
              (HashedFile{OneShotMd5(content), static_cast<int64_t>(size)}));
  }
}

// Only regular files are hashed: a pipe would block the open or read
// forever, a device (like /dev/zero) never ends, and a link may lead
// anywhere. Each fails at once as a file that can't be hashed.
TEST(FastFileMD5Test, OnlyRegularFilesAreHashed) {
  TempDir dir;
  WriteFile(dir / "target", "abc");
  struct Case {
    const char* name;
    const char* message;
  };
  std::vector<Case> cases = {{"", "not a regular file"}};  // the directory itself
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  cases.insert(cases.end(), {{"pipe", "not a regular file"}, {"zero", "a link"}});
#endif
  if (testing::MakeSymlink(dir / "target", dir / "link")) {
    cases.push_back({"link", "a link"});
  } else {
    std::printf("links are not tested: this system makes none\n");
  }
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    const auto hashed = HashFileAndSize(ProbeTarget{path});
    ASSERT_FALSE(hashed) << c.name;
    EXPECT_NE(hashed.error().message.find(c.message), std::string::npos) << hashed.error().message;
  }
  EXPECT_TRUE(HashFileAndSize(ProbeTarget{dir / "target"}));
}

// A file whose pages are not in memory is read whole and in order (the
// open is non-blocking, which must not cut reads of cold pages short).
TEST(FastFileMD5Test, FilesNotInMemoryAreReadWhole) {
  TempDir dir;
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  const std::string path = dir / "cold";
  WriteFile(path, content);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
#ifndef _WIN32  // Windows has no call to drop a file's cached pages
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
  ::close(fd);
  EXPECT_EQ(HashFileAndSize(ProbeTarget{path}),
            (HashedFile{OneShotMd5(content), static_cast<int64_t>(content.size())}));
}

#ifdef __linux__
// A file whose size says nothing of its content (the kernel's own files
// report 0) is read until a read hears the end, not stopped at the size
// its open found.
TEST(FastFileMD5Test, FilesLargerThanTheirReportedSizeAreReadWhole) {
  const std::string path = "/proc/self/mountinfo";
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string content;
  char piece[4096];
  for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) content.append(piece, static_cast<size_t>(n));
  ::close(fd);
  ASSERT_FALSE(content.empty());
  const auto hashed = HashFileAndSize(ProbeTarget{path});
  ASSERT_TRUE(hashed) << hashed.error().message;
  EXPECT_EQ(hashed->size, static_cast<int64_t>(content.size()));
  EXPECT_EQ(hashed->hash, OneShotMd5(content));
}
#endif

TEST(FastFileMD5Test, MissingFileGivesTheOpenError) {
  TempDir dir;
  auto md5 = FastFileMD5(dir / "missing");
  ASSERT_FALSE(md5);
  EXPECT_TRUE(md5.error().IsNotFound());
  EXPECT_NE(md5.error().message.find("open"), std::string::npos) << md5.error().message;
  EXPECT_EQ(FileSize(dir / "missing"), 0);
}

TEST(FileSizeTest, FollowsSymbolicLinks) {
  TempDir dir;
  WriteFile(dir / "target", "12345");
  TF_SYMLINK_OR_SKIP(dir / "target", dir / "link");
  TF_SYMLINK_OR_SKIP(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(FileSize(dir / "link"), 5);
  EXPECT_EQ(FileSize(dir / "dangling"), 0);
}

TEST(ProbeFolderTest, RelativeTargetsReachTheSameFile) {
  TempDir dir;
  WriteFile(dir / "root/sub/f.txt", "abc");
  const std::string path = dir / "root/sub/f.txt";
  const ProbeFolder folder(dir / "root");
  ASSERT_NE(folder.root(), nullptr);
#ifndef _WIN32  // Windows reaches files below the folder by checked paths
  ASSERT_GE(folder.handle(), 0);
#endif
  const ProbeTarget file{path, &folder, "sub/f.txt"};
  EXPECT_EQ(HashFileAndSize(file), (HashedFile{"900150983cd24fb0d6963f7d28e17f72", 3}));

  // Failures name the full path, like the path-only probes.
  const std::string missing = dir / "root/sub/none.txt";
  auto md5 = FastFileMD5(ProbeTarget{missing, &folder, "sub/none.txt"});
  ASSERT_FALSE(md5);
  EXPECT_EQ(md5.error().message, FastFileMD5(missing).error().message);
}

TEST(ProbeFolderTest, AFolderThatCannotBeOpenedFallsBackToFullPaths) {
  TempDir dir;
  WriteFile(dir / "f.txt", "abc");
  const ProbeFolder folder(dir / "missing");
  EXPECT_EQ(folder.handle(), -1);
  const std::string path = dir / "f.txt";
  EXPECT_EQ(HashFileAndSize(ProbeTarget{path, &folder, "ignored"}),
            (HashedFile{"900150983cd24fb0d6963f7d28e17f72", 3}));
}

}  // namespace
}  // namespace tf
