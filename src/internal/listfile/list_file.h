// The list file: a zlib stream holding the list stream (three
// self-describing messages: the map type, the entry record type, the map
// value). See list_format.h for the byte layout.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "internal/http/retry_policy.h"
#include "internal/listfile/list_signature.h"
#include "internal/lists/file_list.h"

namespace tf {

/// True when `source` begins with "http://" or "https://" (case-sensitive).
bool IsUrl(std::string_view source);

/// Writes `list` to `path`. The previous file stays intact until the new
/// one is complete: bytes go to a temporary file that replaces `path` only
/// after it was written and flushed whole. With `sign_with` (a private
/// key) the signature and a release statement as `release` says go beside
/// it (list_signature.h, release_statement.h), the statement's serial
/// above that of the statement there before; a list whose signatures
/// cannot be made is not put in place. The progress record beside `path`
/// is absorbed (progress_record.h): the new list replaces what it said.
[[nodiscard]] Status SaveList(const FileList& list, const std::string& path,
                              const ListKey* sign_with = nullptr,
                              const ReleaseOptions& release = {});

/// Reads a list from a local path or an http(s) URL. When `check` requires
/// a signature, it is read from beside the list the same way and must
/// verify, and so must the release statement there (release_check.h),
/// before any byte of the list is decoded. A list (and its
/// signature) by URL is fetched as `retry` allows. Never gives a partial
/// list. A list on disk that needs no signature comes with its progress
/// record folded in: it says what the folder holds now.
[[nodiscard]] Result<FileList> LoadList(const std::string& source,
                                        const SignatureCheck& check = {},
                                        const http::RetryPolicy& retry = http::kSingleAttempt);

/// Whether a LoadList failure lies in the bytes that were read (no list
/// file, damaged, cut short), not in reaching or reading them.
bool IsUnreadableContent(const Error& load_error);

}  // namespace tf
