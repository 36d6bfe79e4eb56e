// bld, cmp and rep: what they print on which stream, and what they write.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "batch_commands.h"
#include "internal/delta/block_index.h"
#include "child_process.h"
#include "common_test_names.h"
#include "internal/listfile/list_file.h"
#include "test_support.h"

namespace tf {
namespace {

using namespace tf::testing::common;
using tf::testing::SortedLines;

constexpr const char* kBanner = "Tallyforge V1.2.4\n";

using Output = testing::BatchOutput;
using Command = BatchStatus (*)(const Settings&);

Output Capture(Command command, const Settings& settings) {
  return testing::RunCapturing(command, settings);
}

FileList MustLoad(const std::string& path) {
  auto list = LoadList(path);
  EXPECT_TRUE(list) << path;
  return list ? *list : FileList{};
}

class BatchListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "folder";
    WriteFile(folder_ + NativePath("/a.txt"), "abc");
    WriteFile(folder_ + NativePath("/sub/b.txt"), "xyz");
    WriteFile(folder_ + NativePath("/.git/HEAD"), "ignored");
  }
  Settings WithFolder() const {
    Settings s;
    s.folder = folder_;
    s.outfile = dir_ / "out.nfo";
    return s;
  }

  TempDir dir_;
  std::string folder_;
  ScopedRecordingLogger log_;
};

// Missing settings: the message on stderr, the help, nothing written.
TEST_F(BatchListTest, MissingSettingsComplainAndShowTheHelp) {
  Settings full = WithFolder();
  full.filea = dir_ / "a.nfo";
  full.fileb = dir_ / "b.nfo";
  const struct {
    Command command;
    std::string Settings::*cleared;
    const char* message;
  } cases[] = {
      {bld, &Settings::folder, "please set input folder (-f)\n"},
      {cmp, &Settings::filea, "please set filea and fileb\n"},
      {cmp, &Settings::fileb, "please set filea and fileb\n"},
      {rep, &Settings::folder, "please set input folder (-f) , infilea (-a) and outfile (-o)\n"},
      {rep, &Settings::filea, "please set input folder (-f) , infilea (-a) and outfile (-o)\n"},
      {rep, &Settings::outfile, "please set input folder (-f) , infilea (-a) and outfile (-o)\n"},
  };
  for (const auto& c : cases) {
    Settings settings = full;
    settings.*c.cleared = "";
    const Output output = Capture(c.command, settings);
    EXPECT_TRUE(output.err.starts_with(c.message)) << output.err;
    EXPECT_NE(output.err.find("--folder"), std::string::npos);  // the option listing
    EXPECT_TRUE(output.out.starts_with(kBanner)) << output.out;
    EXPECT_EQ(output.status, BatchStatus::kUsage);
    EXPECT_FALSE(Exists(dir_ / "out.nfo"));
  }
  EXPECT_TRUE(log_->Records().empty());
}

TEST_F(BatchListTest, BldSavesTheListAndSaysSo) {
  const Output output = Capture(bld, WithFolder());
  EXPECT_EQ(output.out, "build checksum list with 2 entries for " + folder_ + "\n");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(MustLoad(dir_ / "out.nfo"), (FileList{{"a.txt", {kAbc, 3}}, {"sub/b.txt", {kXyz, 3}}}));
}

// Its empty list, published, would tell every client to delete everything.
TEST_F(BatchListTest, BldOfAMissingFolderWritesNoList) {
  Settings settings = WithFolder();
  settings.folder = dir_ / "missing";
  const Output output = Capture(bld, settings);
  EXPECT_EQ(output.status, BatchStatus::kFailed);
  EXPECT_EQ(output.out, "");
  EXPECT_FALSE(Exists(dir_ / "out.nfo"));
  const auto refused = log_->WithMessage("folder not found");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, log::Level::kError);
  EXPECT_EQ(refused[0].Field("folder"), settings.folder);
}

