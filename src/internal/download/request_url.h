// Turning the concatenated URL text of a download into what is requested.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tf {

struct RequestUrl {
  /// The URL in canonical form: what is requested (less any fragment) and
  /// what the log shows. Characters a URL can't carry as they are, such as
  /// spaces, are percent-escaped.
  std::string text;
  /// `text` without its fragment: the URL handed to the transfer.
  std::string wire;
  /// False when the text names no scheme: the request exists but its
  /// transfer can only fail.
  bool has_scheme = true;
};

/// Parses a download URL: "%" must start an escape of two hex digits, "?"
/// starts the query and "#" the fragment; dot segments and doubled slashes
/// stay as written. Fails (kCorrupt) when the text does not parse.
[[nodiscard]] Result<RequestUrl> ParseRequestUrl(std::string_view text);

}  // namespace tf
