// Digests the tests compare against: those of a few fixed contents, and
// the MD5 of any bytes computed apart from the code under test.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace tf::testing {

/// MD5 of "abc", "xyz" and of no bytes at all.
inline constexpr const char* kAbc = "900150983cd24fb0d6963f7d28e17f72";
inline constexpr const char* kXyz = "d16fb36f0911f878998c136191af705e";
inline constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

/// The MD5 of `data` in lower-case hex, straight from OpenSSL.
inline std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace tf::testing
