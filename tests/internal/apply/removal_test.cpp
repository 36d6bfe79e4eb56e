/*
 * Runs RemoveGone against real files in a temp directory and compares what it writes, logs,
 * returns and leaves on disk with expected values. The main table drives RunCase, which builds a
 * tree from short text entries, makes the call and turns the log and the tree into sorted or
 * ordered strings that compare exactly. Two separate tests cover what the table can't express: the
 * mode of created directories and a move across file systems. A second, smaller table passes a
 * recording ProgressSink and checks which keys are told as gone, and in what order.
 */
#include "internal/apply/removal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace tf {
namespace {

namespace fs = std::filesystem;
using testing::NativePath;
using testing::ReadFile;
using testing::ScopedRecordingLogger;
using testing::StringReplyWriter;
using testing::TempDir;
using testing::WriteFile;

// One run of RemoveGone inside a fresh temp root that holds "folder/" and
// "outside.txt" besides the case's own entries. Paths are relative to the
// root; "$" stands for the root in the expected log lines.
struct RemovalCase {
  // Also the test's name in the gtest output, so it must be unique in the table and made of
  // letters, digits and underscores.
  std::string name{};
  // "x/" makes a directory; "x->target" a symbolic link; anything else a
  // file whose content is its own path; a trailing "!ro" makes the file
  // read-only.
  std::vector<std::string> setup{};
  // Handled in this order, which the expected replies and log lines follow; an earlier key can
  // change what a later one finds.
  std::vector<std::string> keys{};
  std::string folder = "folder";  // "" stays empty: the working directory
  // RunCase doesn't create this directory. It shows up in "after" when the setup or RemoveGone
  // made it, so its absence there proves that a refused key left no empty gone folder behind.
  std::string gone{};  // empty: files are removed
  // Holds files back only when "gone" is empty. With a gone folder set the move still takes place,
  // as in DryRunWithGoneFolderMoves.
  bool dry_run = false;
  // A handled key gives "[F]key" and then "[%]position/total", the position counting from 0; a
  // failed key gives just "[X]key". The position counts failed keys too: with "d" failing and "e"
  // removed, the one progress line is "[%]1/2". A dry run that would remove a file writes the
  // progress line without "[F]".
  std::string replies{};
  // "<I|E> <message>" followed by " key=value" per field; error fields show
  // only their key, the text being the system's.
  std::vector<std::string> log{};
  // Every entry under the root afterwards except "outside.txt", which must
  // always stay as it was: "x/" a directory, "x=content" a file.
  std::vector<std::string> after{};
  // The keys the outcome gives back: "[X]", and "[F]" with nothing done.
  std::vector<std::string> failed{};
  // Keys whose status couldn't be read. They get an "[F]" reply and a progress line like a handled
  // key, so this list and the error in the log are what tells them apart.
  std::vector<std::string> unchecked{};
  // The keys of the list the folder keeps (none: no list given).
  std::vector<std::string> listed{};
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RemovalCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

// Replaces every occurrence, left to right. "from" must not be empty: an empty string is found at
// each position, and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a "to" that contains "from" isn't replaced
  // again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Lists the tree in the form of RemovalCase::after. The iterator doesn't descend into directory
// links by default, so what lies behind a link is listed under its real place alone.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Lexically: a link shows as itself, not as where it leads.
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    // Left out so that the cases needn't repeat it; RunCase hands its content back separately. The
    // whole relative path is compared, so a file of that name further down would still be listed.
    if (relative == "outside.txt") continue;
    // This test follows links: a link to a directory is listed as "folder/link/", just like a
    // directory.
    if (entry.is_directory()) {
      entries.push_back(relative + "/");
    } else {
      // Since the setup writes each file's own path into it, the content tells where a moved file
      // came from: "gone/sub/a=folder/sub/a".
      entries.push_back(relative + "=" + ReadFile(entry.path().string()));
    }
  }
  // Directory iteration has no fixed order. The sort compares whole entries, "=content" included,
  // so "gone/a.1=folder/a" comes before "gone/a=gone/a" because "." sorts before "=". The cases
  // must list their entries in this order.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Turns each record into one line in the form of RemovalCase::log. The root differs from run to
// run, so it has to become "$" before lines can be compared.
std::vector<std::string> LogLines(const testing::RecordingLogger& logger, const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& record : logger.Records()) {
    // Every level other than error shows as "I", so a case can't tell an info record from, say, a
    // warning.
    std::string line = record.level == log::Level::kError ? "E " : "I ";
    line += record.message;
    // Fields keep the order they were logged in, so that order is part of what the cases check. In
    // a value the root is replaced first, while its separators are still as logged, and the
    // separators after that: with the root "/tmp/x", "/tmp/x/folder/a" becomes "$/folder/a".
    for (const auto& [key, value] : record.fields) {
      line += " " + key;
      // Paths are compared in the "/" form the cases are written in.
      if (key != "error") line += "=" + Replace(Replace(value, root, "$"), NativePath("/"), "/");
    }
    lines.push_back(line);
  }
  return lines;
}

