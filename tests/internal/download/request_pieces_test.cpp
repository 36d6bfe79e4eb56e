// The small pure pieces of a download: URL forming, names taken from a
// response, status texts and the rate in progress lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/download/http_status.h"
#include "internal/download/progress_line.h"
#include "internal/download/request_url.h"
#include "internal/download/response_filename.h"

namespace tf {
namespace {

TEST(RequestUrlTest, ParsesAsTheServerShouldSeeIt) {
  struct Case {
    std::string text, canonical, wire;
  };
  // Only what can't stand in a URL is escaped: a space becomes %20, and the two UTF-8 bytes of one
  // letter become %c3%a4 in lowercase hex. Escapes already there, such as %41 and %2f, are neither
  // decoded nor escaped again, and "//" and ".." stay, since tidying them could name something
  // else on the server.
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
  // An escape needs two hex digits, so %zz, %4 and a bare % are refused, as are a raw tab and a
  // port above 65535.
  for (const char* text : {"http://h/a%zz", "http://h/a%4", "http://h/a%", "http://h/a\tb",
                           "http://h:99999/x", "http://u:pw@h/%x"}) {
    auto url = ParseRequestUrl(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().code, ErrorCode::kCorrupt);
    // The message quotes the URL, as the exact text below shows, so a password in it has to be
    // removed first.
    EXPECT_EQ(url.error().message.find("pw@"), std::string::npos) << url.error().message;
  }
  EXPECT_EQ(ParseRequestUrl("http://h/a%zz").error().message,
            "parse \"http://h/a%zz\": invalid URL escape \"%zz\"");
}

TEST(RequestUrlTest, TextWithoutSchemeIsFormedButNotSendable) {
  // A missing scheme is no parse error; the caller learns of it from has_scheme alone.
  for (const char* text : {"/a.txt", "", "host/x"}) {
    auto url = ParseRequestUrl(text);
    ASSERT_TRUE(url) << text;
    EXPECT_FALSE(url->has_scheme);
  }
}

TEST(ResponseFilenameTest, ContentDispositionGivesOneSafeElement) {
  struct Case {
    std::string value;
    std::optional<std::string> name;
  };
  // Only what follows the last slash or backslash counts. The win.ini value holds doubled
  // backslashes, each pair standing for one inside a quoted string. A remainder of "..", "." or
  // nothing gives no name. When both forms are present, filename* wins over filename and is
  // percent-decoded.
  const Case cases[] = {
      {"attachment; filename=\"report.pdf\"", "report.pdf"},
      {"attachment; filename=plain.txt", "plain.txt"},
      {"attachment; filename=\"../evil\"", "evil"},
      {"attachment; filename=\"..\\\\..\\\\win.ini\"", "win.ini"},
      {"attachment; filename=\"/etc/passwd\"", "passwd"},
      {"attachment; filename=\"..\"", std::nullopt},
      {"attachment; filename=\".\"", std::nullopt},
      {"attachment; filename=\"\"", std::nullopt},
      {"attachment; filename=\"dir/\"", std::nullopt},
      {"attachment", std::nullopt},
      {"attachment; filename*=UTF-8''na%C3%AFve%20file.txt; filename=\"fallback\"", "na\xc3\xafve file.txt"},
      {"attachment; FILENAME=\"Upper.txt\"", "Upper.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameFromContentDisposition(c.value), c.name) << c.value;
  }
}

TEST(ResponseFilenameTest, UrlGivesItsLastPathElement) {
  EXPECT_EQ(FileNameFromUrl("http://h/dir/file.bin?x=1#y"), "file.bin");
  EXPECT_EQ(FileNameFromUrl("http://h/dir/a%20b"), "a b");
  // The name is judged after decoding, so %2e%2e is refused just as ".." would be.
  EXPECT_EQ(FileNameFromUrl("http://h/dir/%2e%2e"), std::nullopt);
  EXPECT_EQ(FileNameFromUrl("http://h/dir/"), std::nullopt);
  EXPECT_EQ(FileNameFromUrl("http://h"), std::nullopt);
}

TEST(HttpStatusTest, FailureTextCarriesTheReasonPhrase) {
  EXPECT_EQ(StatusFailureText(404), "server returned 404 Not Found");
  EXPECT_EQ(StatusFailureText(304), "server returned 304 Not Modified");
  EXPECT_EQ(StatusFailureText(503), "server returned 503 Service Unavailable");
  EXPECT_EQ(ReasonPhrase(599), "");
}

TEST(ProgressLineTest, RateHasSixDecimalsAndNamesDivisionByZero) {
  EXPECT_EQ(ProgressLine(3, 3, 52428.8), "[%]3/3/52428.800000\n");
  // Zero divided by infinity is an ordinary zero, so it prints as a number.
  EXPECT_EQ(ProgressLine(0, 2, 0.0 / std::numeric_limits<double>::infinity()), "[%]0/2/0.000000\n");
  const double zero = 0.0;
  EXPECT_EQ(FormatRate(0.0 / zero), "NaN");
  EXPECT_EQ(FormatRate(5.0 / zero), "+Inf");
}

}  // namespace
}  // namespace tf
