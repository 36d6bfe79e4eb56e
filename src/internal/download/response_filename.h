// The file name for a download whose destination is an existing directory:
// taken from the response's Content-Disposition or else from the URL.
// Whatever the server sends, the name is one plain path element, so the
// file lands inside that directory and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tf {

/// Reduces a suggested name to its last path element ("/" and "\" both
/// separate); empty, ".", ".." and names holding a NUL byte give nothing.
std::optional<std::string> SafeFileName(std::string_view name);

/// The file name a Content-Disposition header value suggests (the
/// RFC 5987 "filename*" form preferred over "filename"), made safe.
std::optional<std::string> FileNameFromContentDisposition(std::string_view value);

/// The last element of a URL's path, percent-decoded and made safe.
std::optional<std::string> FileNameFromUrl(std::string_view url);

}  // namespace tf
