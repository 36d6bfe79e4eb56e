// Signed list files: keys, where a signature lives, signing on save and
// the checks on load, from disk and over HTTP.
#include "internal/listfile/list_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "http_test_server.h"
#include "internal/listfile/list_file.h"
#include "signing_keys.h"
#include "test_support.h"

namespace tf {
namespace {

using testing::HttpTestServer;
using testing::KeyPair;
using testing::LoadKey;
using testing::MakeKeyPair;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// SetUp signs and saves this list for each fixture test, so a load that succeeds can be compared
// with it whole.
const FileList kList = {{"a.txt", {"0cc175b9c0f1b6a831c399e269772661", 1}},
                        {"sub/b.bin", {"92eb5ffee6ae2fec3ad71c777531578f", 1}}};

TEST(SignatureSource, SitsBesideTheListAndBeforeAnyQuery) {
  // In a URL the suffix goes at the end of the path, before the first '?' or '#': list.nfo?v=2#top
  // becomes list.nfo.sig?v=2#top. A file path takes it at the very end, whatever characters it
  // holds.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"checksums.nfo", "checksums.nfo.sig"},
      {"/srv/release/list.nfo", "/srv/release/list.nfo.sig"},
      {"dir/odd?name#1", "dir/odd?name#1.sig"},  // a path has no query
      {"http://host/list.nfo", "http://host/list.nfo.sig"},
      {"https://host/a/list.nfo?v=2&x=y", "https://host/a/list.nfo.sig?v=2&x=y"},
      {"http://host/list.nfo#top", "http://host/list.nfo.sig#top"},
      {"http://host/list.nfo?v=2#top", "http://host/list.nfo.sig?v=2#top"},
      // A URL without a path has the path "/": the signature stays on its host.
      {"http://host:8080", "http://host:8080/.sig"},
      {"https://host?v=2", "https://host/.sig?v=2"},
      {"http://host#top", "http://host/.sig#top"},
      {"http://host/", "http://host/.sig"},
  };
  for (const auto& [list, signature] : cases) EXPECT_EQ(SignatureSource(list), signature) << list;
}

// GoogleTest builds a new fixture object for each test, so each one has its own directory, keys
// and signed list and may overwrite or delete `list` and `sig` freely.
class SignedListTest : public ::testing::Test {
 protected:
  // A list saved with the publisher's key: `list` and `list.sig`.
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a list that
    // was never saved.
    ASSERT_TRUE(SaveList(kList, list, &sign_key));
  }
  // The check only points at verify_key, so it must not outlive the fixture. The leading true asks
  // for a check; the key pointer is a separate matter, and true with a null key has its own test
  // below.
  SignatureCheck Check() const { return {true, &verify_key}; }

  // Members are initialised in the order they are declared, and each needs the ones above it: the
  // key pair is written into dir, the keys are read from the pair's files, and the paths start
  // from dir. Moving dir down would break them.
  TempDir dir;
  const KeyPair publisher = MakeKeyPair(dir, "publisher");
  const ListKey sign_key = LoadKey(ListKey::Kind::kPrivate, publisher.private_pem);
  const ListKey verify_key = LoadKey(ListKey::Kind::kPublic, publisher.public_pem);
  const std::string list = dir / "checksums.nfo";
  const std::string sig = dir / "checksums.nfo.sig";
};

TEST_F(SignedListTest, SavedSignatureIsSixtyFourBytesAndTheListLoadsWithIt) {
  // The file holds the raw signature alone, with no text encoding and no line end. That is why one
  // byte less or one newline more is refused in the cases further down.
  EXPECT_EQ(ReadFile(sig).size(), kSignatureBytes);
  const auto loaded = LoadList(list, Check());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, kList);
}

// Anyone can check a published list with the public tools.
TEST_F(SignedListTest, OpensslChecksTheSignature) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl command of the build host";
#else
  // Ed25519 signs the message itself and not a digest made beforehand, so -rawin hands the command
  // the list's bytes as they are. -pubin is needed because the key file holds only the public
  // half.
  const std::vector<std::string> verify = {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                                           publisher.public_pem, "-rawin", "-in", list, "-sigfile", sig};
  {
    testing::ChildProcess openssl(verify);
    EXPECT_EQ(openssl.Wait(std::chrono::seconds(60)), 0) << openssl.out() << openssl.err();
  }
  // The arguments name paths and not contents, so the same command now reads the changed list
  // against the untouched signature.
  WriteFile(list, ReadFile(list) + "x");
  testing::ChildProcess openssl(verify);
  EXPECT_NE(openssl.Wait(std::chrono::seconds(60)), 0) << "a changed list must fail the check";
#endif
}

