// The client's check of the release statement beside a signed list (see
// release_statement.h), made once the list's own signature verified and
// before any of the list is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "internal/listfile/list_signature.h"

namespace tf {

/// Checks the statement read from beside the list (its text and its
/// signature, or the errors of reading them) against the list file's
/// bytes, the clock (`now`, seconds since 1970) and what `check` expects;
/// on success sets *check.statement to the statement (nullopt: the list
/// came without one, which only a client that never accepted one for the
/// key takes). Errors: the kRelease* texts; a transfer error keeps its own.
/// REQUIRES: the list's signature verified with check.key.
[[nodiscard]] Status CheckReleaseStatement(const SignatureCheck& check,
                                           std::span<const uint8_t> list_file,
                                           const Result<std::string>& statement,
                                           const Result<std::string>& statement_signature,
                                           int64_t now);

}  // namespace tf
