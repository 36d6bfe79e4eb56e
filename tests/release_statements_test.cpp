// Signed releases through the binary: `bld -k` writes a release statement
// beside the list, and `upd`, `cmp`, `noob` and the interactive mode with a
// verify key take a list only with a statement that vouches for it, of the
// expected channel, not expired and not older than the release this client
// installed; the server list by URL and on disk alike.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/text_bytes.h"
#include "child_process.h"
#include "internal/listfile/accepted_releases.h"
#include "internal/listfile/release_statement.h"
#include "signing_keys.h"
#include "tool_run.h"
#include "update_scene.h"

namespace tf {
namespace {

using testing::Files;
using testing::ReadFile;
using testing::ReadTree;
using testing::RunTool;
using testing::ToolRun;

const Files kRelease1 = {{"app.txt", "version 1"}, {"data.bin", "same"}};
const Files kRelease2 = {{"app.txt", "version 2, patched"}, {"data.bin", "same"}};
const Files kRelease3 = {{"app.txt", "version 3"}, {"data.bin", "same"}};

// The four files a signed release puts out; a file left out is not served.
struct Published {
  std::string list, signature;
  std::optional<std::string> statement, statement_signature;

  Published WithoutStatement() const { return {list, signature, std::nullopt, std::nullopt}; }
  uint64_t Serial() const {
    const auto parsed = ParseReleaseStatement(statement.value_or(""));
    EXPECT_TRUE(parsed.has_value()) << statement.value_or("(none)");
    return parsed ? parsed->serial : 0;
  }
};

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Says(const ToolRun& run, const std::string& text) {
  return (run.out + run.err).find(text) != std::string::npos;
}

// Where the client finds the server list.
enum class ServerList { kByUrl, kOnDisk };

const char* NameOf(ServerList list) { return list == ServerList::kByUrl ? "ByUrl" : "OnDisk"; }
// Test listings name the case rather than dump its bytes.
[[maybe_unused]] void PrintTo(ServerList list, std::ostream* out) { *out << NameOf(list); }

class ReleaseStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override { scene.PrepareLocal(kRelease1); }

  // `bld -k` over a folder holding `files`, to the one published list.
  Published Build(const Files& files, const std::string& channel = "", int expires_days = 0) {
    std::filesystem::remove_all(release_folder);
    testing::WriteTree(release_folder, files);
    std::vector<std::string> args = {"-c", "bld", "-f", release_folder, "-o", published,
                                     "-k", publisher.private_pem};
    if (!channel.empty()) args.insert(args.end(), {"-R", channel});
    if (expires_days != 0) args.insert(args.end(), {"-E", std::to_string(expires_days)});
    const ToolRun built = RunTool(args);
    EXPECT_EQ(built.status, 0) << built.err;
    return {ReadFile(published), ReadFile(published + ".sig"), ReadFile(published + ".release"),
            ReadFile(published + ".release.sig")};
  }

  // Serves `files` and `release` as the server list, by URL and on disk.
  void Serve(const Files& files, const Published& release) {
    scene.Publish(files);
    const std::vector<std::pair<std::string, std::optional<std::string>>> beside = {
        {"", release.list},
        {".sig", release.signature},
        {".release", release.statement},
        {".release.sig", release.statement_signature}};
    for (const auto& [suffix, bytes] : beside) {
      scene.ServeBytes("server.nfo" + suffix, bytes);
      const std::string path = scene.server_list_path + suffix;
      std::filesystem::remove(path);
      if (bytes) testing::WriteFile(path, *bytes);
    }
  }

  std::string ServerListSource() const {
    return where == ServerList::kByUrl ? scene.BaseSettings().fileb : scene.server_list_path;
  }

  // A client command against the served list, with the verify key.
  ToolRun Client(const std::string& command, const std::string& channel = "",
                 const std::vector<std::string>& more = {}) {
    const Settings s = scene.BaseSettings();
    std::vector<std::string> args = {"-c", command, "-a", s.filea, "-b", ServerListSource(),
                                     "-f", s.folder, "-u", s.baseurl, "-v", publisher.public_pem,
                                     "-t", "0"};
    if (!channel.empty()) args.insert(args.end(), {"-R", channel});
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }

  std::string KeyId() const {
    return testing::LoadKey(ListKey::Kind::kPublic, publisher.public_pem).Id();
  }

  std::optional<uint64_t> Remembered(const std::string& channel = "") const {
    auto accepted = AcceptedReleases::Load(accepted_path);
    EXPECT_TRUE(accepted.has_value());
    if (!accepted) return std::nullopt;
    return accepted->Highest(KeyId(), channel);
  }