TEST_F(SignedListTest, RefusesWhatTheKeyDoesNotVouchFor) {
  const std::string good_list = ReadFile(list);
  const std::string good_sig = ReadFile(sig);
  const KeyPair stranger = MakeKeyPair(dir, "stranger");
  // The stranger signs the same kList, so this signature is well formed and only its key is wrong.
  // The lambda uses EXPECT_TRUE because ASSERT_TRUE returns without a value, which a lambda
  // returning a string can't do.
  const std::string other_key_sig = [&] {
    const std::string other = dir / "other.nfo";
    const ListKey stranger_key = LoadKey(ListKey::Kind::kPrivate, stranger.private_pem);
    EXPECT_TRUE(SaveList(kList, other, &stranger_key));
    return ReadFile(other + ".sig");
  }();
  std::string one_byte_changed = good_list;
  // Flipping the lowest bit is sure to change the byte and leaves the length alone, so the size of
  // the list can't give the change away.
  one_byte_changed[one_byte_changed.size() / 2] ^= 0x01;

  struct Case {
    const char* name;
    std::string list_bytes;
    std::optional<std::string> sig_bytes;  // nullopt: no signature file
    const char* error;
  };
  // Only an absent file counts as missing. An empty one is there and fails to verify, just like 63
  // bytes (one short) or 65 (a newline too many).
  const std::vector<Case> cases = {
      {"list_changed_by_one_byte", one_byte_changed, good_sig, kSignatureDoesNotVerify},
      {"signature_of_another_key", good_list, other_key_sig, kSignatureDoesNotVerify},
      {"signature_truncated", good_list, good_sig.substr(0, 63), kSignatureDoesNotVerify},
      {"signature_too_long", good_list, good_sig + "\n", kSignatureDoesNotVerify},
      {"signature_empty", good_list, "", kSignatureDoesNotVerify},
      {"no_signature", good_list, std::nullopt, kSignatureMissing},
  };
  for (const Case& c : cases) {
    WriteFile(list, c.list_bytes);
    // The signature of the round before must go first, or the case without one would find it still
    // there.
    std::filesystem::remove(sig);
    if (c.sig_bytes) WriteFile(sig, *c.sig_bytes);
    const auto loaded = LoadList(list, Check());
    // Stops here if the load succeeded, because then there is no error to read below.
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().message, c.error) << c.name;
  }
}

TEST_F(SignedListTest, UnreadableSignatureDoesNotVerify) {
  // The regular file has to go first: create_directories fails where a file already has that name.
  std::filesystem::remove(sig);
  std::filesystem::create_directories(sig);  // opens, but can't be read as a file
  const auto loaded = LoadList(list, Check());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message, kSignatureDoesNotVerify);
}

TEST_F(SignedListTest, WithoutACheckASignatureIsIgnored) {
  // The list itself is untouched, so the load below shows that the bytes in the .sig file have no
  // say when no check is passed.
  WriteFile(sig, "not a signature at all");
  const auto loaded = LoadList(list);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, kList);
}

TEST_F(SignedListTest, AKeyThatCouldNotBeReadRefusesEveryList) {
  // The list and its signature are both good here, so the refusal comes from the null key alone. A
  // null key must not be taken to mean that no check is wanted.
  const auto loaded = LoadList(list, SignatureCheck{true, nullptr});
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message, kSignatureDoesNotVerify);
}

// A new signed save replaces the old signature; the old one never stays
// beside the new list.
TEST_F(SignedListTest, ResavingReplacesTheSignature) {
  const std::string old_sig = ReadFile(sig);
  FileList bigger = kList;
  // The list has to differ for the comparison below to mean anything: Ed25519 is deterministic, so
  // signing the same bytes with the same key gives the same signature again.
  bigger["c.txt"] = {"4a8a08f09d37b73795649038408b5f33", 1};
  ASSERT_TRUE(SaveList(bigger, list, &sign_key));
  EXPECT_NE(ReadFile(sig), old_sig);
  const auto loaded = LoadList(list, Check());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, bigger);
}

// The old signature must go before the list is replaced: when it can't,
// the old list and its signature stay as they were.
TEST_F(SignedListTest, OldSignatureThatCannotBeRemovedKeepsTheOldList) {
  const std::string old_list = ReadFile(list);
  std::filesystem::remove(sig);
  WriteFile(sig + "/blocker", "a directory that is not empty can't be removed");
  // One entry fewer than the saved list, so the comparison of the bytes at the end would show it
  // if this list had been put in place.
  FileList other = kList;
  other.erase("a.txt");
  const Status saved = SaveList(other, list, &sign_key);
  EXPECT_FALSE(saved.has_value());
  EXPECT_EQ(ReadFile(list), old_list);
}

