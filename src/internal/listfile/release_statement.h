// Release statements: what a publisher vouches for beside a signed list,
// so that a mirror or the network can't serve an older list that was once
// signed (a rollback), keep serving the current one after a newer one came
// out (a freeze: the statement expires), or serve the list of another
// channel signed with the same key.
//
// Beside a signed list file "<list>" (its signature "<list>.sig") lie
// "<list>.release", a short text, and "<list>.release.sig", the 64-byte
// Ed25519 signature over the text's bytes (checked like the list's:
//   openssl pkeyutl -verify -pubin -inkey pub.pem -rawin
//                   -in <list>.release -sigfile <list>.release.sig).
// The text is one "name: value" line each, in this order, "\n" after each:
//   format: 1
//   list-sha256: <SHA-256 of the list file's bytes, 64 lower-case hex digits>
//   list-size: <the list file's size in bytes>
//   serial: <decimal; grows with every statement for a list>
//   signed: <time of signing, seconds since 1970, UTC>
//   expires: <seconds since 1970, UTC, or "none">
//   channel: <the release channel, empty when none>
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tf {

/// The load errors of the release check.
inline constexpr const char* kReleaseMissing = "release statement missing";
inline constexpr const char* kReleaseDoesNotVerify = "release statement does not verify";
inline constexpr const char* kReleaseDoesNotMatch = "release statement does not match the list";
inline constexpr const char* kReleaseExpired = "release expired";
inline constexpr const char* kReleaseOtherChannel = "release belongs to another channel";
inline constexpr const char* kReleaseOlder = "release is older than the one installed";

/// A statement is refused as expired only this long after its expiry, so
/// clocks a little apart agree.
inline constexpr int64_t kReleaseGraceSeconds = 5 * 60;

/// The most bytes a statement file may hold.
inline constexpr size_t kMaxReleaseBytes = 4096;

struct ReleaseStatement {
  std::string list_sha256;  // 64 lower-case hex digits
  uint64_t list_size = 0;
  uint64_t serial = 0;
  int64_t signed_at = 0;          // seconds since 1970
  std::optional<int64_t> expires;  // seconds since 1970; none: never
  std::string channel;

  friend bool operator==(const ReleaseStatement&, const ReleaseStatement&) = default;
};

/// The statement's text, as signed.
std::string EncodeReleaseStatement(const ReleaseStatement& statement);

/// Reads a statement's text; fails (kCorrupt) unless it is exactly what
/// EncodeReleaseStatement writes for some statement.
[[nodiscard]] Result<ReleaseStatement> ParseReleaseStatement(std::string_view text);

/// SHA-256 of `bytes` in 64 lower-case hex digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

/// What a publisher says of a list it signs (-R, -E).
struct ReleaseOptions {
  std::string channel;       // "": none
  int64_t expires_days = 0;  // 0 or less: never
};

/// The statement for a list file's bytes signed at `now` (seconds since
/// 1970): serial `now`, or one more than `previous_serial` when that is not
/// lower; expiring `expires_days` days after `now` (0: never).
ReleaseStatement MakeReleaseStatement(std::span<const uint8_t> list_file, int64_t now,
                                      std::optional<uint64_t> previous_serial,
                                      int64_t expires_days, std::string channel);

}  // namespace tf