TEST_F(BatchListTest, BldDryRunListsAndWritesNothing) {
  Settings settings = WithFolder();
  settings.dry_run = true;
  const Output output = Capture(bld, settings);
  EXPECT_EQ(SortedLines(output.out),
            (std::vector<std::string>{std::string("a.txt -> ") + kAbc,
                                      std::string("sub/b.txt -> ") + kXyz}));
  EXPECT_EQ(output.err, "");
  EXPECT_FALSE(Exists(dir_ / "out.nfo"));
}

// A save that fails is logged and not followed by the success line.
TEST_F(BatchListTest, FailedSaveIsReportedNotSummarised) {
  Settings settings = WithFolder();
  settings.outfile = dir_ / "no-such-dir/out.nfo";
  settings.filea = dir_ / "a.nfo";
  ASSERT_TRUE(SaveList({{"a.txt", {kAbc, 3}}}, settings.filea));
  for (auto command : {bld, rep}) {
    log_->Clear();
    const Output output = Capture(command, settings);
    EXPECT_EQ(output.status, BatchStatus::kFailed);
    EXPECT_EQ(output.out.find("build checksum list"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("repair done"), std::string::npos) << output.out;
    const auto failed = log_->WithMessage("failed to save list");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::kError);
    EXPECT_TRUE(failed[0].HasField("error"));
    EXPECT_EQ(failed[0].Field("outfile"), settings.outfile);
  }
}

TEST_F(BatchListTest, CmpPrintsChangedAndNewThenGoneOnStderr) {
  Settings settings;
  settings.filea = dir_ / "local.nfo";
  settings.fileb = dir_ / "server.nfo";
  ASSERT_TRUE(SaveList({{"same", {kAbc, 3}},
                        {"changed", {kAbc, 3}},
                        {"nohash", {"", 3}},
                        {"gone", {kAbc, 3}}},
                       settings.filea));
  ASSERT_TRUE(SaveList({{"same", {kAbc, 3}},
                        {"changed", {kAbc, 4}},
                        {"nohash", {kAbc, 3}},
                        {"new", {kXyz, 3}}},
                       settings.fileb));
  const Output output = Capture(cmp, settings);
  EXPECT_EQ(output.out, "");
  // The key without a local hash is both changed and new.
  EXPECT_EQ(SortedLines(output.err), (std::vector<std::string>{"C->changed", "C->new", "C->nohash",
                                                              "C->nohash", "D->gone"}));
  EXPECT_TRUE(output.err.ends_with("D->gone\n")) << output.err;
  EXPECT_TRUE(log_->Records().empty());
}

// Enough keys that the listing goes out in several writes: none is lost,
// cut or doubled where one write ends and the next begins.
TEST_F(BatchListTest, CmpPrintsEveryKeyOfALongListingWhole) {
  Settings settings;
  settings.filea = dir_ / "local.nfo";
  settings.fileb = dir_ / "server.nfo";
  FileList local, server;
  std::vector<std::string> expected_changed, expected_gone;
  for (int i = 0; i < 6000; ++i) {
    const std::string key = "folder" + std::to_string(i % 37) + "/file" + std::to_string(i) + ".dat";
    local[key] = {kAbc, 3};
    if (i % 2 == 0) {
      server[key] = {kXyz, 3};
      expected_changed.push_back("C->" + key);
    } else {
      expected_gone.push_back("D->" + key);
    }
  }
  ASSERT_TRUE(SaveList(local, settings.filea));
  ASSERT_TRUE(SaveList(server, settings.fileb));
  const Output output = Capture(cmp, settings);
  ASSERT_GT(output.err.size(), 2 * 64 * 1024u);
  ASSERT_TRUE(output.err.ends_with("\n"));
  const size_t first_gone = output.err.find("D->");
  ASSERT_NE(first_gone, std::string::npos);
  std::sort(expected_changed.begin(), expected_changed.end());
  std::sort(expected_gone.begin(), expected_gone.end());
  EXPECT_EQ(SortedLines(output.err.substr(0, first_gone)), expected_changed);
  EXPECT_EQ(SortedLines(output.err.substr(first_gone)), expected_gone);
}