TEST_F(SignedListTest, APublicKeyCannotSign) {
  // The path is a new one, since SetUp has already put checksums.nfo and its signature in dir and
  // they would spoil the checks for absence.
  const Status saved = SaveList(kList, dir / "new.nfo", &verify_key);
  EXPECT_FALSE(saved.has_value());
  EXPECT_FALSE(testing::Exists(dir / "new.nfo")) << "an unsigned list must not be put in place";
  EXPECT_FALSE(testing::Exists(dir / "new.nfo.sig"));
}

TEST_F(SignedListTest, OverHttpTheSignatureComesFromBesideTheUrl) {
  HttpTestServer server;
  server.Serve("/good.nfo", 200, ReadFile(list));
  // The handler owns its copy of the signature, as it runs later, when the request comes in. A
  // request that lost ?v=2 gets a 400, which would make the load below fail.
  server.Get("/good.nfo\\.sig", [signature = ReadFile(sig)](const httplib::Request& req,
                                                            httplib::Response& res) {
    // The query goes with the signature's request as well.
    res.status = req.get_param_value("v") == "2" ? 200 : 400;
    res.set_content(signature, "application/octet-stream");
  });
  server.Serve("/unsigned.nfo", 200, ReadFile(list));  // its .sig: 404
  server.Serve("/failing.nfo", 200, ReadFile(list));
  server.Serve("/failing.nfo.sig", 500, "busy");
  server.Start();

  const auto good = LoadList(server.Url("/good.nfo?v=2"), Check());
  ASSERT_TRUE(good.has_value()) << good.error().message;
  EXPECT_EQ(*good, kList);

  const auto unsigned_list = LoadList(server.Url("/unsigned.nfo"), Check());
  ASSERT_FALSE(unsigned_list.has_value());
  EXPECT_EQ(unsigned_list.error().message, kSignatureMissing);

  // Other transfer errors keep their own text, with the server's status.
  const auto failing = LoadList(server.Url("/failing.nfo"), Check());
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message, "server returned 500 Internal Server Error");

  // A list bigger than what the decoder takes at once arrives whole too.
  FileList big;
  // A linear congruential generator with a fixed seed, so each run builds the same list; the
  // unsigned product wraps modulo 2^64. Digests that look random hardly compress: 60000 of them at
  // 32 hex digits carry about 960000 bytes, and names and sizes take the file past 1 MiB.
  uint64_t state = 1;
  const auto hex_digest = [&state] {
    std::string hex;
    for (int i = 0; i < 32; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      // The top four bits give an index from 0 to 15. They are taken from the top because the low
      // bits of such a generator repeat after short periods.
      hex += "0123456789abcdef"[state >> 60];
    }
    return hex;
  };
  for (int i = 0; i < 60000; ++i) {
    // The running number in the file name keeps each key unique, so the list has 60000 entries
    // spread over 97 directories.
    big["dir" + std::to_string(i % 97) + "/file" + std::to_string(i)] = {hex_digest(), i + 1};
  }
  ASSERT_TRUE(SaveList(big, dir / "big.nfo", &sign_key));
  HttpTestServer big_server;
  big_server.Serve("/big.nfo", 200, ReadFile(dir / "big.nfo"));
  big_server.Serve("/big.nfo.sig", 200, ReadFile(dir / "big.nfo.sig"));
  big_server.Start();
  // Guards the test itself: if the file came out at 1 MiB or less, the load below would no longer
  // cover a large transfer.
  ASSERT_GT(ReadFile(dir / "big.nfo").size(), size_t{1} << 20);
  const auto loaded_big = LoadList(big_server.Url("/big.nfo"), Check());
  ASSERT_TRUE(loaded_big.has_value()) << loaded_big.error().message;
  EXPECT_EQ(loaded_big->size(), big.size());

  // An unusable key asks the server for nothing.
  const size_t before = server.Requests().size();
  // The same URL loaded above with a real key, so the null key is the only difference.
  EXPECT_FALSE(LoadList(server.Url("/good.nfo?v=2"), SignatureCheck{true, nullptr}));
  EXPECT_EQ(server.Requests().size(), before);
}

