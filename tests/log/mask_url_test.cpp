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

}  // namespace
}  // namespace tf::log
