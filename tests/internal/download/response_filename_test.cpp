/*
 * Checks how a file name is drawn from a Content-Disposition value or from a URL: a single path
 * element comes back, or nullopt when nothing usable is left. The Windows test runs each refused
 * name under both rule sets, so that a refusal is seen to come from the rules and not from the
 * parsing.
 */
#include "internal/download/response_filename.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tf {
namespace {

TEST(ResponseFilenameTest, ContentDispositionGivesOneSafeElement) {
  struct Case {
    std::string value;
    std::optional<std::string> name;
  };
  // In the header the backslashes are doubled, as a quoted string escapes them. Folder parts are
  // dropped whichever slash is used, so "dir/" leaves nothing.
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

// Under Windows rules a suggested name meets the rules of a key: the OS
// would store "evil." or "evil " as "evil" (another key's file, maybe),
// take "C:evil.txt" as a drive and "a.txt:evil" as a stream of a.txt.
TEST(ResponseFilenameTest, WindowsRefusesNamesThatWouldNameAnotherFile) {
  const PathRules kWin = PathRules::kWindows;
  const PathRules kPosix = PathRules::kPosix;
  // The literal "a\x01" "b" is split because \x01b would be read as one hex escape.
  const char* const refused[] = {"evil.", "evil ", "C:evil.txt", "a.txt:evil", "CON.txt",
                                 "COM\xC2\xB9", "a\x01" "b", "what?", "\xff.txt"};
  for (const char* name : refused) {
    const std::string header = std::string("attachment; filename=\"") + name + "\"";
    EXPECT_EQ(FileNameFromContentDisposition(header, kWin), std::nullopt) << name;
    EXPECT_EQ(FileNameFromContentDisposition(header, kPosix), name) << name;
  }
  // The rules judge the decoded name: %2E turns into the final dot that Windows refuses.
  EXPECT_EQ(FileNameFromContentDisposition("attachment; filename*=UTF-8''evil%2E", kWin),
            std::nullopt);
  EXPECT_EQ(FileNameFromUrl("http://h/dir/evil%20", kWin), std::nullopt);
  EXPECT_EQ(FileNameFromUrl("http://h/dir/evil%20", kPosix), "evil ");
  EXPECT_EQ(FileNameFromContentDisposition("attachment; filename=\"sub\\\\ok.txt\"", kWin),
            "ok.txt");
}

TEST(ResponseFilenameTest, UrlGivesItsLastPathElement) {
  EXPECT_EQ(FileNameFromUrl("http://h/dir/file.bin?x=1#y"), "file.bin");
  EXPECT_EQ(FileNameFromUrl("http://h/dir/a%20b"), "a b");
  // Decoded first, this is "..", which names no file.
  EXPECT_EQ(FileNameFromUrl("http://h/dir/%2e%2e"), std::nullopt);
  EXPECT_EQ(FileNameFromUrl("http://h/dir/"), std::nullopt);
  EXPECT_EQ(FileNameFromUrl("http://h"), std::nullopt);
}

}  // namespace
}  // namespace tf