TEST_F(BatchListTest, CmpOfIdenticalListsPrintsNothing) {
  Settings settings;
  settings.filea = dir_ / "a.nfo";
  settings.fileb = dir_ / "b.nfo";
  ASSERT_TRUE(SaveList({{"x", {kAbc, 3}}}, settings.filea));
  ASSERT_TRUE(SaveList({{"x", {kAbc, 3}}}, settings.fileb));
  const Output output = Capture(cmp, settings);
  EXPECT_EQ(output.out + output.err, "");
}

TEST_F(BatchListTest, ListsThatFailToLoadAreOnlyLogged) {
  ASSERT_TRUE(SaveList({}, dir_ / "good.nfo"));
  Settings settings = WithFolder();
  const struct {
    Command command;
    std::string filea, fileb, message;
  } cases[] = {
      {cmp, dir_ / "good.nfo", dir_ / "missing.nfo", "failed to load fileb"},
      {cmp, dir_ / "missing.nfo", dir_ / "good.nfo", "failed to load filea"},
      {rep, dir_ / "missing.nfo", "", "failed to load filea"},
  };
  for (const auto& c : cases) {
    log_->Clear();
    settings.filea = c.filea;
    settings.fileb = c.fileb;
    const Output output = Capture(c.command, settings);
    EXPECT_EQ(output.status, BatchStatus::kFailed) << c.message;
    EXPECT_EQ(output.out + output.err, "") << c.message;
    const auto records = log_->Records();
    ASSERT_EQ(records.size(), 1u) << c.message;
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(records[0].level, log::Level::kError);
    EXPECT_TRUE(records[0].HasField("error"));
  }
  EXPECT_FALSE(Exists(dir_ / "out.nfo"));
}

TEST_F(BatchListTest, RepDropsMissingFilesAndListsUnknownOnes) {
  Settings settings = WithFolder();
  settings.filea = dir_ / "local.nfo";
  ASSERT_TRUE(SaveList({{"a.txt", {"", 3}}, {"missing.txt", {kAbc, 3}}}, settings.filea));
  const std::string before = ReadFile(settings.filea);
  const Output output = Capture(rep, settings);
  // a.txt has no hash, so it is unknown as well as repaired.
  const std::string found = "found 2 unkown files, remove them manualy\n";
  ASSERT_TRUE(output.out.starts_with(found)) << output.out;
  EXPECT_TRUE(output.out.ends_with("repair done, hashed 1 files\n")) << output.out;
  EXPECT_EQ(SortedLines(output.out),
            SortedLines(found + "->" + folder_ + NativePath("/a.txt") + "\n->" + folder_ +
                        NativePath("/sub/b.txt") + "\nrepair done, hashed 1 files\n"));
  EXPECT_EQ(MustLoad(dir_ / "out.nfo"), (FileList{{"a.txt", {kAbc, 3}}}));
  EXPECT_EQ(ReadFile(settings.filea), before);  // rep writes outfile only
}

TEST_F(BatchListTest, RepIgnoreUnknownAndDryRun) {
  Settings settings = WithFolder();
  settings.filea = dir_ / "local.nfo";
  ASSERT_TRUE(SaveList({{"a.txt", {kAbc, 3}}}, settings.filea));

  settings.ignoreunkown = true;
  Output output = Capture(rep, settings);
  EXPECT_EQ(output.out, "repair done, hashed 1 files\n");

  settings.ignoreunkown = false;
  settings.dry_run = true;
  std::remove(settings.outfile.c_str());
  output = Capture(rep, settings);
  EXPECT_EQ(output.out, "found 1 unkown files, remove them manualy\n->" + folder_ +
                            NativePath("/sub/b.txt") + "\na.txt -> " + kAbc + "\n");
  EXPECT_FALSE(Exists(settings.outfile));
}

// End to end through the program: streams, exit status and the default
// outfile in the working directory.
class BatchListBinaryTest : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out, err;
  };
  // The program in the test's directory with `args` (separated by spaces).
  Run Tallyforge(const std::string& args) {
    std::vector<std::string> argv = {TALLYFORGE_BINARY};
    std::istringstream words(args);
    for (std::string word; words >> word;) argv.push_back(word);
    return Start(argv);
  }
  // `command` run by the shell in the test's directory.
  Run Shell(const std::string& command_line) { return Start({"/bin/sh", "-c", command_line}); }
  Run Start(const std::vector<std::string>& argv) {
    testing::ChildProcess child(argv, "", {.cwd = dir_.path()});
    const int status = child.Wait(std::chrono::seconds(120));
    return {status, child.out(), child.err()};
  }
  TempDir dir_;
};

