/*
 * Checks how ParseRequestUrl turns typed text into a canonical form and a form to send, what it
 * refuses, and how it marks text without a scheme.
 */
#include "internal/download/request_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tf {
namespace {

TEST(RequestUrlTest, ParsesAsTheServerShouldSeeIt) {
  struct Case {
    std::string text, canonical, wire;
  };
  // The canonical and sent forms differ in one row only: the fragment is kept in `text` and left
  // out of `wire`. Path rows such as "/a/../b" come back unchanged because the server, not the
  // client, decides what they mean.
  const Case cases[] = {
      {"http://h/a b.txt", "http://h/a%20b.txt", "http://h/a%20b.txt"},
      {"http://h//k", "http://h//k", "http://h//k"},
      {"http://h/a/../b", "http://h/a/../b", "http://h/a/../b"},
      {"http://h/x#frag", "http://h/x#frag", "http://h/x"},
      {"http://h/q?x=1", "http://h/q?x=1", "http://h/q?x=1"},
      {"http://h/%41%2f", "http://h/%41%2f", "http://h/%41%2f"},
      {"http://h/\xc3\xa4", "http://h/%c3%a4", "http://h/%c3%a4"},
  };
  for (const Case& c : cases) {
    auto url = ParseRequestUrl(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().message;
    EXPECT_EQ(url->text, c.canonical);
    EXPECT_EQ(url->wire, c.wire);
    EXPECT_TRUE(url->has_scheme);
  }
}

TEST(RequestUrlTest, RefusesBadEscapesAndMalformedText) {
  for (const char* text : {"http://h/a%zz", "http://h/a%4", "http://h/a%", "http://h/a\tb",
                           "http://h:99999/x", "http://u:pw@h/%x"}) {
    auto url = ParseRequestUrl(text);
    // Malformed text gives kCorrupt with a message that quotes the URL, hence the check that the
    // password of "u:pw@h" is not in it.
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().code, ErrorCode::kCorrupt);
    EXPECT_EQ(url.error().message.find("pw@"), std::string::npos) << url.error().message;
  }
  EXPECT_EQ(ParseRequestUrl("http://h/a%zz").error().message,
            "parse \"http://h/a%zz\": invalid URL escape \"%zz\"");
}

TEST(RequestUrlTest, TextWithoutSchemeIsFormedButNotSendable) {
  for (const char* text : {"/a.txt", "", "host/x"}) {
    auto url = ParseRequestUrl(text);
    ASSERT_TRUE(url) << text;
    EXPECT_FALSE(url->has_scheme);
  }
}

}  // namespace
}  // namespace tf