  // `release` with its statement as `change` makes it, signed anew.
  Published Restated(Published release, const std::function<void(ReleaseStatement&)>& change) {
    auto statement = ParseReleaseStatement(release.statement.value_or(""));
    EXPECT_TRUE(statement.has_value());
    change(*statement);
    release.statement = EncodeReleaseStatement(*statement);
    const ListKey key = testing::LoadKey(ListKey::Kind::kPrivate, publisher.private_pem);
    release.statement_signature = *SignListFile(key, AsBytes(*release.statement));
    return release;
  }

  ServerList where = ServerList::kByUrl;
  testing::UpdateScene scene;
  const testing::KeyPair publisher = testing::MakeKeyPair(scene.dir, "publisher");
  const std::string release_folder = scene.dir / "release";
  const std::string published = scene.dir / "published.nfo";
  const std::string accepted_path = scene.filea + ".accepted";
};

// Every client test, with the server list by URL and on disk.
class EachSourceTest : public ReleaseStatementsTest,
                       public ::testing::WithParamInterface<ServerList> {
 protected:
  void SetUp() override {
    where = GetParam();
    ReleaseStatementsTest::SetUp();
  }
};

TEST_P(EachSourceTest, NewerReleaseIsInstalledAndRememberedAndAnOlderOneRefused) {
  const Published first = Build(kRelease2);
  Serve(kRelease2, first);
  const ToolRun updated = Client("upd");
  ASSERT_EQ(updated.status, 0) << updated.out << updated.err;
  EXPECT_EQ(ReadTree(scene.folder), kRelease2);
  EXPECT_EQ(Remembered(), first.Serial());

  // A newer release, built over the same published list: a higher serial.
  const Published second = Build(kRelease3);
  EXPECT_GT(second.Serial(), first.Serial());
  Serve(kRelease3, second);
  ASSERT_EQ(Client("upd").status, 0);
  EXPECT_EQ(ReadTree(scene.folder), kRelease3);
  EXPECT_EQ(Remembered(), second.Serial());

  // The first release, validly signed, served again: a rollback.
  const std::string local_list = ReadFile(scene.filea);
  const std::string accepted = ReadFile(accepted_path);
  Serve(kRelease2, first);
  const ToolRun rolled_back = Client("upd");
  EXPECT_EQ(rolled_back.status, 1);
  EXPECT_TRUE(Says(rolled_back, kReleaseOlder)) << rolled_back.out << rolled_back.err;
  EXPECT_EQ(ReadTree(scene.folder), kRelease3);
  EXPECT_EQ(ReadFile(scene.filea), local_list);
  EXPECT_EQ(ReadFile(accepted_path), accepted);
  // cmp says the same and writes nothing.
  const ToolRun compared = Client("cmp");
  EXPECT_EQ(compared.status, 1);
  EXPECT_TRUE(Says(compared, kReleaseOlder)) << compared.out << compared.err;
  EXPECT_EQ(ReadFile(accepted_path), accepted);
}

// A list re-signed before its statement expires, with nothing else new,
// still moves the remembered serial on: nothing to fetch is no reason to
// let the older statement back in.
TEST_P(EachSourceTest, AReSignedListWithNothingToFetchIsRememberedToo) {
  scene.PrepareLocal(kRelease2);
  const Published first = Build(kRelease2, "", 30);
  Serve(kRelease2, first);
  ASSERT_EQ(Client("upd").status, 0);
  EXPECT_EQ(Remembered(), first.Serial());
  const Published resigned = Build(kRelease2, "", 30);
  Serve(kRelease2, resigned);
  ASSERT_EQ(Client("upd").status, 0);
  EXPECT_EQ(Remembered(), resigned.Serial());
  Serve(kRelease2, first);
  EXPECT_TRUE(Says(Client("upd"), kReleaseOlder));
}

TEST_P(EachSourceTest, EachRefusalNamesItsCauseAndChangesNothing) {
  const Published release = Build(kRelease2, "stable");
  const Published other_list = Build(kRelease1, "stable");
  struct Case {
    const char* name;
    Published served;
    std::string client_channel;
    // Accepted before for the channel "stable", when given.
    std::optional<uint64_t> accepted_before;
    std::string error;  // "" when the update goes through
  };
  const std::vector<Case> cases = {
      {"expired", Restated(release, [](ReleaseStatement& s) { s.expires = Now() - 10 * 60; }), "",
       std::nullopt, kReleaseExpired},
      {"within_the_grace", Restated(release, [](ReleaseStatement& s) { s.expires = Now() - 60; }),
       "stable", std::nullopt, ""},
      {"another_channel", release, "beta", std::nullopt, kReleaseOtherChannel},
      {"the_expected_channel", release, "stable", std::nullopt, ""},
      {"statement_of_another_list",
       {release.list, release.signature, other_list.statement, other_list.statement_signature},
       "", std::nullopt, kReleaseDoesNotMatch},
      {"statement_changed_after_signing",
       {release.list, release.signature, *release.statement + "\n", release.statement_signature},
       "", std::nullopt, kReleaseDoesNotVerify},
      {"statement_without_its_signature",
       {release.list, release.signature, release.statement, std::nullopt}, "", std::nullopt,
       kReleaseDoesNotVerify},
      {"statement_signed_by_nobody",
       {release.list, release.signature, release.statement, std::string(64, 'x')}, "",
       std::nullopt, kReleaseDoesNotVerify},
      {"older_than_the_installed", release, "", release.Serial() + 1, kReleaseOlder},
      {"as_old_as_the_installed", release, "", release.Serial(), ""},
      {"missing_once_one_was_accepted", release.WithoutStatement(), "", release.Serial(),
       kReleaseMissing},
      {"missing_for_a_fresh_client", release.WithoutStatement(), "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(accepted_path);
    scene.PrepareLocal(kRelease1);
    if (c.accepted_before) {
      AcceptedReleases before;
      before.Accept(KeyId(), "stable", *c.accepted_before);
      ASSERT_TRUE(before.Save(accepted_path));
    }
    const std::optional<std::string> accepted_text =
        c.accepted_before ? std::optional(ReadFile(accepted_path)) : std::nullopt;
    const std::string local_list = ReadFile(scene.filea);
    Serve(kRelease2, c.served);
    const ToolRun updated = Client("upd", c.client_channel);
    if (c.error.empty()) {
      EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
      EXPECT_EQ(ReadTree(scene.folder), kRelease2);
      if (c.served.statement) {
        EXPECT_EQ(Remembered("stable"), c.served.Serial());
      } else {
        EXPECT_FALSE(testing::Exists(accepted_path));
      }
      continue;
    }
    EXPECT_EQ(updated.status, 1) << updated.out << updated.err;
    EXPECT_TRUE(Says(updated, c.error)) << updated.out << updated.err;
    EXPECT_EQ(ReadTree(scene.folder), kRelease1);
    EXPECT_EQ(ReadFile(scene.filea), local_list);
    if (accepted_text) {
      EXPECT_EQ(ReadFile(accepted_path), *accepted_text);
    } else {
      EXPECT_FALSE(testing::Exists(accepted_path));
    }
  }
}

TEST_P(EachSourceTest, DryRunCmpAndShowRememberNothing) {
  const Published release = Build(kRelease2, "", 30);
  Serve(kRelease2, release);
  EXPECT_EQ(Client("upd", "", {"-d"}).status, 0);
  EXPECT_EQ(Client("cmp").status, 0);
  EXPECT_FALSE(testing::Exists(accepted_path));
  // noob checks the statement beside the list it shows.
  const ToolRun shown = RunTool({"-c", "noob", "-a", ServerListSource(), "-v", publisher.public_pem});
  EXPECT_EQ(shown.status, 0) << shown.err;
  const ToolRun other = RunTool({"-c", "noob", "-a", ServerListSource(), "-v",
                                 publisher.public_pem, "-R", "beta"});
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(Says(other, kReleaseOtherChannel)) << other.out << other.err;
  EXPECT_FALSE(testing::Exists(accepted_path));
}

// The interactive mode: the setting `release`, and `check` and `update`
// loading the server list with it.
TEST_P(EachSourceTest, InteractiveCheckAndUpdateHoldToTheReleaseSetting) {
  const Published release = Build(kRelease2, "stable");
  Serve(kRelease2, release);
  const Settings s = scene.BaseSettings();
  const std::string setup = "filea " + s.filea + "\nfileb " + ServerListSource() +
                            "\nfolder " + s.folder + "\nbaseurl " + s.baseurl +
                            "\nretries 0\nverifykey " + publisher.public_pem + "\n";
  // With --logging the records go to the log file in the working folder.
  const std::string cwd = scene.dir / "cwd";
  std::filesystem::create_directories(cwd);
  const ToolRun refused =
      RunTool({"--interactive", "--logging"}, cwd, setup + "release beta\ncheck\nquit\n");
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_NE(refused.out.find("ok\nerror, check log\n"), std::string::npos) << refused.out;
  EXPECT_NE(ReadFile(cwd + "/tallyforge.log").find(kReleaseOtherChannel), std::string::npos);
  EXPECT_EQ(ReadTree(scene.folder), kRelease1);
  EXPECT_FALSE(testing::Exists(accepted_path));

  const ToolRun updated = RunTool({"--interactive"}, cwd, setup + "release stable\nupdate\nquit\n");
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(ReadTree(scene.folder), kRelease2) << updated.out;
  EXPECT_EQ(Remembered("stable"), release.Serial());
}

INSTANTIATE_TEST_SUITE_P(Sources, EachSourceTest,
                         ::testing::Values(ServerList::kByUrl, ServerList::kOnDisk),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// The statement's layout, its signature and the list it names, as anyone
// checks them with the public tools.
TEST_F(ReleaseStatementsTest, StatementNamesTheListAndChecksWithTheOpensslTools) {
  const Published release = Build(kRelease2, "stable", 7);
  const int64_t now = Now();
  const auto statement = ParseReleaseStatement(*release.statement);
  ASSERT_TRUE(statement.has_value()) << *release.statement;
  EXPECT_EQ(statement->channel, "stable");
  EXPECT_EQ(statement->list_size, release.list.size());
  EXPECT_EQ(statement->list_sha256, Sha256Hex(AsBytes(release.list)));
  EXPECT_NEAR(static_cast<double>(statement->signed_at), static_cast<double>(now), 60);
  EXPECT_GE(statement->serial, static_cast<uint64_t>(statement->signed_at));
  ASSERT_TRUE(statement->expires.has_value());
  EXPECT_EQ(*statement->expires, statement->signed_at + 7 * 86400);
  EXPECT_EQ(release.statement_signature->size(), kSignatureBytes);
  EXPECT_FALSE(ParseReleaseStatement(Build(kRelease2).statement.value_or(""))->expires.has_value());
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl command of the build host";
#else
  const Published signed_list = Build(kRelease2, "stable", 7);
  const auto openssl_verifies = [&](const std::string& file, const std::string& signature) {
    testing::ChildProcess verify({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                                  publisher.public_pem, "-rawin", "-in", file, "-sigfile",
                                  signature});
    return verify.Wait(std::chrono::seconds(60)) == 0;
  };
  EXPECT_TRUE(openssl_verifies(published + ".release", published + ".release.sig"));
  EXPECT_TRUE(openssl_verifies(published, published + ".sig"));
  testing::ChildProcess digest({"openssl", "dgst", "-sha256", "-r", published});
  EXPECT_EQ(digest.Wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(digest.out().substr(0, 64),
            ParseReleaseStatement(*signed_list.statement)->list_sha256);
  testing::WriteFile(published + ".release", *signed_list.statement + "serial: 1\n");
  EXPECT_FALSE(openssl_verifies(published + ".release", published + ".release.sig"))
      << "a changed statement must fail the check";
#endif
}

// Serials only grow, even when the clock that signs goes back: a
// statement beside the output from a clock far ahead is outnumbered.
TEST_F(ReleaseStatementsTest, SerialOnlyGrowsAcrossBuildsEvenWhenTheClockGoesBack) {
  const uint64_t first = Build(kRelease1).Serial();
  const uint64_t second = Build(kRelease1).Serial();
  EXPECT_GT(second, first);
  const uint64_t ahead = static_cast<uint64_t>(Now()) + 1000000;
  ReleaseStatement from_the_future = *ParseReleaseStatement(ReadFile(published + ".release"));
  from_the_future.serial = ahead;
  testing::WriteFile(published + ".release", EncodeReleaseStatement(from_the_future));
  EXPECT_EQ(Build(kRelease1).Serial(), ahead + 1);
}

// A statement beside the output that can't be continued leaves the old
// list, its signature and the statement as they were.
TEST_F(ReleaseStatementsTest, AStatementThatCannotBeReadStopsTheSignedBuild) {
  const Published before = Build(kRelease1);
  testing::WriteFile(published + ".release", "serial: lost\n");
  testing::WriteTree(release_folder, kRelease2);
  const ToolRun built = RunTool({"-c", "bld", "-f", release_folder, "-o", published, "-k",
                                 publisher.private_pem});
  EXPECT_NE(built.status, 0);
  EXPECT_TRUE(Says(built, "serial can't be continued")) << built.out << built.err;
  EXPECT_EQ(ReadFile(published), before.list);
  EXPECT_EQ(ReadFile(published + ".sig"), before.signature);
  EXPECT_EQ(ReadFile(published + ".release"), "serial: lost\n");
}

}  // namespace
}  // namespace tf
