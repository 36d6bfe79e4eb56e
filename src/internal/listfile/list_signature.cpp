#include "internal/listfile/list_signature.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>

#include "internal/http/http_status.h"
#include "internal/listfile/list_file.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"

namespace tf {
namespace {

// A PEM key is a few hundred bytes; anything much bigger is no key file.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL would otherwise prompt on the terminal for an encrypted key;
// refusing the pass phrase makes such a key fail to load instead.
int NoPassphrase(char*, int, int, void*) { return -1; }

// OpenSSL keeps failures in a per-thread queue that other users of the
// library (the TLS of the HTTP client) may read later: leave it empty.
template <class T>
T Quietly(T value) {
  ERR_clear_error();
  return value;
}

std::unexpected<Error> DoesNotVerify() {
  return Fail(ErrorCode::kRefused, kSignatureDoesNotVerify);
}

bool Verifies(evp_pkey_st* key, std::span<const uint8_t> data, std::span<const uint8_t> sig) {
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally: no digest is named.
  return Quietly(ctx != nullptr &&
                 EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
                 EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(),
                                  data.size()) == 1);
}

}  // namespace

Result<ListKey> ListKey::Load(Kind kind, const std::string& path) {
  TF_TRY_ASSIGN(std::string text, platform::ReadSmallFile(path, kMaxKeyFileBytes));
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  EVP_PKEY* raw = nullptr;
  if (bio != nullptr) {
    raw = kind == Kind::kPrivate
              ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
              : PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr);
  }
  // A private key's text must not linger in freed memory.
  OPENSSL_cleanse(text.data(), text.size());
  ERR_clear_error();
  const std::string wanted = kind == Kind::kPrivate ? "private" : "public";
  if (raw == nullptr) {
    return Fail(ErrorCode::kInvalidArgument, "no " + wanted + " key in PEM form");
  }
  std::shared_ptr<evp_pkey_st> key(raw, EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_ED25519) {
    return Fail(ErrorCode::kInvalidArgument, "the " + wanted + " key is not an Ed25519 key");
  }
  return ListKey(std::move(key));
}

std::string ListKey::Id() const {
  unsigned char raw[64];
  size_t length = sizeof raw;
  if (Quietly(EVP_PKEY_get_raw_public_key(key_.get(), raw, &length)) != 1) length = 0;
  return Sha256Hex(std::span<const uint8_t>(raw, length));
}

std::string SignatureSource(std::string_view list_source) {
  return SourceBesideList(list_source, ".sig");
}

std::string SourceBesideList(std::string_view list_source, std::string_view suffix) {
  if (!IsUrl(list_source)) return std::string(list_source) + std::string(suffix);
  // The query (and a fragment, which is never sent) stays behind the
  // path, so the signature of "list.nfo?v=2" is "list.nfo.sig?v=2".
  const size_t authority = list_source.find("//") + 2;
  const size_t end = std::min(list_source.find_first_of("?#", authority), list_source.size());
  const size_t path = std::min(list_source.find('/', authority), end);
  std::string source(list_source.substr(0, end));
  // "http://host" has the path "/": the file must stay on that host.
  if (path == end) source += '/';
  source += suffix;
  source += list_source.substr(end);
  return source;
}

Status CheckKeyUsable(const SignatureCheck& check) {
  // A key that could not be read leaves checking on: it refuses every list.
  if (check.required && check.key == nullptr) return DoesNotVerify();
  return {};
}

Status VerifyListFile(const SignatureCheck& check, std::span<const uint8_t> list_file,
                      const Result<std::span<const uint8_t>>& signature) {
  if (!check.required) return {};
  TF_TRY(CheckKeyUsable(check));
  if (!signature) {
    if (signature.error().IsNotFound()) return Fail(ErrorCode::kRefused, kSignatureMissing);
    // A transfer that failed says nothing about the signature: its own
    // text tells the operator what to fix, the server's status included
    // (a list's own load says "no such file" for any status).
    if (signature.error().code == ErrorCode::kNetwork) return Fail(TransferFailure(signature.error()));
    return DoesNotVerify();
  }
  if (signature->size() != kSignatureBytes) return DoesNotVerify();
  if (!Verifies(check.key->get(), list_file, *signature)) return DoesNotVerify();
  return {};
}

Error TransferFailure(const Error& error) {
  if (error.code == ErrorCode::kNetwork && error.http_status != 0) {
    return Error{ErrorCode::kNetwork, StatusFailureText(error.http_status)};
  }
  return error;
}

Result<std::string> SignListFile(const ListKey& key, std::span<const uint8_t> list_file) {
  std::string signature(kSignatureBytes, '\0');
  size_t length = signature.size();
  MdCtx ctx(EVP_MD_CTX_new());
  const bool signed_ok = Quietly(
      ctx != nullptr &&
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     list_file.data(), list_file.size()) == 1);
  if (!signed_ok || length != kSignatureBytes) {
    return Fail(ErrorCode::kInvalidArgument, "sign list file: the key cannot sign");
  }
  return signature;
}

Status CommitSignedList(const std::string& list_path, std::string_view signature,
                        const SignedRelease& release, const std::function<Status()>& commit_list) {
  const std::string signature_path = SignatureSource(list_path);
  const std::string release_signature_path = list_path + kReleaseSignatureSuffix;
  for (const std::string& path : {signature_path, release_signature_path}) {
    if (auto removed = platform::Remove(path); !removed && !removed.error().IsNotFound()) {
      return Fail(std::move(removed.error()));
    }
  }
  TF_TRY(commit_list());
  TF_TRY(platform::WriteFileAtomically(signature_path, signature));
  TF_TRY(platform::WriteFileAtomically(list_path + kReleaseSuffix, release.statement));
  return platform::WriteFileAtomically(release_signature_path, release.signature);
}

}  // namespace tf
