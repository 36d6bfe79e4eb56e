#include "internal/download/response_filename.h"

#include "base/ascii.h"

namespace tf {
namespace {

// Decodes %XX escapes; a "%" without two hex digits stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%". "%41" gives 4 * 16 + 1 = 65, "A", while a final "%4" is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = ascii::HexDigitValue(text[i + 1]);
      const int lo = ascii::HexDigitValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

struct Parameter {
  std::string name;
  std::string value;
};

// Reads the next "; name=value" parameter (value a token or a quoted
// string with backslash escapes) from the front of `rest`.
std::optional<Parameter> NextParameter(std::string_view& rest) {
  // Skipping to the first semicolon drops the disposition type, such as "attachment". When no
  // semicolon or no "=" is left, the caller's loop ends.
  const size_t semicolon = rest.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(semicolon + 1);
  const size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  Parameter p;
  p.name = std::string(ascii::Trim(rest.substr(0, equals)));
  rest.remove_prefix(equals + 1);
  rest = ascii::Trim(rest);
  if (!rest.empty() && rest.front() == '"') {
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      // The character after a backslash is taken literally, so an escaped quote doesn't end the
      // value.
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      p.value += rest[i];
    }
    // `i` is at the closing quote, or at the end when there is none; the minimum keeps the removal
    // in range.
    rest.remove_prefix(std::min(rest.size(), i + 1));
  } else {
    const size_t end = rest.find(';');
    p.value = std::string(ascii::Trim(rest.substr(0, end)));
    // The semicolon stays in `rest`, since the next call starts by looking for it.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return p;
}

// RFC 5987 ext-value: charset'language'percent-encoded.
std::optional<std::string> DecodeExtValue(std::string_view value) {
  // "utf-8''a%20b" splits at the two quotes and gives "a b"; the language between them is ignored.
  const size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view charset = value.substr(0, first);
  if (!ascii::EqualsIgnoreCase(charset, "utf-8") && !ascii::EqualsIgnoreCase(charset, "iso-8859-1") &&
      !ascii::EqualsIgnoreCase(charset, "us-ascii")) {
    return std::nullopt;
  }
  return PercentDecode(value.substr(second + 1));
}

}  // namespace

std::optional<std::string> SafeFileName(std::string_view name, PathRules rules) {
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  // The server's name meets the rules a key's would: a name the OS would
  // store as another ("evil." as "evil") could land on another key's file.
  if (name.empty() || name == "." || name == ".." || !KeyFitsOsPath(name, rules)) {
    return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> FileNameFromContentDisposition(std::string_view value,
                                                          PathRules rules) {
  std::optional<std::string> plain;
  std::optional<std::string> extended;
  std::string_view rest = value;
  while (auto p = NextParameter(rest)) {
    if (ascii::EqualsIgnoreCase(p->name, "filename*")) {
      extended = DecodeExtValue(p->value);
    } else if (ascii::EqualsIgnoreCase(p->name, "filename")) {
      plain = p->value;
    }
  }
  if (extended) {
    if (auto safe = SafeFileName(*extended, rules)) return safe;
  }
  if (plain) return SafeFileName(*plain, rules);
  return std::nullopt;
}

std::optional<std::string> FileNameFromUrl(std::string_view url, PathRules rules) {
  const size_t cut = url.find_first_of("?#");
  url = url.substr(0, cut);
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    const size_t path = url.find('/', scheme + 3);
    url = path == std::string_view::npos ? std::string_view() : url.substr(path);
  }
  const size_t slash = url.rfind('/');
  if (slash != std::string_view::npos) url.remove_prefix(slash + 1);
  return SafeFileName(PercentDecode(url), rules);
}

}  // namespace tf
