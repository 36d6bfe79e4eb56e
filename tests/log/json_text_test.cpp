#include "log/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace tf::log {
namespace {

std::string Float(double value) {
  std::string out;
  AppendJsonFloat(out, value);
  return out;
}

std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

struct FloatCase {
  double value;
  std::string expected;
};

TEST(JsonFloatTest, ShortestPlainDecimal) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {4.0, "4"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1234.5678, "1234.5678"},
      {0.0025, "0.0025"},
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {1e21, "1000000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e23, "100000000000000000000000"},
      {1647249630.123456, "1647249630.123456"},
      {9007199254740993.0, "9007199254740992"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {std::nan(""), "\"NaN\""},
      {inf, "\"+Inf\""},
      {-inf, "\"-Inf\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Float(c.value), c.expected) << "value " << c.value;
  }
}

TEST(JsonFloatTest, ReadsBackToTheSameValue) {
  const double values[] = {0.1 + 0.2, 2.0 / 3.0, 1e-300, 6.02214076e23, -123.456e-5,
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min()};
  for (double value : values) {
    const std::string text = Float(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc()) << text;
    EXPECT_EQ(back, value) << text;
  }
}

struct EscapeCase {
  std::string input;
  std::string expected;  // the JSON string, quotes included
};

TEST(JsonStringTest, Escaping) {
  const EscapeCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\games\data\file.pak)", R"("C:\\games\\data\\file.pak")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x01\x08\x0b\x0c\x1b\x1f", R"("\u0001\u0008\u000b\u000c\u001b\u001f")"},
      {"del\x7f stays", "\"del\x7f stays\""},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"valid \xef\xbf\xbd stays", "\"valid \xef\xbf\xbd stays\""},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
      {"cut at end \xc3", R"("cut at end \ufffd")"},
      {"stray \x80\xbf", R"("stray \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"overlong \xe0\x80\xaf", R"("overlong \ufffd\ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"too big \xf4\x90\x80\x80", R"("too big \ufffd\ufffd\ufffd\ufffd")"},
      {"lead then ascii \xe2" "ab", R"("lead then ascii \ufffdab")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quoted(c.input), c.expected) << "input " << c.input;
  }
}

struct ValueCase {
  FieldValue value;
  std::string expected;
  bool written;
};

TEST(JsonValueTest, EachFieldKind) {
  const ValueCase cases[] = {
      {std::string("text"), R"("text")", true},
      {int64_t{0}, "0", true},
      {int64_t{-42}, "-42", true},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807", true},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808", true},
      {true, "true", true},
      {false, "false", true},
      {0.5, "0.5", true},
      {ErrorValue{"open x: no such file"}, R"("open x: no such file")", true},
      {ErrorValue{std::nullopt}, "", false},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(AppendJsonValue(out, c.value), c.written) << c.expected;
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace tf::log