// -B publishes a block index beside the list for each file of 1 MiB and
// more, describing it as listed; later runs keep the folder to exactly the
// indexed files, and a dry run touches none of it.
TEST_F(BatchListBinaryTest, BlockIndexesArePublishedBesideTheListAndPruned) {
  const std::string big(delta::kMinIndexedFileSize + 10, 'b');
  WriteFile(dir_ / "folder/sub/big.bin", big);
  WriteFile(dir_ / "folder/small.txt", "abc");
  const std::string index_file = NativePath(dir_ / "out.nfo.blocks/sub/big.bin.blk");

  Run run = Tallyforge("-c bld -B -d -f folder -o out.nfo");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(testing::Exists(dir_ / "out.nfo.blocks")) << "a dry run writes no index";

  for (const std::string command : {"bld -B -f folder -o out.nfo", "rep -B -f folder -a out.nfo -o out.nfo"}) {
    run = Tallyforge("-c " + command);
    ASSERT_EQ(run.status, 0) << command << "\n" << run.err;
    const FileList list = MustLoad(dir_ / "out.nfo");
    const auto index = delta::DecodeBlockIndex(ReadFile(index_file));
    ASSERT_TRUE(index) << command;
    EXPECT_EQ(index->file_size, static_cast<int64_t>(big.size()));
    EXPECT_EQ(index->digest, *delta::DigestBytes(list.find("sub/big.bin")->second.Hash.view())) << command;
    EXPECT_FALSE(testing::Exists(dir_ / "out.nfo.blocks/small.txt.blk")) << command;
  }

  // Shrunk below the bound, the file loses its index; without -B nothing
  // beside the list is touched.
  WriteFile(dir_ / "folder/sub/big.bin", "now small");
  run = Tallyforge("-c bld -f folder -o out.nfo");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(testing::Exists(index_file));
  run = Tallyforge("-c bld -B -f folder -o out.nfo");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(testing::Exists(index_file));
}

TEST_F(BatchListBinaryTest, BuildCompareRepair) {
  WriteFile(dir_ / "folder/a.txt", "abc");
  WriteFile(dir_ / "folder/b.txt", "xyz");

  Run run = Tallyforge("-c bld -f folder -o built.nfo");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "build checksum list with 2 entries for folder\n");

  std::remove((dir_ / "folder/b.txt").c_str());
  WriteFile(dir_ / "folder/c.txt", "new");
  run = Tallyforge("-c rep -f folder -a built.nfo");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "found 1 unkown files, remove them manualy\n->" + NativePath("folder/c.txt") +
                         "\nrepair done, hashed 1 files\n");
  EXPECT_NE(run.err.find("failed to Hash"), std::string::npos);  // the console log
  EXPECT_EQ(MustLoad(dir_ / "checksums.nfo"), (FileList{{"a.txt", {kAbc, 3}}}));

  run = Tallyforge("-c cmp -a checksums.nfo -b built.nfo");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "C->b.txt\n");

  run = Tallyforge("-c cmp -a built.nfo -b missing.nfo");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("failed to load fileb"), std::string::npos);
}

// Every listed file gone at once: each hashing thread logs its Error record
// (with its call stack) at the same moment as the others. The records must
// all arrive whole and the command end normally, run after run.
TEST_F(BatchListBinaryTest, ErrorRecordsFromManyHashingThreadsAtOnce) {
  constexpr int kFiles = 48;
  for (int i = 0; i < kFiles; ++i) WriteFile(dir_ / ("folder/f" + std::to_string(i) + ".txt"), "abc");
  ASSERT_EQ(Tallyforge("-c bld -f folder -o built.nfo").status, 0);
  for (int i = 0; i < kFiles; ++i) std::remove((dir_ / ("folder/f" + std::to_string(i) + ".txt")).c_str());

  for (int round = 0; round < 3; ++round) {
    const Run run = Tallyforge("-c rep -f folder -a built.nfo -o repaired.nfo");
    ASSERT_EQ(run.status, 0) << "round " << round << "\n" << run.err;
    EXPECT_EQ(run.out, "repair done, hashed 0 files\n") << "round " << round;
    // Each record whole: its level and its message on one line.
    size_t records = 0;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\tERROR\t") == std::string::npos) continue;
      EXPECT_NE(line.find("\tfailed to Hash\t"), std::string::npos) << line;
      ++records;
    }
    EXPECT_EQ(records, static_cast<size_t>(kFiles)) << "round " << round << "\n" << run.err;
    EXPECT_EQ(MustLoad(dir_ / "repaired.nfo"), FileList{}) << "round " << round;
  }
}

