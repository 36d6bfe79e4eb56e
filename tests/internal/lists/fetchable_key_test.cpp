#include "internal/lists/fetchable_key.h"

#include <gtest/gtest.h>

#include <string>

namespace tf {
namespace {

TEST(FetchableKeyTest, KeysEveryClientCanFetch) {
  for (const std::string key : {"a.txt", "dir with space/b c.txt", "d\xc3\xa4t/\xe2\x82\xac.bin",
                                "a+b&c=d;e@f!.txt", "[x]{y}.txt", ".hidden/x"}) {
    EXPECT_EQ(WhyKeyCannotBeFetched(key), std::nullopt) << key;
  }
}

TEST(FetchableKeyTest, KeysNoClientCanFetchWithTheReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"hash#tag.txt", "\"#\" starts the fragment of a URL"},
      {"q?mark.txt", "\"?\" starts the query of a URL"},
      {"percent%20name.txt", "\"%\" starts an escape in a URL"},
      {"100%.txt", "\"%\" starts an escape in a URL"},
      {"tab\there.txt", "control character in the name"},
      {"sub/line\nfeed", "control character in the name"},
      {"del\x7f", "control character in the name"},
      {"a<b.txt", "a name Windows can't hold"},
      {"dir/aux.txt", "a name Windows can't hold"},
      {"trailing./x", "a name Windows can't hold"},
      {"pipe|name", "a name Windows can't hold"},
      {"colon:name", "a name Windows can't hold"},
  };
  for (const auto& [key, reason] : cases) {
    EXPECT_EQ(WhyKeyCannotBeFetched(key), reason) << key;
  }
}

}  // namespace
}  // namespace tf
