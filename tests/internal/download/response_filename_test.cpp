/*
 * Checks the two sources of a download's file name, the Content-Disposition header and the URL.
 * Either way the result is a single path element or nullopt, so a server can't choose a folder
 * through the name.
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
  // Folder parts are dropped rather than refused: "/etc/passwd" gives "passwd", but "dir/" leaves
  // nothing and gives nullopt. The parameter name is matched in any letter case.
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
  // Escapes are decoded before the check, so this counts as "..".
  EXPECT_EQ(FileNameFromUrl("http://h/dir/%2e%2e"), std::nullopt);
  EXPECT_EQ(FileNameFromUrl("http://h/dir/"), std::nullopt);
  EXPECT_EQ(FileNameFromUrl("http://h"), std::nullopt);
}

}  // namespace
}  // namespace tf
