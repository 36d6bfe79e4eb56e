#include "internal/lists/key_collisions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tf {
namespace {

constexpr PathRules kWin = PathRules::kWindows;
constexpr PathRules kPosix = PathRules::kPosix;

FileList ListOf(std::initializer_list<std::string_view> keys) {
  FileList list;
  for (const std::string_view key : keys) list[key] = FileEntry{};
  return list;
}

// "key>other" for each collision, in order: short to read in a table.
std::vector<std::string> Collisions(const FileList& list, PathRules rules) {
  std::vector<std::string> out;
  for (const KeyCollision& c : FindKeyCollisions(list, rules)) out.push_back(c.key + ">" + c.other);
  return out;
}

struct CollisionCase {
  const char* what;
  std::initializer_list<std::string_view> keys;
  std::vector<std::string> windows;  // collisions under Windows rules
  std::vector<std::string> posix;    // and under POSIX rules
};

TEST(FindKeyCollisionsTest, Table) {
  const CollisionCase cases[] = {
      {"distinct names", {"a.txt", "b.txt", "sub/a.txt"}, {}, {}},
      {"case", {"data/a.txt", "Data/A.txt"}, {"data/a.txt>Data/A.txt"}, {}},
      {"first in byte order keeps it", {"b", "B", "\xC3\xA9", "\xC3\x89"},  // é É
       {"b>B", "\xC3\xA9>\xC3\x89"}, {}},
      {"three of one file", {"x", "X", "x/../X"}, {"x>X", "x/../X>X"}, {"x/../X>X"}},
      {"sigma", {"\xCF\x83.txt", "\xCE\xA3.txt"}, {"\xCF\x83.txt>\xCE\xA3.txt"}, {}},
      // Windows keeps these apart: their upper case maps back elsewhere.
      {"final sigma and sharp s", {"\xCF\x82", "\xCE\xA3", "\xC3\x9F", "SS"}, {}, {}},
      {"backslash is a separator on Windows", {"sub\\x", "sub/x"}, {"sub\\x>sub/x"}, {}},
      {"the same path spelled twice", {"a//b", "a/b", "./a/b"}, {"a//b>./a/b", "a/b>./a/b"},
       {"a//b>./a/b", "a/b>./a/b"}},
      {"a folder key through a file key", {"X", "x/y"}, {"x/y>X"}, {}},
      {"through a file, byte order aside", {"a/b", "A"}, {"a/b>A"}, {}},
      {"through a file, deeper", {"a/b", "a/b/c/d"}, {"a/b/c/d>a/b"}, {"a/b/c/d>a/b"}},
      {"a folder shared is no collision", {"a/b", "A/c"}, {}, {}},
      {"a prefix that is no element", {"ab", "a"}, {}, {}},
      // Left to fail on their own: the folder itself, climbing keys and
      // names no OS path holds.
      {"refused keys", {"", ".", "../x", "CON", "con"}, {}, {}},
  };
  for (const auto& c : cases) {
    const FileList list = ListOf(c.keys);
    EXPECT_EQ(Collisions(list, kWin), c.windows) << c.what;
    EXPECT_EQ(Collisions(list, kPosix), c.posix) << c.what;
  }
}

TEST(FileMatchNameTest, NamesTheFileAsWindowsMatchesIt) {
  EXPECT_EQ(FileMatchName("sub/./Data//a.txt", kWin), "SUB\\DATA\\A.TXT");
  EXPECT_EQ(FileMatchName("sub/./Data//a.txt", kPosix), "sub/Data/a.txt");
  EXPECT_EQ(FileMatchName("x/\xC3\xA9", kWin), "X\\\xC3\x89");
  EXPECT_EQ(FileMatchName("a/..", kWin), std::nullopt);
  EXPECT_EQ(FileMatchName("a\xff", kWin), std::nullopt);
  EXPECT_EQ(FileMatchName("a\xff", kPosix), "a\xff");
}

}  // namespace
}  // namespace tf