// What one run leaves behind, copied out as plain values because the temp root and the logger are
// local to RunCase.
struct RunResult {
  std::vector<std::string> log;
  std::vector<std::string> after;
  std::string outside;
  RemovalOutcome outcome;
};

// Builds the case's tree, calls RemoveGone once and collects the results. "replies" may be null,
// which stands for batch mode. Each call has a root of its own, so a case can be run twice without
// the first run's removals showing in the second.
RunResult RunCase(const RemovalCase& c, ReplyWriter* replies) {
  TempDir root;
  fs::create_directory(root / "folder");
  WriteFile(root / "outside.txt", "outside.txt");
  // Entries are made in the order given. A directory that a link leads to must come before the
  // link, because the link's kind is decided from what exists at that moment.
  for (const std::string& entry : c.setup) {
    // Tested first, so an entry with an arrow is a link whatever it ends with.
    // "folder/link->../outdir" splits into the link "folder/link" and the target "../outdir".
    if (const size_t arrow = entry.find("->"); arrow != std::string::npos) {
      const std::string link = root / entry.substr(0, arrow);
      // The link may be the first entry in its directory: "gone/sub->../outdir" needs "gone" to be
      // made here.
      fs::create_directories(fs::path(link).parent_path());
      const std::string target = NativePath(entry.substr(arrow + 2));
      // A relative target counts from the link's own directory, not from the working directory, so
      // it is joined to the parent before asking whether it is a directory. The answer matters on
      // Windows, where links to files and to directories are different things.
      EXPECT_TRUE(testing::MakeSymlink(target, link,
                                       fs::is_directory(fs::path(link).parent_path() / target)));
    } else if (entry.ends_with("/")) {
      fs::create_directories(root / entry);
    } else if (entry.ends_with("!ro")) {
      // Cuts the three characters of the mark: "folder/ro!ro" makes the file "folder/ro", with
      // that shorter path as its content.
      const std::string path = entry.substr(0, entry.size() - 3);
      // Written before the permissions change, since a file with mode 0444 would normally refuse
      // the write.
      WriteFile(root / path, path);
      fs::permissions(root / path, fs::perms(0444));
    } else {
      WriteFile(root / entry, entry);
    }
  }
  ScopedRecordingLogger logger;
  // Empty has to stay empty, as that is what selects removal over moving; joined to the root it
  // would name a real place.
  const std::string gone = c.gone.empty() ? "" : root / c.gone;
  const std::string folder = c.folder.empty() ? "" : root / c.folder;
  // The cases give keys alone, so the entries are default ones. An empty "listed" is passed as a
  // null pointer below, meaning no list, not a list without keys.
  FileList listed;
  for (const std::string& key : c.listed) listed[key] = FileEntry{};
  auto outcome = RemoveGone(c.keys, gone, folder, c.dry_run, replies, nullptr,
                            c.listed.empty() ? nullptr : &listed);
  // Keys that fail don't make the call itself fail: success is expected here for each case, those
  // with failed keys included. Should the call fail, the test is marked as failed and goes on with
  // an empty outcome, so the log and the tree are still compared.
  EXPECT_TRUE(outcome);
  return {LogLines(*logger, root.path()), Tree(root.path()), ReadFile(root / "outside.txt"),
          outcome.value_or(RemovalOutcome{})};
}

