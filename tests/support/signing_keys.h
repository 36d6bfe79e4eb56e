// Throw-away keys for the signed-list tests, written as the PEM files
// that `openssl genpkey` and `openssl pkey -pubout` write.
//
//   TempDir dir;
//   const KeyPair keys = MakeKeyPair(dir, "publisher");
//   SaveList(list, path, &LoadPrivate(keys));
#pragma once

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "internal/listfile/list_signature.h"
#include "test_support.h"

namespace tf::testing {

struct KeyPair {
  std::string private_pem;  // path of the private key file
  std::string public_pem;   // path of the public key file
};

/// The text a PEM writer puts into a memory buffer.
template <class WritePem>
std::string PemText(WritePem write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!write(bio.get())) ADD_FAILURE() << "cannot write a PEM key";
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

/// A fresh key of `type` ("ED25519", or "EC" for a key of the wrong kind)
/// written to <dir>/<name>.priv.pem and <dir>/<name>.pub.pem.
inline KeyPair MakeKeyPair(const TempDir& dir, const std::string& name,
                           const char* type = "ED25519") {
  EVP_PKEY* raw = std::string_view(type) == "EC"
                      ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  if (key == nullptr) ADD_FAILURE() << "cannot make a " << type << " key";
  const KeyPair pair{dir / (name + ".priv.pem"), dir / (name + ".pub.pem")};
  WriteFile(pair.private_pem, PemText([&](BIO* bio) {
              return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr) == 1;
            }));
  WriteFile(pair.public_pem,
            PemText([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()) == 1; }));
  return pair;
}

/// The key in a PEM file; fails the test when it doesn't load.
inline ListKey LoadKey(ListKey::Kind kind, const std::string& path) {
  auto key = ListKey::Load(kind, path);
  if (!key) throw std::runtime_error("cannot load " + path + ": " + key.error().message);
  return *key;
}

}  // namespace tf::testing
