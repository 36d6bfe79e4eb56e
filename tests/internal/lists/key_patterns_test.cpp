#include "internal/lists/key_patterns.h"

#include <gtest/gtest.h>

namespace tf {
namespace {

struct MatchCase {
  const char* patterns;
  const char* key;
  bool matches;
};

TEST(KeyPatternsTest, MatchTable) {
  const MatchCase cases[] = {
      // Without "/": the last element at any depth.
      {"*.pdb", "app.pdb", true},
      {"*.pdb", "bin/x64/app.pdb", true},
      {"*.pdb", "app.pdb.txt", false},
      {"*.pdb", "app.PDB", false},  // case-sensitive everywhere
      {"build.log", "deep/down/build.log", true},
      {"build.log", "deep/down/mybuild.log", false},
      // With "/": the whole key.
      {"bin/*.pdb", "bin/app.pdb", true},
      {"bin/*.pdb", "bin/x64/app.pdb", false},  // "*" stays within an element
      {"bin/*.pdb", "other/bin/app.pdb", false},
      {"/top.txt", "top.txt", true},
      {"/top.txt", "sub/top.txt", false},
      // "**" across elements.
      {"logs/**", "logs/a.txt", true},
      {"logs/**", "logs/2024/01/a.txt", true},
      {"logs/**", "logs", false},
      {"logs/", "logs/2024/a.txt", true},
      {"a/**/b.txt", "a/b.txt", true},
      {"a/**/b.txt", "a/x/y/b.txt", true},
      {"a/**/b.txt", "a/xb.txt", false},
      {"**/cache/*", "cache/x", true},
      {"**/cache/*", "p/q/cache/x", true},
      {"**/cache/*", "p/q/cache/x/y", false},
      {"a**z", "a/b/z", true},
      // "?" and classes.
      {"v?.bin", "v1.bin", true},
      {"v?.bin", "v10.bin", false},
      {"a?b", "a/b", false},  // never a separator
      {"[abc].txt", "b.txt", true},
      {"[abc].txt", "d.txt", false},
      {"file[0-9].dat", "dir/file7.dat", true},
      {"file[0-9].dat", "dir/filex.dat", false},
      {"[!0-9]*", "x1", true},
      {"[!0-9]*", "1x", false},
      {"[^a]", "b", true},
      {"[]x]", "]", true},
      {"[!]]", "]", false},
      // Several patterns: any one.
      {"*.pdb|*.log", "run.log", true},
      {"*.pdb|*.log", "run.txt", false},
      {"", "anything", false},
      // Bytes beyond ASCII are matched as they are.
      {"*.t\xc3\xa4t", "d/x.t\xc3\xa4t", true},
  };
  for (const MatchCase& c : cases) {
    const auto patterns = KeyPatterns::Parse(c.patterns);
    ASSERT_TRUE(patterns) << c.patterns << ": " << patterns.error().message;
    EXPECT_EQ(patterns->Matches(c.key), c.matches) << c.patterns << " ~ " << c.key;
  }
}

TEST(KeyPatternsTest, MalformedPatternsAreRefusedWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"[abc", "\"[\" without \"]\" in pattern \"[abc\""},
      {"*.pdb|[", "\"[\" without \"]\" in pattern \"[\""},
      {"[z-a]", "backward range in pattern \"[z-a]\""},
      {"*.pdb||*.log", "empty pattern"},
      {"*.pdb|", "empty pattern"},
      {"/", "nothing to match in pattern \"/\""},
  };
  for (const auto& [text, message] : cases) {
    const auto patterns = KeyPatterns::Parse(text);
    ASSERT_FALSE(patterns) << text;
    EXPECT_EQ(patterns.error().code, ErrorCode::kInvalidArgument);
    EXPECT_EQ(patterns.error().message, message);
  }
}

// Stars against a long key that almost matches: matching must not
// backtrack into exponential time.
TEST(KeyPatternsTest, ManyStarsStayFast) {
  const auto patterns = KeyPatterns::Parse("**a**a**a**a**a**a**a**a**b");
  ASSERT_TRUE(patterns);
  EXPECT_FALSE(patterns->Matches(std::string(2000, 'a')));
}

}  // namespace
}  // namespace tf