// Adds nothing to the gtest base; it gives the table below a suite name and access to its
// parameter.
class RemoveGoneTest : public ::testing::TestWithParam<RemovalCase> {};

// Runs each case twice on fresh trees, first with a reply writer and then without one. The checks
// are EXPECTs, so one run shows every difference between the case and the result.
TEST_P(RemoveGoneTest, RepliesLogsAndLeavesTheTree) {
  const RemovalCase& c = GetParam();
  if (c.name == "UnreadableStatusGivesUp" && testing::UnderWine()) {
    GTEST_SKIP() << "wine reports a name too long for the file system as missing";
  }
  // Looks through the whole setup before anything is built; cases without a link still run where
  // links can't be made.
  for (const std::string& entry : c.setup) {
    if (entry.find("->") != std::string::npos && !testing::SymlinksAvailable()) {
      GTEST_SKIP() << "symbolic links can't be made on this system";
    }
  }
  StringReplyWriter replies;
  const RunResult with_replies = RunCase(c, &replies);
  EXPECT_EQ(replies.text, c.replies);
  EXPECT_EQ(with_replies.log, c.log);
  EXPECT_EQ(with_replies.after, c.after);
  EXPECT_EQ(with_replies.outside, "outside.txt");
  EXPECT_EQ(with_replies.outcome.failed_keys, c.failed);
  EXPECT_EQ(with_replies.outcome.unchecked_keys, c.unchecked);

  // Without a reply writer (batch mode) the files and the log fare alike.
  const RunResult without_replies = RunCase(c, nullptr);
  EXPECT_EQ(without_replies.log, c.log);
  EXPECT_EQ(without_replies.after, c.after);
}

// 300 characters exceed the 255 that common file systems allow for one name, so asking for the
// status fails with an error other than "not found".
const std::string kLongName(300, 'n');

