// The list file: a zlib stream holding the list stream (three
// self-describing messages: the map type, the entry record type, the map
// value). See list_format.h for the byte layout.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "internal/lists/file_list.h"

namespace tf {

/// True when `source` begins with "http://" or "https://" (case-sensitive).
bool IsUrl(std::string_view source);

/// Writes `list` to `path`. The previous file stays intact until the new
/// one is complete: bytes go to a temporary file that replaces `path` only
/// after it was written and flushed whole.
[[nodiscard]] Status SaveList(const FileList& list, const std::string& path);

/// Reads a list from a local path or an http(s) URL. Never gives a
/// partial list.
[[nodiscard]] Result<FileList> LoadList(const std::string& source);

}  // namespace tf
