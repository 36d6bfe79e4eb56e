// Publishing signed lists and updating only from them: `bld --signkey` as
// a publisher runs it, then `cmp`, `upd`, `shw`, `noob` and the
// interactive `verifykey` and `update` with the verify key set.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch_commands.h"
#include "interactive_commands.h"
#include "interactive_settings_commands.h"
#include "signing_keys.h"
#include "update_scene.h"

namespace tf {
namespace {

using testing::Files;
using testing::KeyPair;
using testing::MakeKeyPair;
using testing::ReadFile;
using testing::ReadTree;
using testing::ScopedRecordingLogger;
using testing::StringReplyWriter;
using testing::UpdateScene;

using Output = testing::BatchOutput;
using testing::RunCapturing;

const Files kOldRelease = {{"keep.txt", "same in both"}, {"changed.txt", "old"}, {"gone.txt", "x"}};
const Files kNewRelease = {{"keep.txt", "same in both"}, {"changed.txt", "new, longer"},
                           {"sub/new.bin", std::string(5000, 'n')}};

// Each test starts with the new release signed and served and the old one in the local folder.
// Tests then vary the served pair, the keys or the files on disk.
class SignedListsTest : public ::testing::Test {
 protected:
  // The release as a publisher puts it out: `bld --signkey` over its
  // folder, the list and its signature served beside each other.
  void SetUp() override {
    scene.Publish(kNewRelease);
    testing::WriteTree(release, kNewRelease);
    Settings settings;
    settings.folder = release;
    settings.outfile = published;
    ASSERT_TRUE(settings.signkey.Set(publisher.private_pem));
    const Output output = RunCapturing(bld, settings);
    // ASSERT stops here if the list was not built, before its files are read and served below.
    ASSERT_EQ(output.out, "build checksum list with 3 entries for " + release + "\n");
    ServeSigned(ReadFile(published), ReadFile(published + ".sig"));
    scene.PrepareLocal(kOldRelease);
  }

  // Replaces the list and its signature together, so a test can pair a list with any signature.
  // std::nullopt stands for a server that has no signature to give.
  void ServeSigned(std::string list, std::optional<std::string> signature) {
    scene.ServeBytes("server.nfo", std::move(list));
    scene.ServeBytes("server.nfo.sig", std::move(signature));
  }

  Settings Verifying() {
    Settings settings = scene.BaseSettings();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used
    // in a function that returns one.
    EXPECT_TRUE(settings.verifykey.Set(publisher.public_pem));
    return settings;
  }

  // A signature over the same list made with another key.
  std::string StrangersSignature() {
    const KeyPair stranger = MakeKeyPair(scene.dir, "stranger");
    const ListKey key = testing::LoadKey(ListKey::Kind::kPrivate, stranger.private_pem);
    // Saved under a name of its own, so the publisher's list and signature stay as they are. The
    // entries are those of the real release; only the key differs.
    EXPECT_TRUE(SaveList(testing::ListOf(kNewRelease), scene.dir / "stranger.nfo", &key));
    return ReadFile(scene.dir / "stranger.nfo.sig");
  }