// Fields must be named in the order RemovalCase declares them. In AnotherNameOfAListedFileIsKept
// the key order matters: "a//b" comes down to the listed "a/b" and is kept, "./c" comes down to
// "c", which isn't listed ("x/c" is another path), and is removed, and "a/../c" then finds "c"
// already gone. Strings holding a NUL need an explicit length, as they would end at the NUL
// otherwise: "[X]", NUL, newline, "[X]a", NUL, newline make 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveGoneTest,
    ::testing::Values(
        RemovalCase{
            .name = "NoKeys",
            .keys = {},
            .after = {"folder/"},
        },
        RemovalCase{
            .name = "ThreeKeysRemoved",
            .setup = {"folder/a", "folder/b", "folder/c"},
            .keys = {"a", "b", "c"},
            .replies = "[F]a\n[%]0/3\n[F]b\n[%]1/3\n[F]c\n[%]2/3\n",
            .log = {"I removing file=$/folder/a", "I removing file=$/folder/b",
                    "I removing file=$/folder/c"},
            .after = {"folder/"},
        },
        RemovalCase{
            .name = "FailedRemovalHasNoProgressLine",
            .setup = {"folder/d/x", "folder/e"},
            .keys = {"d", "e"},
            .replies = "[X]d\n[F]e\n[%]1/2\n",
            .log = {"I removing file=$/folder/d", "E failed to remove file=$/folder/d",
                    "I removing file=$/folder/e"},
            .after = {"folder/", "folder/d/", "folder/d/x=folder/d/x"},
            .failed = {"d"},
        },
        RemovalCase{
            .name = "EmptyDirectoryAndReadOnlyFileRemoved",
            .setup = {"folder/d/", "folder/ro!ro"},
            .keys = {"d", "ro"},
            .replies = "[F]d\n[%]0/2\n[F]ro\n[%]1/2\n",
            .log = {"I removing file=$/folder/d", "I removing file=$/folder/ro"},
            .after = {"folder/"},
        },
        RemovalCase{
            .name = "DryRunWithoutGoneFolderRemovesNothing",
            .setup = {"folder/a"},
            .keys = {"a", "missing"},
            .dry_run = true,
            .replies = "[%]0/2\n[F]missing\n[%]1/2\n",
            .log = {"I removing file=$/folder/a",
                    "I already gone, ignoring file=$/folder/missing"},
            .after = {"folder/", "folder/a=folder/a"},
        },
        RemovalCase{
            .name = "DryRunWithGoneFolderMoves",
            .setup = {"folder/sub/a"},
            .keys = {"sub/a"},
            .gone = "gone",
            .dry_run = true,
            .replies = "[F]sub/a\n[%]0/1\n",
            .log = {"I moving deleted file from=$/folder/sub/a to=$/gone"},
            .after = {"folder/", "folder/sub/", "gone/", "gone/sub/", "gone/sub/a=folder/sub/a"},
        },
        // The copy an earlier run kept stays; the new one takes the first
        // free numbered name, before the extension.
        RemovalCase{
            .name = "EarlierFileInGoneFolderIsKept",
            .setup = {"folder/sub/a.txt", "gone/sub/a.txt", "gone/sub/a.1.txt"},
            .keys = {"sub/a.txt"},
            .gone = "gone",
            .replies = "[F]sub/a.txt\n[%]0/1\n",
            .log = {"I moving deleted file from=$/folder/sub/a.txt to=$/gone",
                    "I gone name taken, moved as file=$/folder/sub/a.txt to=$/gone/sub/a.2.txt"},
            .after = {"folder/", "folder/sub/", "gone/", "gone/sub/", "gone/sub/a.1.txt=gone/sub/a.1.txt",
                      "gone/sub/a.2.txt=folder/sub/a.txt", "gone/sub/a.txt=gone/sub/a.txt"},
        },
        RemovalCase{
            .name = "EarlierFileWithoutExtensionIsKept",
            .setup = {"folder/a", "gone/a"},
            .keys = {"a"},
            .gone = "gone",
            .replies = "[F]a\n[%]0/1\n",
            .log = {"I moving deleted file from=$/folder/a to=$/gone",
                    "I gone name taken, moved as file=$/folder/a to=$/gone/a.1"},
            .after = {"folder/", "gone/", "gone/a.1=folder/a", "gone/a=gone/a"},
        },
        RemovalCase{
            .name = "FolderWithTrailingSeparator",
            .setup = {"folder/sub/a"},
            .keys = {"sub/a"},
            .folder = "folder/",
            .gone = "gone",
            .replies = "[F]sub/a\n[%]0/1\n",
            .log = {"I moving deleted file from=$/folder/sub/a to=$/gone"},
            .after = {"folder/", "folder/sub/", "gone/", "gone/sub/", "gone/sub/a=folder/sub/a"},
        },
        RemovalCase{
            .name = "GoneFolderWithTrailingSeparatorLoggedAsSet",
            .setup = {"folder/sub/a"},
            .keys = {"sub/a"},
            .gone = "gone/",
            .replies = "[F]sub/a\n[%]0/1\n",
            .log = {"I moving deleted file from=$/folder/sub/a to=$/gone/"},
            .after = {"folder/", "folder/sub/", "gone/", "gone/sub/", "gone/sub/a=folder/sub/a"},
        },
        RemovalCase{
            .name = "DirectoryMovedWhole",
            .setup = {"folder/d/x", "folder/d/y/"},
            .keys = {"d"},
            .gone = "gone",
            .replies = "[F]d\n[%]0/1\n",
            .log = {"I moving deleted file from=$/folder/d to=$/gone"},
            .after = {"folder/", "gone/", "gone/d/", "gone/d/x=folder/d/x", "gone/d/y/"},
        },
        RemovalCase{
            .name = "MissingFileAndPathBelowAFileAreAlreadyGone",
            .setup = {"folder/a"},
            .keys = {"missing", "a/x"},
            .replies = "[F]missing\n[%]0/2\n[F]a/x\n[%]1/2\n",
            .log = {"I already gone, ignoring file=$/folder/missing",
                    "I already gone, ignoring file=$/folder/a/x"},
            .after = {"folder/", "folder/a=folder/a"},
        },
        RemovalCase{
            .name = "UnreadableStatusGivesUp",
            .setup = {"folder/a"},
            .keys = {kLongName, "a"},
            .replies = "[F]" + kLongName + "\n[%]0/2\n[F]a\n[%]1/2\n",
            .log = {"E can't get status,giving up file=$/folder/" + kLongName,
                    "I removing file=$/folder/a"},
            .after = {"folder/"},
            .unchecked = {kLongName},
        },
        RemovalCase{
            .name = "KeyLeavingTheFolderOnRemoval",
            .setup = {"folder/a"},
            .keys = {"../outside.txt", "a"},
            .replies = "[X]../outside.txt\n[F]a\n[%]1/2\n",
            .log = {"E failed to remove file=../outside.txt", "I removing file=$/folder/a"},
            .after = {"folder/"},
            .failed = {"../outside.txt"},
        },
        RemovalCase{
            .name = "KeyLeavingTheFolderOnMove",
            .keys = {"../outside.txt"},
            .gone = "gone",
            .replies = "[X]../outside.txt\n",
            .log = {"E failed to move file to gone folder error"},
            .after = {"folder/"},
            .failed = {"../outside.txt"},
        },
        RemovalCase{
            // The OS would see the path cut at the NUL: the folder itself.
            .name = "KeyWithNulNeverReachesTheFolder",
            .setup = {"folder/a"},
            .keys = {std::string("\0", 1), std::string("a\0", 2)},
            .gone = "gone",
            .dry_run = true,  // moves happen in a dry run as well
            .replies = std::string("[X]\0\n[X]a\0\n", 11),
            .log = {"E failed to move file to gone folder error",
                    "E failed to move file to gone folder error"},
            .after = {"folder/", "folder/a=folder/a"},
            .failed = {std::string("\0", 1), std::string("a\0", 2)},
        },
        RemovalCase{
            // A directory link inside the folder never leads a removal out.
            .name = "KeyBelowALinkOnRemoval",
            .setup = {"outdir/victim", "folder/link->../outdir"},
            .keys = {"link/victim"},
            .replies = "[X]link/victim\n",
            .log = {"E failed to remove file=link/victim"},
            .after = {"folder/", "folder/link/", "outdir/", "outdir/victim=outdir/victim"},
            .failed = {"link/victim"},
        },
        RemovalCase{
            .name = "KeyBelowALinkOnMove",
            .setup = {"outdir/victim", "folder/link->../outdir"},
            .keys = {"link/victim"},
            .gone = "gone",
            .replies = "[X]link/victim\n",
            .log = {"E failed to move file to gone folder error"},
            .after = {"folder/", "folder/link/", "outdir/", "outdir/victim=outdir/victim"},
            .failed = {"link/victim"},
        },
        RemovalCase{
            .name = "LinkInsideTheGoneFolder",
            .setup = {"folder/sub/a", "outdir/", "gone/sub->../outdir"},
            .keys = {"sub/a"},
            .gone = "gone",
            .replies = "[X]sub/a\n",
            .log = {"I moving deleted file from=$/folder/sub/a to=$/gone",
                    "E failed to move file to gone folder error"},
            .after = {"folder/", "folder/sub/", "folder/sub/a=folder/sub/a", "gone/", "gone/sub/",
                      "outdir/"},
            .failed = {"sub/a"},
        },
        RemovalCase{
            .name = "KeysNamingTheFolderOnRemoval",
            .setup = {"folder/a"},
            .keys = {"", "sub/..", "/"},
            .dry_run = true,  // reported as failures in a dry run as well
            .replies = "[X]\n[X]sub/..\n[X]/\n",
            .log = {"E failed to remove file=", "E failed to remove file=sub/..",
                    "E failed to remove file=/"},
            .after = {"folder/", "folder/a=folder/a"},
            .failed = {"", "sub/..", "/"},
        },
        RemovalCase{
            .name = "KeysNamingTheFolderOnMove",
            .setup = {"folder/a"},
            .keys = {"", "."},
            .gone = "gone",
            .replies = "[X]\n[X].\n",
            .log = {"E failed to move file to gone folder error",
                    "E failed to move file to gone folder error"},
            .after = {"folder/", "folder/a=folder/a"},
            .failed = {"", "."},
        },
        RemovalCase{
            .name = "EmptyFolderAndKeyNamingTheWorkingDirectory",
            .keys = {""},
            .folder = "",
            .replies = "[X]\n",
            .log = {"E failed to remove file="},
            .after = {"folder/"},
            .failed = {""},
        },
        RemovalCase{
            // Another spelling of a kept key's path: removing it would
            // take the kept key's file.
            .name = "AnotherNameOfAListedFileIsKept",
            .setup = {"folder/a/b", "folder/c"},
            .keys = {"a//b", "./c", "a/../c"},
            .replies = "[F]a//b\n[%]0/3\n[F]./c\n[%]1/3\n[F]a/../c\n[%]2/3\n",
            .log = {"I kept, the same file as a listed key file=$/folder/a/b key=a/b",
                    "I removing file=$/folder/c", "I already gone, ignoring file=$/folder/c"},
            .after = {"folder/", "folder/a/", "folder/a/b=folder/a/b"},
            .listed = {"a/b", "x/c"},
        },
        RemovalCase{
            .name = "AnotherNameOfAListedFileIsNotMoved",
            .setup = {"folder/a/b"},
            .keys = {"a/./b"},
            .gone = "gone",
            .replies = "[F]a/./b\n[%]0/1\n",
            .log = {"I kept, the same file as a listed key file=$/folder/a/b key=a/b"},
            .after = {"folder/", "folder/a/", "folder/a/b=folder/a/b"},
            .listed = {"a/b"},
        },
        RemovalCase{
            .name = "MoveFailsWhenGoneFolderIsAFile",
            .setup = {"folder/a", "blocker"},
            .keys = {"a"},
            .gone = "blocker",
            .replies = "[X]a\n",
            .log = {"I moving deleted file from=$/folder/a to=$/blocker",
                    "E failed to move file to gone folder error"},
            .after = {"blocker=blocker", "folder/", "folder/a=folder/a"},
            .failed = {"a"},
        }),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

