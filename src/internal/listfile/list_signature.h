// Signed list files. A publisher signs a list file with an Ed25519 key; a
// client that holds the public key accepts only lists whose signature
// verifies, so whoever can change the list on its way (a mirror, the
// network, the web server) cannot decide what the client installs.
//
// Format: the signature of a list file is a sibling named
// "<list file>.sig" (for a URL: ".sig" appended to the path, before any
// query) holding exactly the 64 bytes of the Ed25519 signature over the
// list file's bytes as stored, the compressed file byte for byte. Keys are
// PEM files ("PRIVATE KEY" / "PUBLIC KEY"), so the public tools check it:
//   openssl pkeyutl -verify -pubin -inkey pub.pem -rawin
//                   -in checksums.nfo -sigfile checksums.nfo.sig
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "internal/listfile/release_statement.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace tf {

class AcceptedReleases;

/// Bytes in a signature file.
inline constexpr size_t kSignatureBytes = 64;

/// The load error when a required signature is absent.
inline constexpr const char* kSignatureMissing = "list signature missing";
/// The load error when a signature is there but does not vouch for the
/// list (unreadable, not 64 bytes, made with another key or over other
/// bytes), and for every load while the configured key is unusable.
inline constexpr const char* kSignatureDoesNotVerify = "list signature does not verify";

/// An Ed25519 key read from a PEM file. Cheap to copy (shared, immutable).
class ListKey {
 public:
  enum class Kind { kPrivate, kPublic };

  /// Reads the key of `kind` from the PEM file at `path`. Fails with the
  /// file system's error, or when the file holds no such Ed25519 key (an
  /// encrypted private key counts as none: nothing ever asks for a pass
  /// phrase).
  [[nodiscard]] static Result<ListKey> Load(Kind kind, const std::string& path);

  evp_pkey_st* get() const { return key_.get(); }

  /// SHA-256 of the raw public key in hex: the name of the key in what a
  /// client remembers of it.
  std::string Id() const;

 private:
  explicit ListKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

/// What loading a list demands of its signature. Not required: the list
/// loads as it is and anything beside it is ignored. Required with a key:
/// the signature must verify with it, and so must the release statement
/// beside the list (release_check.h). Required without a key (the
/// configured key could not be read): no list loads.
struct SignatureCheck {
  bool required = false;
  const ListKey* key = nullptr;
  /// The release channel the list must belong to; "": the one its
  /// statement names.
  std::string channel = {};
  /// What this client accepted before, for the serials and for refusing a
  /// list without a statement; null: nothing remembered.
  const AcceptedReleases* accepted = nullptr;
  /// Receives the statement the loaded list came with (nullopt: none).
  std::optional<ReleaseStatement>* statement = nullptr;
};

/// Where the signature of the list at `list_source` (a path or an http(s)
/// URL) is found.
std::string SignatureSource(std::string_view list_source);

/// The names beside a list of its release statement and the statement's
/// signature.
inline constexpr const char* kReleaseSuffix = ".release";
inline constexpr const char* kReleaseSignatureSuffix = ".release.sig";

/// Where the file named like the list at `list_source` plus `suffix` is
/// found: the path with `suffix` appended; for a URL, the URL's path (the
/// path "/" when it has none) with `suffix` appended, before any query.
std::string SourceBesideList(std::string_view list_source, std::string_view suffix);

/// Fails with kSignatureDoesNotVerify when `check` requires a signature
/// but has no key to check it with; nothing needs to be read then.
[[nodiscard]] Status CheckKeyUsable(const SignatureCheck& check);

/// Checks the signature read from SignatureSource() (its bytes, or the
/// error of reading it) against the list file's bytes as stored.
/// REQUIRES: CheckKeyUsable(check) succeeded. Errors: kSignatureMissing
/// when the source does not exist (no file, HTTP 404/410); a transfer
/// error keeps its own text ("server returned %d %s" for another HTTP
/// status); anything else kSignatureDoesNotVerify.
[[nodiscard]] Status VerifyListFile(const SignatureCheck& check,
                                    std::span<const uint8_t> list_file,
                                    const Result<std::span<const uint8_t>>& signature);

/// The error that a failed transfer of a file beside a list (not a
/// missing one) gives: its own text, naming the server's status.
Error TransferFailure(const Error& error);

/// The signature of a list file's bytes as stored. `key` must be private.
[[nodiscard]] Result<std::string> SignListFile(const ListKey& key,
                                               std::span<const uint8_t> list_file);

/// A release statement and its signature, as they go beside a list.
struct SignedRelease {
  std::string statement;
  std::string signature;
};

/// Puts a signed list file in place: removes the old signatures beside
/// `list_path` (the list's and its statement's), runs `commit_list` (which
/// puts the new list file in place), then writes `signature`, the
/// statement and its signature, each atomically. A crash in between leaves
/// a list or a statement without a signature, which verifiers refuse, but
/// never a list beside the signature of another; the old statement stays
/// until the new one replaces it, so its serial is never lost. When an old
/// signature cannot be removed, the list is not committed.
[[nodiscard]] Status CommitSignedList(const std::string& list_path, std::string_view signature,
                                      const SignedRelease& release,
                                      const std::function<Status()>& commit_list);

}  // namespace tf
