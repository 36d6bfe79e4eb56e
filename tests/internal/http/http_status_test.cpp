/*
 * Checks that a failure text joins the status code and its reason phrase, and that 599 has an
 * empty phrase.
 */
#include "internal/http/http_status.h"

#include <gtest/gtest.h>

namespace tf {
namespace {

TEST(HttpStatusTest, FailureTextCarriesTheReasonPhrase) {
  EXPECT_EQ(StatusFailureText(404), "server returned 404 Not Found");
  EXPECT_EQ(StatusFailureText(304), "server returned 304 Not Modified");
  EXPECT_EQ(StatusFailureText(503), "server returned 503 Service Unavailable");
  EXPECT_EQ(ReasonPhrase(599), "");
}

}  // namespace
}  // namespace tf