// The file lies two levels down and "gone" doesn't exist either, so one move has to create three
// directories, and each is checked.
TEST(RemoveGoneTest, GoneDirectoriesAreCreatedWithMode0770) {
  TempDir root;
  WriteFile(root / "folder/sub/deeper/a", "a");
  // The umask takes bits away from a requested mode: under the common 022, 0770 would come out as
  // 0750. It belongs to the whole process, so it is put back right after the call, before an
  // ASSERT can leave the test.
  const mode_t old_umask = ::umask(0);
  const auto status = RemoveGone({"sub/deeper/a"}, root / "gone", root / "folder", false, nullptr);
  ::umask(old_umask);
  ASSERT_TRUE(status);
  for (const std::string& dir : {root / "gone", root / "gone/sub", root / "gone/sub/deeper"}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
#ifndef _WIN32  // Windows directories have no permission bits
    struct stat st {};
    // Stops here on failure, as the mode read next would mean nothing.
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky, so an extra one of those would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0770u) << dir;
#endif
  }
}

#ifndef _WIN32  // a second file system at a known place: /dev/shm
// A rename can't cross file systems. The test pins down that the key is then reported as failed,
// with no copy made in the gone folder and the source left in place.
TEST(RemoveGoneTest, MoveToAnotherFileSystemFailsAndLeavesTheFile) {
  TempDir root;
  struct stat root_st {};
  struct stat shm_st {};
  ASSERT_EQ(::stat(root.path().c_str(), &root_st), 0);
  // Equal device numbers mean both paths are on one file system, where the rename would succeed
  // and the test would show nothing.
  if (::stat("/dev/shm", &shm_st) != 0 || shm_st.st_dev == root_st.st_dev) {
    GTEST_SKIP() << "no second file system beside the temp dir";
  }
  std::string gone = "/dev/shm/tallyforge-gone-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer; from
  // here on "gone" names the directory that was created.
  ASSERT_NE(::mkdtemp(gone.data()), nullptr);
  WriteFile(root / "folder/sub/a", "content");

  ScopedRecordingLogger logger;
  StringReplyWriter replies;
  ASSERT_TRUE(RemoveGone({"sub/a"}, gone, root / "folder", false, &replies));
  // Noted before the clean-up: this directory lies outside the temp root and is deleted ahead of
  // the checks, so that a failing one doesn't leave it behind.
  const bool moved = fs::exists(gone + "/sub/a");
  fs::remove_all(gone);

  EXPECT_EQ(replies.text, "[X]sub/a\n");
  EXPECT_FALSE(moved);
  EXPECT_EQ(ReadFile(root / "folder/sub/a"), "content");
  const auto failures = logger->WithMessage("failed to move file to gone folder");
  // Must hold before failures[0] is read.
  ASSERT_EQ(failures.size(), 1u);
  // The system's own text shows that the device boundary caused the failure, not, for example, a
  // directory that couldn't be created.
  EXPECT_NE(failures[0].Field("error").find("cross-device"), std::string::npos)
      << failures[0].Field("error");
}

