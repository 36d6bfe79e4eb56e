#include "internal/listfile/release_check.h"

#include "base/text_bytes.h"
#include "internal/listfile/accepted_releases.h"
#include "internal/listfile/release_statement.h"

namespace tf {
namespace {

std::unexpected<Error> Refused(const char* text) { return Fail(ErrorCode::kRefused, text); }

}  // namespace

Status CheckReleaseStatement(const SignatureCheck& check, std::span<const uint8_t> list_file,
                             const Result<std::string>& statement,
                             const Result<std::string>& statement_signature, int64_t now) {
  if (check.statement != nullptr) check.statement->reset();
  const std::string key_id = check.key->Id();
  if (!statement) {
    // A transfer that failed says nothing about the statement; a file
    // beside the list that is no statement (too long, unreadable) is one
    // that does not verify, as for the list's own signature.
    if (statement.error().code == ErrorCode::kNetwork) return Fail(TransferFailure(statement.error()));
    if (!statement.error().IsNotFound()) return Refused(kReleaseDoesNotVerify);
    // No downgrade to plain signatures once a statement was accepted: the
    // party that would drop the statement is the one it exists to stop.
    const bool accepted_before =
        check.accepted != nullptr && (check.channel.empty()
                                          ? check.accepted->AnyFor(key_id)
                                          : check.accepted->Highest(key_id, check.channel).has_value());
    if (accepted_before) return Refused(kReleaseMissing);
    return {};
  }
  const Result<std::span<const uint8_t>> signature =
      statement_signature ? Result<std::span<const uint8_t>>(AsBytes(*statement_signature))
                          : Result<std::span<const uint8_t>>(std::unexpected(statement_signature.error()));
  if (const Status verified = VerifyListFile(check, AsBytes(*statement), signature); !verified) {
    if (verified.error().code == ErrorCode::kNetwork) return verified;
    return Refused(kReleaseDoesNotVerify);
  }
  auto parsed = ParseReleaseStatement(*statement);
  if (!parsed) return Refused(kReleaseDoesNotVerify);
  if (parsed->list_size != list_file.size() || parsed->list_sha256 != Sha256Hex(list_file)) {
    return Refused(kReleaseDoesNotMatch);
  }
  if (parsed->expires && now > *parsed->expires + kReleaseGraceSeconds) return Refused(kReleaseExpired);
  if (!check.channel.empty() && parsed->channel != check.channel) return Refused(kReleaseOtherChannel);
  if (check.accepted != nullptr) {
    const auto highest = check.accepted->Highest(key_id, parsed->channel);
    if (highest && parsed->serial < *highest) return Refused(kReleaseOlder);
  }
  if (check.statement != nullptr) *check.statement = std::move(*parsed);
  return {};
}

}  // namespace tf
