#include <gtest/gtest.h>

#include "log/logger.h"

namespace tf::log {
namespace {

TEST(MaskUrlCredentialsTest, HidesUserInfoOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:secret@example.org/list.nfo", "https://xxxxx@example.org/list.nfo"},
      {"http://user@example.org:8080/", "http://xxxxx@example.org:8080/"},
      {"http://a:b@c@example.org", "http://xxxxx@example.org"},
      {"http://user:pw@proxy:3128", "http://xxxxx@proxy:3128"},
      {"user:pw@proxy:3128", "xxxxx@proxy:3128"},
      {"https://example.org/files/a@b.pak", "https://example.org/files/a@b.pak"},
      {"https://example.org/?mail=a@b", "https://example.org/?mail=a@b"},
      {"https://example.org#x@y", "https://example.org#x@y"},
      {"https://example.org", "https://example.org"},
      {"/local/path@2x.png", "/local/path@2x.png"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(MaskUrlCredentials(url), expected) << url;
  }
}

TEST(MaskUrlCredentialsTest, UrlFieldIsMasked) {
  const Field field = Url("proxy", "http://me:hunter2@proxy.local:3128");
  EXPECT_EQ(field.key, "proxy");
  EXPECT_EQ(std::get<std::string>(field.value), "http://xxxxx@proxy.local:3128");
}

// Error texts quote what they failed on: a list source or output path
// given as a URL, in any case, once or more.
TEST(MaskUrlCredentialsTest, ErrorFieldMasksEveryUrlInItsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"open HTTP://user:pw@host/list.nfo: No such file or directory",
       "open HTTP://xxxxx@host/list.nfo: No such file or directory"},
      {"parse \"https://u:p@h/a b\": bad", "parse \"https://xxxxx@h/a b\": bad"},
      {"rename http://a:b@x to Https://c:d@y failed", "rename http://xxxxx@x to Https://xxxxx@y failed"},
      {"mail me@example.org about http://h/x@y", "mail me@example.org about http://h/x@y"},
      {"no url here", "no url here"},
  };
  for (const auto& [text, expected] : cases) {
    const Field field = Err(Error{ErrorCode::kIo, text});
    EXPECT_EQ(field.key, "error");
    EXPECT_EQ(std::get<ErrorValue>(field.value).message, expected) << text;
  }
}

}  // namespace
}  // namespace tf::log