#endif
}  // namespace
}  // namespace tf

namespace tf {
namespace {

// What the removal tells the progress record: every key whose file is no
// longer in the folder, as it happens; nothing for a key that failed or a
// dry-run preview.
struct TellingCase {
  std::string name;
  // Chooses between "gone" under the root and an empty gone folder, which means removal.
  bool move = false;
  bool dry_run = false;
  std::vector<std::string> told;  // "key|from|to", paths relative to the root
};

void PrintTo(const TellingCase& c, std::ostream* os) { *os << c.name; }

// Writes down each Gone call as one string, so that keys, paths and order are checked by a single
// comparison of vectors.
class RecordingSink : public ProgressSink {
 public:
  explicit RecordingSink(std::string root) : root_(std::move(root)) {}
  // A removal puts no file into the folder, so any call here fails the test.
  void Landed(std::string_view, const FileEntry&, const std::string&, const std::string&) override {
    ADD_FAILURE();
  }
  // The key is copied into the string, as a view needn't outlive the call. Without a gone folder
  // "moved_to" is empty and the line ends in "|".
  void Gone(std::string_view key, const std::string& os_path, const std::string& moved_to) override {
    told.push_back(std::string(key) + "|" + Relative(os_path) + "|" + Relative(moved_to));
  }
  std::vector<std::string> told;

