// The file name for a download whose destination is an existing directory:
// taken from the response's Content-Disposition or else from the URL.
// Whatever the server sends, the name is one plain path element, so the
// file lands inside that directory and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/lists/path_keys.h"

namespace tf {

/// Reduces a suggested name to its last path element ("/" and "\" both
/// separate); empty, ".", ".." and names that no file of a key could have
/// under `rules` (KeyFitsOsPath: a NUL byte anywhere; under Windows rules
/// also "evil." or "evil " that Windows would store as "evil", "C:x" or
/// "a:stream", device names) give nothing.
std::optional<std::string> SafeFileName(std::string_view name,
                                        PathRules rules = kNativePathRules);

/// The file name a Content-Disposition header value suggests (the
/// RFC 5987 "filename*" form preferred over "filename"), made safe.
std::optional<std::string> FileNameFromContentDisposition(std::string_view value,
                                                          PathRules rules = kNativePathRules);

/// The last element of a URL's path, percent-decoded and made safe.
std::optional<std::string> FileNameFromUrl(std::string_view url,
                                           PathRules rules = kNativePathRules);

}  // namespace tf