// Nothing of a list by URL reaches the decoder before its signature
// verified: a body the decoder would refuse at once is refused for its
// signature instead, and one that verifies loads.
TEST_F(SignedListTest, OverHttpNothingIsDecodedBeforeTheSignatureVerified) {
  HttpTestServer server;
  server.Serve("/garbage.nfo", 200, "this is no list file at all");
  server.Serve("/garbage-signed-by-stranger.nfo", 200, "this is no list file at all");
  // It has the length of a real signature, so the refusal can't come from the size alone.
  server.Serve("/garbage-signed-by-stranger.nfo.sig", 200, std::string(kSignatureBytes, 'x'));
  // A list at the server's root: its signature is "/.sig".
  server.Serve("/", 200, ReadFile(list));
  server.Serve("/.sig", 200, ReadFile(sig));
  server.Serve("/forbidden.nfo", 200, ReadFile(list));
  server.Serve("/forbidden.nfo.sig", 403, "no");
  server.Serve("/unavailable.nfo", 200, ReadFile(list));
  server.Serve("/unavailable.nfo.sig", 503, "later");
  server.Start();
  struct Case {
    std::string url;
    std::string error;  // "" when the list loads
  };
  const std::string root = server.Url("");
  // A signature answered with 404 is reported as missing, while 403 and 503 keep the server's
  // status, so a refused or busy server is not mistaken for an unsigned list.
  const std::vector<Case> cases = {
      {server.Url("/garbage.nfo"), kSignatureMissing},
      {server.Url("/garbage-signed-by-stranger.nfo"), kSignatureDoesNotVerify},
      {root, ""},
      {server.Url("/forbidden.nfo"), "server returned 403 Forbidden"},
      {server.Url("/unavailable.nfo"), "server returned 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    const auto loaded = LoadList(c.url, Check());
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << c.url << ": " << loaded.error().message;
      EXPECT_EQ(*loaded, kList);
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.url;
      EXPECT_EQ(loaded.error().message, c.error) << c.url;
    }
  }
  // Without a check the garbage body reaches the decoder, which says so.
  const auto unchecked = LoadList(server.Url("/garbage.nfo"));
  ASSERT_FALSE(unchecked.has_value());
  // This is zlib's own text. The first two bytes, read as one big-endian number, must be divisible
  // by 31; "th" is 0x7468 = 29800, which leaves 9.
  EXPECT_EQ(unchecked.error().message, "zlib: incorrect header check");
}

TEST(ListKeyLoad, RefusesFilesThatHoldNoUsableKey) {
  TempDir dir;
  const KeyPair ed25519 = MakeKeyPair(dir, "ed");
  const KeyPair ec = MakeKeyPair(dir, "ec", "EC");
  WriteFile(dir / "text.pem", "hello, no key in here\n");
  // 102400 bytes, refused for their size before the lack of a key is reported.
  WriteFile(dir / "big.pem", std::string(100 * 1024, 'A'));
  // An encrypted private key: loading must fail, never ask for a pass phrase.
  {
    // The test owns this key and frees it below, after PemText has run the lambda that uses it.
    // Without a callback of its own, OpenSSL asks for the pass phrase on the terminal, which would
    // leave the test waiting for input.
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    WriteFile(dir / "locked.pem", testing::PemText([&](BIO* bio) {
                return PEM_write_bio_PKCS8PrivateKey(bio, raw, EVP_aes_256_cbc(), "secret", 6,
                                                     nullptr, nullptr) == 1;
              }));
    EVP_PKEY_free(raw);
  }
  using Kind = ListKey::Kind;
  struct Case {
    Kind kind;
    std::string path;
    std::string error;  // a part of the message
  };
  // The kind must match the file: a private key file is refused as a public key although it holds
  // enough to derive one. The EC files are readable keys of the right kind, so they get as far as
  // the check of the algorithm and its different message.
  const std::vector<Case> cases = {
      {Kind::kPublic, dir / "missing.pem", "open " + (dir / "missing.pem")},
      {Kind::kPublic, dir / "text.pem", "no public key in PEM form"},
      {Kind::kPrivate, dir / "text.pem", "no private key in PEM form"},
      {Kind::kPublic, dir / "big.pem", "larger than"},
      {Kind::kPublic, ed25519.private_pem, "no public key in PEM form"},
      {Kind::kPrivate, ed25519.public_pem, "no private key in PEM form"},
      {Kind::kPublic, ec.public_pem, "not an Ed25519 key"},
      {Kind::kPrivate, ec.private_pem, "not an Ed25519 key"},
      {Kind::kPrivate, dir / "locked.pem", "no private key in PEM form"},
  };
  for (const Case& c : cases) {
    const auto key = ListKey::Load(c.kind, c.path);
    ASSERT_FALSE(key.has_value()) << c.path;
    EXPECT_NE(key.error().message.find(c.error), std::string::npos)
        << c.path << ": " << key.error().message;
  }
  // The same two files were refused above under the other kind, so it was the kind and not the
  // file that was wrong.
  EXPECT_TRUE(ListKey::Load(Kind::kPublic, ed25519.public_pem).has_value());
  EXPECT_TRUE(ListKey::Load(Kind::kPrivate, ed25519.private_pem).has_value());
}

}  // namespace
}  // namespace tf