// A list of a folder that isn't there would be empty, and published it
// tells every client to delete everything: the folder is refused, nothing
// is printed or written, and the status says so. A folder given as a link
// to one is followed.
TEST_F(BatchListBinaryTest, FolderThatIsNotThereIsRefused) {
  WriteFile(dir_ / "real/a.txt", "abc");
  WriteFile(dir_ / "plain-file", "x");
  const bool linked = testing::MakeSymlink("real", dir_ / "current", true);
  ASSERT_TRUE(SaveList({{"a.txt", {kAbc, 3}}}, dir_ / "published.nfo"));
  const std::string published = ReadFile(dir_ / "published.nfo");
  const struct {
    const char* folder;
    const char* message;
  } refused[] = {{"missing", "folder not found"}, {"plain-file", "folder is not a directory"}};
  for (const auto& c : refused) {
    for (const std::string command : {"bld", "rep"}) {
      const Run run = Tallyforge("-c " + command + " -f " + c.folder +
                                 " -a published.nfo -o published.nfo");
      EXPECT_EQ(run.status, 1) << command << " " << c.folder;
      EXPECT_EQ(run.out, "") << command << " " << c.folder;
      EXPECT_NE(run.err.find(std::string("\t") + c.message + "\t{\"folder\": \"" + c.folder + "\""),
                std::string::npos)
          << run.err;
      EXPECT_EQ(ReadFile(dir_ / "published.nfo"), published) << command << " " << c.folder;
    }
  }
  if (!linked) GTEST_SKIP() << "symbolic links can't be made on this system; the rest held";
  Run run = Tallyforge("-c bld -f current -o built.nfo");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "build checksum list with 1 entries for current\n");
  run = Tallyforge("-c rep -f current/ -a built.nfo -o repaired.nfo");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "repair done, hashed 1 files\n");
}

// An output path given as a URL can't be written, and its credentials
// never reach the log.
TEST_F(BatchListBinaryTest, SaveThatFailsEndsWithStatus1AndMasksCredentials) {
  WriteFile(dir_ / "folder/a.txt", "abc");
  const Run run = Tallyforge("-c bld -f folder -o http://user:secret@127.0.0.1:1/list.nfo");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("failed to save list"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("http://xxxxx@127.0.0.1:1/list.nfo"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
}

// Some containers and chroots have no /proc. Lists are then saved through
// a named temporary file, and a save must still succeed.
TEST_F(BatchListBinaryTest, BldSavesWithoutProc) {
#ifndef __linux__
  GTEST_SKIP() << "/proc and mount namespaces are Linux's";
#endif
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime of this build needs /proc itself; the release run checks this";
#endif
  if (testing::ChildProcess({"unshare", "--mount", "--propagation", "private", "true"})
          .Wait(std::chrono::seconds(60)) != 0) {
    GTEST_SKIP() << "needs a private mount namespace (unshare, as root) to hide /proc";
  }
  WriteFile(dir_ / "folder/a.txt", "abc");
  const Run run = Shell(
      "unshare --mount --propagation private sh -c "
      "'umount -l /proc && exec \"$0\" -c bld -f folder -o built.nfo' '" TALLYFORGE_BINARY "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "build checksum list with 1 entries for folder\n");
  EXPECT_EQ(MustLoad(dir_ / "built.nfo"), (FileList{{"a.txt", {kAbc, 3}}}));
}

}  // namespace
}  // namespace tf
