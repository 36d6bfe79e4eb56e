// Which list keys a client can fetch at all: every key becomes a URL below
// the base URL and a file name on every client, Windows ones included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tf {

/// Why no client can fetch `key` (a "#" or "?" ends the URL's path, any "%"
/// is read as an escape, so even a valid one names another file on the
/// server; control characters; an element Windows can't hold as a name),
/// or nothing when every client can.
std::optional<std::string> WhyKeyCannotBeFetched(std::string_view key);

}  // namespace tf