 private:
  // Works on the text of the path alone, so it doesn't matter that the file has already left the
  // folder: under the root "/tmp/x", "/tmp/x/gone/b.txt" becomes "gone/b.txt".
  std::string Relative(const std::string& path) const {
    if (path.empty()) return "";
    return fs::path(path).lexically_relative(root_).generic_string();
  }
  std::string root_;
};

class RemoveGoneTellsTest : public ::testing::TestWithParam<TellingCase> {};

TEST_P(RemoveGoneTellsTest, TellsTheKeysWhoseFileLeftTheFolder) {
  const TellingCase& c = GetParam();
  TempDir root;
  fs::create_directories(root / "folder/sub");
  WriteFile(root / "folder/sub/a.txt", "a");
  WriteFile(root / "folder/b.txt", "b");
  RecordingSink sink(root.path());
  // One key for each way a key can go: a file in a subdirectory, a file that isn't there, a path
  // that leaves the folder and a file at the top. The refused key stands before "b.txt", which
  // shows that the keys after a failure are still handled and told.
  const std::vector<std::string> keys = {"sub/a.txt", "missing.txt", "../outside.txt", "b.txt"};
  auto outcome = RemoveGone(keys, c.move ? root / "gone" : "", root / "folder", c.dry_run, nullptr,
                            nullptr, nullptr, &sink);
  // Holds although "../outside.txt" fails: a refused key is missing from what the sink is told,
  // but doesn't end the call.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(sink.told, c.told);
}

// The values are positional: name, move, dry_run, told. A missing file is told in all three cases,
// since it isn't in the folder; under "Moved" it even carries the path it would have had,
// "gone/missing.txt". In the dry run it is the one key told, because "sub/a.txt" and "b.txt" stay
// where they are.
INSTANTIATE_TEST_SUITE_P(
    Branches, RemoveGoneTellsTest,
    ::testing::Values(
        TellingCase{"Removed", false, false,
                    {"sub/a.txt|folder/sub/a.txt|", "missing.txt|folder/missing.txt|",
                     "b.txt|folder/b.txt|"}},
        TellingCase{"Moved", true, false,
                    {"sub/a.txt|folder/sub/a.txt|gone/sub/a.txt",
                     "missing.txt|folder/missing.txt|gone/missing.txt",
                     "b.txt|folder/b.txt|gone/b.txt"}},
        TellingCase{"DryRunRemovesNothing", false, true, {"missing.txt|folder/missing.txt|"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tf
