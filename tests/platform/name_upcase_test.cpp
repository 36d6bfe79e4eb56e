#include "platform/name_upcase.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/utf8.h"

namespace tf::platform {
namespace {

TEST(UpcaseNamePortableTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"data/a.txt", "DATA/A.TXT"},
      {"\xC3\xA9\xC3\xBF", "\xC3\x89\xC5\xB8"},  // éÿ -> ÉŸ
      {"\xCF\x83", "\xCE\xA3"},                  // σ -> Σ
      {"\xD0\xB6", "\xD0\x96"},                  // ж -> Ж
      {"\xC4\x81\xC4\x83", "\xC4\x80\xC4\x82"},  // āă -> ĀĂ (every other letter)
      {"\xE1\xBE\x80", "\xE1\xBE\x88"},          // ᾀ -> ᾈ, one unit for one
      {"\xEF\xBD\x81", "\xEF\xBC\xA1"},          // fullwidth a -> A
      // Unchanged: upper cases that map back to another lower case, letters
      // beyond the basic plane (Deseret), and bytes that are not UTF-8.
      {"\xC2\xB5\xCF\x82\xC3\x9F\xC4\xB1", "\xC2\xB5\xCF\x82\xC3\x9F\xC4\xB1"},  // µςßı
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},
      {"a\xff" "b", "A\xff" "B"},
      {"", ""},
  };
  for (const auto& [name, upper] : cases) {
    EXPECT_EQ(UpcaseNamePortable(name), upper) << name;
  }
}

#ifdef _WIN32
// The portable mapping stands in for the system's on other platforms; here
// the two must agree letter for letter over the whole basic plane.
TEST(UpcaseNameTest, AgreesWithTheSystemOverTheBasicPlane) {
  std::string disagree;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string name;
    utf8::Append(name, c);
    if (UpcaseName(name) != UpcaseNamePortable(name)) disagree += " U+" + std::to_string(c);
  }
  EXPECT_EQ(disagree, "");
}
#endif

}  // namespace
}  // namespace tf::platform
