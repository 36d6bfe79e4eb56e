#include "quoted_text.h"

#include <gtest/gtest.h>

namespace tf {
namespace {

TEST(QuoteText, EscapesWhatCannotBeShown) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"it's", "\"it's\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string_view("\0\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xc2\x85", "\"\\u0085\""},              // C1 control
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space
      {"\xc2\xad", "\"\\u00ad\""},              // soft hyphen
      {"\xe2\x80\x8b", "\"\\u200b\""},          // zero width space
      {"\xe2\x80\xa8", "\"\\u2028\""},          // line separator
      {"\xef\xbb\xbf", "\"\\ufeff\""},          // byte order mark
      {"\xee\x80\x80", "\"\\ue000\""},          // private use
      {"\xef\xbf\xbe", "\"\\ufffe\""},          // noncharacter
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // the replacement character itself
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},  // supplementary private use
      // Not UTF-8: each offending byte on its own.
      {"\xff", "\"\\xff\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},               // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},      // surrogate
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
      {"\xe2\x82", "\"\\xe2\\x82\""},               // cut short
      {"\xe2\x82x", "\"\\xe2\\x82x\""},
      {"a\x80" "b", "\"a\\x80b\""},
  };
  for (const auto& [input, quoted] : cases) {
    EXPECT_EQ(QuoteText(input), quoted);
  }
}

TEST(QuoteByte, NamesOneByteAsACharacter) {
  const std::pair<unsigned char, std::string_view> cases[] = {
      {'a', "'a'"},     {'\'', "'\\''"},  {'"', "'\"'"},           {'\\', "'\\\\'"},
      {'\n', "'\\n'"},  {0, "'\\x00'"},   {0x7f, "'\\x7f'"},       {0x85, "'\\u0085'"},
      {0xa0, "'\\u00a0'"}, {0xad, "'\\u00ad'"}, {0xe9, "'\xc3\xa9'"}, {0xff, "'\xc3\xbf'"},
  };
  for (const auto& [byte, quoted] : cases) {
    EXPECT_EQ(QuoteByte(byte), quoted) << static_cast<int>(byte);
  }
}

}  // namespace
}  // namespace tf
