#include "base/ascii.h"

#include <gtest/gtest.h>

namespace tf::ascii {
namespace {

TEST(Ascii, CaseFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsIgnoreCase("Content-Disposition", "content-DISPOSITION"));
  EXPECT_FALSE(EqualsIgnoreCase("filename", "filename*"));
  // Bytes above 0x7F are never folded, whatever the locale says.
  EXPECT_FALSE(EqualsIgnoreCase("\xC9", "\xE9"));
  EXPECT_EQ(ToLower('\xC9'), '\xC9');
  EXPECT_EQ(ToLower('['), '[');  // just past 'Z'
  EXPECT_TRUE(StartsWithIgnoreCase("CONTENT-disposition: a", "content-disposition:"));
  EXPECT_FALSE(StartsWithIgnoreCase("content", "content-disposition:"));
}

TEST(Ascii, DigitValuesStopAtTheirBase) {
  struct Case {
    char c;
    int digit;
    int hex;
  };
  for (const Case& c : {Case{'0', 0, 0}, Case{'9', 9, 9}, Case{'a', 10, 10}, Case{'F', 15, 15},
                        Case{'g', 16, -1}, Case{'Z', 35, -1}, Case{'/', 36, -1}, Case{':', 36, -1},
                        Case{'@', 36, -1}, Case{'\xB2', 36, -1}}) {
    EXPECT_EQ(DigitValue(c.c), c.digit) << c.c;
    EXPECT_EQ(HexDigitValue(c.c), c.hex) << c.c;
  }
}

TEST(Ascii, TrimTakesOnlyTheNamedBytesAtTheEnds) {
  EXPECT_EQ(Trim(" \t a b \t "), "a b");
  EXPECT_EQ(Trim("\r\n a \r\n"), "\r\n a \r\n");
  EXPECT_EQ(TrimEnd(" a \r\n", " \r\n"), " a");
  EXPECT_EQ(TrimStart(" a ", " "), "a ");
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace tf::ascii