  // Members are initialized in the order written: scene has to come before publisher, release and
  // published, which are built from scene.dir.
  ScopedRecordingLogger log;
  UpdateScene scene;
  const KeyPair publisher = MakeKeyPair(scene.dir, "publisher");
  const std::string release = scene.dir / "release";
  const std::string published = scene.dir / "published.nfo";
};

TEST_F(SignedListsTest, BldSignsAndCmpAndUpdAcceptTheSignedList) {
  const Settings settings = Verifying();
  const Output compared = RunCapturing(cmp, settings);
  EXPECT_NE(compared.err.find("C->changed.txt\n"), std::string::npos) << compared.err;
  // cmp could print differences only after loading the server's list, and no load error means the
  // signature was accepted.
  EXPECT_EQ(log->Count("failed to load fileb"), 0u);

  RunCapturing(upd, settings);
  // The whole tree is compared, so this also proves that gone.txt was removed and sub/new.bin was
  // created.
  EXPECT_EQ(ReadTree(scene.folder), kNewRelease);
  EXPECT_EQ(scene.LocalList(), testing::ListOf(kNewRelease));
  // The stored local list is the tool's own: it needs no signature.
  EXPECT_FALSE(testing::Exists(scene.filea + ".sig"));
}

TEST_F(SignedListsTest, UpdRefusesListsTheKeyDoesNotVouchForAndChangesNothing) {
  const std::string list = ReadFile(published);
  const std::string signature = ReadFile(published + ".sig");
  std::string one_byte_changed = list;
  // Flipping one bit of the middle byte always changes it and keeps the length, so the size alone
  // can't give the change away.
  one_byte_changed[one_byte_changed.size() / 2] ^= 0x20;
  // The server list on disk, published without its signature.
  const std::string unsigned_on_disk = scene.dir / "unsigned.nfo";
  testing::WriteFile(unsigned_on_disk, list);

  struct Case {
    const char* name;
    std::string list;
    std::optional<std::string> signature;
    const char* error;
    std::string fileb;  // "" for the served list
  };
  // In the last case the server still offers a valid pair, but fileb names the copy on disk, which
  // has no signature beside it. A signature from elsewhere must not count for it.
  const std::vector<Case> cases = {
      {"list_changed_by_one_byte", one_byte_changed, signature, kSignatureDoesNotVerify, ""},
      {"signature_of_another_key", list, StrangersSignature(), kSignatureDoesNotVerify, ""},
      {"signature_truncated", list, signature.substr(0, 40), kSignatureDoesNotVerify, ""},
      {"signature_missing_over_http", list, std::nullopt, kSignatureMissing, ""},
      {"signature_missing_on_disk", list, signature, kSignatureMissing, unsigned_on_disk},
  };
  // Read once for all cases: since none may change anything, the folder and local list are not
  // restored between them.
  const std::string local_list = ReadFile(scene.filea);
  for (const Case& c : cases) {
    // Cleared so that the counts below belong to this case alone.
    log->Clear();
    ServeSigned(c.list, c.signature);
    Settings settings = Verifying();
    if (!c.fileb.empty()) settings.fileb = c.fileb;

    const Output output = RunCapturing(upd, settings);

    EXPECT_EQ(output.out, "") << c.name;
    EXPECT_EQ(ReadTree(scene.folder), kOldRelease) << c.name;
    EXPECT_EQ(ReadFile(scene.filea), local_list) << c.name;
    // The refusal has to come before any release file is requested, not merely before one is
    // written.
    EXPECT_EQ(scene.FileRequests(), 0u) << c.name;
    const auto failed = log->WithMessage("failed to load fileb");
    // ASSERT because the next line indexes the first entry.
    ASSERT_EQ(failed.size(), 1u) << c.name;
    EXPECT_EQ(failed[0].Field("error"), c.error) << c.name;
    EXPECT_EQ(log->Count("load and compare failed, exiting"), 1u) << c.name;
  }
}

// A local list by URL was not written by this tool: it is checked too.
TEST_F(SignedListsTest, LocalListByUrlMustBeSignedToo) {
  // Served without a signature, while the server's own list keeps its valid one, so the failure
  // can only come from filea.
  scene.ServeBytes("local.nfo", testing::ListBytes(testing::ListOf(kOldRelease)));
  Settings settings = Verifying();
  settings.filea = scene.server.Url("/lists/local.nfo");
  RunCapturing(upd, settings);
  // at(0) throws when nothing was logged, which fails the test instead of reading past the end.
  EXPECT_EQ(log->WithMessage("failed to load filea").at(0).Field("error"), kSignatureMissing);
  EXPECT_EQ(ReadTree(scene.folder), kOldRelease);
}

TEST_F(SignedListsTest, ShwAndNoobCheckTheListTheyShow) {
  Settings settings = Verifying();
  // The publisher's list on disk has its signature beside it, so both commands pass first.
  settings.filea = published;
  EXPECT_NE(RunCapturing(shw, settings).out.find("keep.txt -> "), std::string::npos);
  EXPECT_NE(RunCapturing(noob, settings).out.find("keep.txt - "), std::string::npos);

  // Only the signature goes; the list itself stays readable. shw reports the failure in its
  // output, while noob prints nothing and leaves it to the log.
  std::filesystem::remove(published + ".sig");
  EXPECT_EQ(RunCapturing(shw, settings).out,
            "failed to load checksum file list signature missing\n");
  EXPECT_EQ(RunCapturing(noob, settings).out, "");
  EXPECT_EQ(log->WithMessage("failed").at(0).Field("error"), kSignatureMissing);
}

TEST_F(SignedListsTest, RepSignsTheRepairedList) {
  Settings settings;
  settings.folder = release;
  settings.filea = published;
  settings.outfile = scene.dir / "repaired.nfo";
  ASSERT_TRUE(settings.signkey.Set(publisher.private_pem));
  EXPECT_EQ(RunCapturing(rep, settings).out, "repair done, hashed 3 files\n");
  // Loading with the public key proves that rep wrote a matching signature beside the new file.
  // The temporary Settings lives until the end of this statement, so its key is there for the
  // whole load.
  const auto loaded = LoadList(settings.outfile, Verifying().verifykey.Check());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, testing::ListOf(kNewRelease));
}

TEST_F(SignedListsTest, BldThatCannotSignReportsAndPrintsNoSummary) {
  const std::string before = ReadFile(published);
  std::filesystem::remove(published + ".sig");
  // This makes the signature's path a folder with a file in it, which a plain remove can't delete.
  testing::WriteFile(published + ".sig/blocker", "the old signature can't be removed");
  // With a fourth file in the release, a newly written list would differ from the old one, so the
  // comparison with `before` would notice it.
  testing::WriteTree(release, {{"more.txt", "more"}});
  Settings settings;
  settings.folder = release;
  settings.outfile = published;
  ASSERT_TRUE(settings.signkey.Set(publisher.private_pem));

  EXPECT_EQ(RunCapturing(bld, settings).out, "");
  EXPECT_EQ(log->Count("failed to save list"), 1u);
  EXPECT_EQ(ReadFile(published), before) << "no list may stand beside another's signature";
}

// The launcher's view: a bad key is reported but never turns checking
// off; a good key refuses a list signed by someone else; "" turns it off.
TEST_F(SignedListsTest, InteractiveVerifykeyGuardsUpdate) {
  // Signed by a stranger for the whole test, so neither the unusable key nor the publisher's may
  // let the list through.
  ServeSigned(ReadFile(published), StrangersSignature());
  Settings settings = scene.BaseSettings();
  StringReplyWriter replies;
  testing::WriteFile(scene.dir / "bad.pem", "no key");

  setVerifyKey(settings, scene.dir / "bad.pem", replies);
  // The reply is "ok" even though the key failed to load; the failure shows only in the log.
  EXPECT_EQ(replies.text, "ok\n");
  const auto failed = log->WithMessage("failed to load verifykey");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kError);
  EXPECT_EQ(failed[0].Field("to"), scene.dir / "bad.pem");
  EXPECT_TRUE(failed[0].HasField("error"));
  EXPECT_EQ(log->Count("set verifykey"), 0u);

