/*
 * Builds, writes and reads the text that binds a list file to a digest, size, serial, signing
 * time, expiry and channel. A publisher's path goes from the file's bytes through
 * MakeReleaseStatement to EncodeReleaseStatement, whose output is what gets signed;
 * ParseReleaseStatement takes such text back into the struct. Writer and reader must agree on
 * field names, order and separators, so a change to one needs the same change in the other. No
 * state is kept between calls.
 */
#include "internal/listfile/release_statement.h"

#include <openssl/evp.h>

#include <charconv>
#include <vector>

namespace tf {
namespace {

constexpr std::string_view kFormat = "1";
constexpr std::string_view kNever = "none";
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

Error Malformed(std::string_view why) {
  return Error{ErrorCode::kCorrupt, "release statement: " + std::string(why)};
}

// A decimal number as EncodeReleaseStatement writes it: digits only, no
// leading zero, within range.
template <class T>
bool ParseNumber(std::string_view text, T* value) {
  // "0" passes but "007" does not. The empty test comes first, so text[0] exists.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  // from_chars succeeds on "12x" and stops at the x, so the end must be compared too; a number too
  // large for T comes back as an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && *value >= 0;
}

// Empty text passes, so the caller checks the length itself.
bool IsLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string EncodeReleaseStatement(const ReleaseStatement& s) {
  std::string text;
  text += "format: " + std::string(kFormat) + "\n";
  text += "list-sha256: " + s.list_sha256 + "\n";
  text += "list-size: " + std::to_string(s.list_size) + "\n";
  text += "serial: " + std::to_string(s.serial) + "\n";
  text += "signed: " + std::to_string(s.signed_at) + "\n";
  text += "expires: " + (s.expires ? std::to_string(*s.expires) : std::string(kNever)) + "\n";
  text += "channel: " + s.channel + "\n";
  return text;
}

Result<ReleaseStatement> ParseReleaseStatement(std::string_view text) {
  constexpr std::string_view kNames[] = {"format",  "list-sha256", "list-size", "serial",
                                         "signed",  "expires",     "channel"};
  std::vector<std::string_view> values;
  for (const std::string_view name : kNames) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return Fail(Malformed("ends before its " + std::string(name)));
    // The line and the values cut from it are views into the caller's text, so moving `text` on
    // leaves them valid.
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Testing the name first keeps substr within the line. For "serial: 42" the value starts at
    // offset 8; "channel: " gives an empty value.
    if (!line.starts_with(name) || line.substr(name.size(), 2) != ": ") {
      return Fail(Malformed("no " + std::string(name) + " where it belongs"));
    }
    values.push_back(line.substr(name.size() + 2));
  }
  if (!text.empty()) return Fail(Malformed("more after the channel"));
  if (values[0] != kFormat) return Fail(Malformed("format " + std::string(values[0]) + " is unknown"));
  ReleaseStatement s;
  s.list_sha256 = values[1];
  if (s.list_sha256.size() != 64 || !IsLowerHex(s.list_sha256)) return Fail(Malformed("bad list-sha256"));
  if (!ParseNumber(values[2], &s.list_size)) return Fail(Malformed("bad list-size"));
  if (!ParseNumber(values[3], &s.serial)) return Fail(Malformed("bad serial"));
  if (!ParseNumber(values[4], &s.signed_at)) return Fail(Malformed("bad signed"));
  // "none" leaves expires unset, which the encoder writes as "none" again.
  if (values[5] != kNever) {
    int64_t expires = 0;
    if (!ParseNumber(values[5], &expires)) return Fail(Malformed("bad expires"));
    s.expires = expires;
  }
  s.channel = values[6];
  return s;
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0x3c becomes "3", then "c".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

ReleaseStatement MakeReleaseStatement(std::span<const uint8_t> list_file, int64_t now,
                                      std::optional<uint64_t> previous_serial,
                                      int64_t expires_days, std::string channel) {
  ReleaseStatement s;
  s.list_sha256 = Sha256Hex(list_file);
  s.list_size = list_file.size();
  // The serial only grows, even when this clock is behind the one that
  // signed the statement before.
  s.serial = static_cast<uint64_t>(std::max<int64_t>(now, 0));
  // With a previous serial of 1000, a clock at 900 or 1000 gives 1001, while 1005 stays 1005.
  if (previous_serial && *previous_serial >= s.serial) s.serial = *previous_serial + 1;
  s.signed_at = now;
  if (expires_days > 0) s.expires = now + expires_days * kSecondsPerDay;
  s.channel = std::move(channel);
  return s;
}

}  // namespace tf
