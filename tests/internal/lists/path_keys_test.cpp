#include "internal/lists/path_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

namespace tf {
namespace {

constexpr PathRules kWin = PathRules::kWindows;
constexpr PathRules kPosix = PathRules::kPosix;

struct MapKeyCase {
  PathRules rules;
  const char* folder;
  const char* path;
  const char* key;
};

// The folder is cut off by byte count, without a comparison: "C:\data" is 7 bytes, so
// "D:\other\x.txt" loses "D:\othe" and gives "r/x.txt". Surplus backslashes at the folder's end
// must not count, or the 9 bytes of "C:\data\\" would leave "ub/a.txt". Backslashes become slashes
// under Windows rules only.
TEST(ToMapKeyTest, Table) {
  const MapKeyCase cases[] = {
      {kWin, "C:\\data", "C:\\data\\sub\\a.txt", "sub/a.txt"},
      {kWin, "C:\\data\\", "C:\\data\\sub\\a.txt", "sub/a.txt"},
      {kWin, "C:\\data\\\\", "C:\\data\\sub\\a.txt", "sub/a.txt"},
      {kWin, "C:\\data", "C:\\data", ""},
      {kWin, "C:\\data", "C:\\data/sub\\a.txt", "sub/a.txt"},
      {kWin, "C:/data/", "C:/data/sub/a.txt", "sub/a.txt"},  // all 8 bytes dropped
      {kWin, "C:\\data", "D:\\other\\x.txt", "r/x.txt"},  // 7 bytes dropped, whatever they are
      {kWin, "C:\\data", "C:\\data\\a\\..\\b", "a/../b"},
      {kPosix, "/data", "/data/sub/a.txt", "sub/a.txt"},
      {kPosix, "/data//", "/data/sub/a.txt", "sub/a.txt"},
      {kPosix, "/data", "/data", ""},
      {kPosix, "/data", "/data/back\\slash", "back\\slash"},
      {kPosix, "data", "data/x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToMapKey(c.folder, c.path, c.rules), c.key) << c.folder << " " << c.path;
  }
}

// A null path marks refusal because the empty string is a real result: an empty folder with an
// empty key gives an empty path.
struct OsPathCase {
  PathRules rules;
  const char* folder;
  const char* key;
  const char* path;  // nullptr: refused
};

// Dots may cancel only folders named in the key itself: "a/../b.txt" stays inside, but in
// "a/../../x.txt" the second ".." has nothing left to cancel. A leading slash is dropped, so such
// a key still lands below the folder. "C:" gets no separator, since "C:a.txt" is relative to the
// drive's current folder and "C:\a.txt" is not.
TEST(ToOSPathTest, Table) {
  const OsPathCase cases[] = {
      {kWin, "C:\\data", "sub/a.txt", "C:\\data\\sub\\a.txt"},
      {kWin, "C:\\data\\", "sub/a.txt", "C:\\data\\sub\\a.txt"},
      {kWin, "C:\\data", "", "C:\\data"},
      {kWin, "C:\\data\\", "", "C:\\data"},
      {kWin, "", "sub/a.txt", "sub\\a.txt"},
      {kWin, "", "", ""},
      {kWin, "C:\\data", "a/./b//c.txt", "C:\\data\\a\\b\\c.txt"},
      {kWin, "C:\\data", "a/../b.txt", "C:\\data\\b.txt"},
      {kWin, "C:\\data", "/x.txt", "C:\\data\\x.txt"},
      {kWin, "C:", "a.txt", "C:a.txt"},
      {kWin, "\\\\host\\share", "a/b", "\\\\host\\share\\a\\b"},
      {kWin, "C:\\", "a", "C:\\a"},
      {kWin, "\\", "a", "\\a"},
      {kWin, "C:\\data", "../x.txt", nullptr},
      {kWin, "C:\\data", "a/../../x.txt", nullptr},
      {kWin, "C:\\data", "..", nullptr},
      {kWin, "C:\\data", "a\\..\\..\\x", nullptr},  // backslash is a separator here
      {kWin, "C:\\data", "/../x.txt", nullptr},
      {kWin, "", "/x.txt", "x.txt"},
      {kWin, "", "C:/windows/x", nullptr},
      {kPosix, "/data", "sub/a.txt", "/data/sub/a.txt"},
      {kPosix, "/data/", "sub/a.txt", "/data/sub/a.txt"},
      {kPosix, "/data", "", "/data"},
      {kPosix, "/data", "a/./b//c.txt", "/data/a/b/c.txt"},
      {kPosix, "/data", "a/../b.txt", "/data/b.txt"},
      {kPosix, "/data", "/x.txt", "/data/x.txt"},
      {kPosix, "/data", "a\\..\\..\\x", "/data/a\\..\\..\\x"},  // ordinary bytes
      {kPosix, "/data", "../x.txt", nullptr},
      {kPosix, "/data", "a/../../x.txt", nullptr},
      {kPosix, "/data", "..", nullptr},
      {kPosix, "/data", "//../etc/passwd", nullptr},
      {kPosix, "", "/etc/passwd", "etc/passwd"},
      {kPosix, "./data/.", "x", "data/x"},
  };
  for (const auto& c : cases) {
    auto result = ToOSPath(c.folder, c.key, c.rules);
    if (c.path == nullptr) {
      // The message reads *result only when the assertion fails, which is when a value exists.
      ASSERT_FALSE(result.has_value()) << c.folder << " " << c.key << " -> " << *result;
      EXPECT_EQ(result.error().code, ErrorCode::kRefused);
    } else {
      ASSERT_TRUE(result.has_value()) << c.folder << " " << c.key;
      EXPECT_EQ(*result, c.path) << c.folder << " " << c.key;
    }
  }
}

// Keys that no OS path can hold are refused like climbing keys: a NUL on
// every platform (the OS would cut the path there), and under Windows rules
// names Windows can't create or would read as another file or a device.
TEST(KeyFitsOsPathTest, Table) {
  using namespace std::string_view_literals;
  const std::tuple<std::string_view, bool, bool> cases[] = {
      // key, fits under Windows rules, fits under POSIX rules
      {"sub/a.txt"sv, true, true},
      {"a/../b.txt"sv, true, true},
      {"./a"sv, true, true},
      {"console/CONSOLE.txt"sv, true, true},
      {"con.d/x"sv, false, true},
      {"COM0.txt"sv, false, true},
      {"lpt0"sv, false, true},
      {"LPT10"sv, true, true},
      {"COMA"sv, true, true},
      {"COM\xC2\xB9"sv, false, true},         // COM¹
      {"sub/lpt\xC2\xB2.txt"sv, false, true},  // LPT²
      {"sub/COM\xC2\xB3.txt"sv, false, true},  // COM³
      {"COM\xE2\x81\xB4"sv, true, true},      // COM⁴: not a device
      {"COM\xC2\xB9\xC2\xB9"sv, true, true},
      {"\xff.txt"sv, false, true},  // not UTF-8
      {"\xfe.txt"sv, false, true},
      {"\xC3\xA9.txt"sv, true, true},   // é
      {"\xC3.txt"sv, false, true},       // cut short
      {"\xC0\xAF"sv, false, true},      // overlong "/"
      {"\xED\xA0\x80"sv, false, true}, // a surrogate
      {".hidden"sv, true, true},
      {"\0"sv, false, false},
      {"..\0"sv, false, false},
      {"a.txt\0.exe"sv, false, false},
      {"a<b"sv, false, true},
      {"a>b"sv, false, true},
      {"a:b"sv, false, true},
      {"a\"b"sv, false, true},
      {"a|b"sv, false, true},
      {"a?b"sv, false, true},
      {"a*b"sv, false, true},
      {"a\tb"sv, false, true},
      {"a\x1f"sv, false, true},
      {"dir./a"sv, false, true},
      {"a.txt "sv, false, true},
      {"CON"sv, false, true},
      {"sub/nul.txt"sv, false, true},
      {"Aux.tar.gz"sv, false, true},
      {"prn /x"sv, false, true},
      {"com1"sv, false, true},
      {"LPT9.log"sv, false, true},
  };
  for (const auto& [key, windows, posix] : cases) {
    EXPECT_EQ(KeyFitsOsPath(key, kWin), windows) << key;
    EXPECT_EQ(KeyFitsOsPath(key, kPosix), posix) << key;
    EXPECT_EQ(ToOSPath("data", key, kWin).has_value(), windows) << key;
    EXPECT_EQ(ToOSPath("data", key, kPosix).has_value(), posix) << key;
  }
  // Windows file systems hold names of up to 255 UTF-16 units: a letter
  // beyond the basic plane takes two.
  const std::string longest(255, 'n');
  EXPECT_TRUE(KeyFitsOsPath("sub/" + longest, kWin));
  EXPECT_FALSE(KeyFitsOsPath("sub/" + longest + "n/x", kWin));
  EXPECT_TRUE(KeyFitsOsPath("sub/" + longest + "n/x", kPosix));
  std::string wide;
  for (int i = 0; i < 127; ++i) wide += "\xF0\x9F\x98\x80";  // U+1F600
  EXPECT_TRUE(KeyFitsOsPath(wide + "n", kWin));
  EXPECT_FALSE(KeyFitsOsPath(wide + "nn", kWin));
  std::string accents;
  for (int i = 0; i < 255; ++i) accents += "\xC3\xA9";  // 510 bytes, 255 units
  EXPECT_TRUE(KeyFitsOsPath(accents, kWin));

  auto refused = ToOSPath("data", "a\0b"sv, kPosix);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::kRefused);
  EXPECT_EQ(refused.error().message, "key is no valid file name: \"a\\x00b\"");
}

// A ".." cancels the name before it: "a/b/../../.." loses b, then a, and keeps the last "..".
// Nothing lies above a root, so "/../a" is "/a"; \\host\share counts as a root as a whole, so its
// share can't be cancelled.
TEST(CleanPathTest, Table) {
  const std::tuple<PathRules, const char*, const char*> cases[] = {
      {kWin, "", "."},
      {kWin, "C:", "C:."},
      {kWin, "C:\\", "C:\\"},
      {kWin, "C:/a//b/./c/..", "C:\\a\\b"},
      {kWin, "\\..\\a", "\\a"},
      {kWin, "..\\..\\a", "..\\..\\a"},
      {kWin, "a\\..", "."},
      {kWin, "\\\\host\\share\\..\\x", "\\\\host\\share\\x"},
      {kPosix, "", "."},
      {kPosix, "/", "/"},
      {kPosix, "//a//b/", "/a/b"},
      {kPosix, "/../a", "/a"},
      {kPosix, "a/b/../../..", ".."},
      {kPosix, "./.cache/", ".cache"},
  };
  for (const auto& [rules, in, out] : cases) {
    EXPECT_EQ(CleanPath(in, rules), out) << in;
  }
}

}  // namespace
}  // namespace tf