  // Clears replies and log first, so what it checks comes from this call. It also leaves the log
  // with only this call's entries, which is why at(0) below finds the newest "set verifykey".
  const auto update_refused = [&](const char* error) {
    replies.text.clear();
    log->Clear();
    EXPECT_EQ(update(settings, replies), Next::kEndMode);
    EXPECT_EQ(replies.text, "error,compare failed\n");
    EXPECT_EQ(log->WithMessage("failed to load fileb").at(0).Field("error"), error);
    EXPECT_EQ(ReadTree(scene.folder), kOldRelease);
    EXPECT_EQ(scene.FileRequests(), 0u);
  };
  // The file that failed to load holds no key, yet the update is refused just as with a key that
  // doesn't match.
  update_refused(kSignatureDoesNotVerify);

  replies.text.clear();
  setVerifyKey(settings, publisher.public_pem, replies);
  EXPECT_EQ(replies.text, "ok\n");
  EXPECT_EQ(log->WithMessage("set verifykey").at(0).Field("to"), publisher.public_pem);
  update_refused(kSignatureDoesNotVerify);

  replies.text.clear();
  setVerifyKey(settings, "", replies);
  EXPECT_EQ(log->WithMessage("set verifykey").at(0).Field("to"), "");
  replies.text.clear();
  // The served list and signature are the ones refused twice above; only the verifykey setting has
  // changed.
  EXPECT_EQ(update(settings, replies), Next::kContinue);
  EXPECT_EQ(ReadTree(scene.folder), kNewRelease);
}

}  // namespace
}  // namespace tf
