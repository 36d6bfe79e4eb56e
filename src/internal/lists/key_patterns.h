// Patterns that pick list keys, as a publisher writes them to leave build
// leftovers out of a list: "*.pdb|logs/**|tmp/?.bin".
//
// A pattern matches a whole key. "*" matches any run of characters within
// one path element, "?" one character other than "/", "[...]" one
// character of a class ("[abc]", "[a-z]", "[!0-9]" or "[^0-9]"; a "]"
// right after the opening bracket or its "!"/"^" belongs to the class),
// and "**" any run across elements ("a/**/b" matches a/b and a/x/y/b,
// "logs/**" everything below logs, and so does "logs/"). A pattern without
// "/" matches the last
// element at any depth; one with a leading "/" is anchored at the folder
// and loses the "/". Matching is byte for byte and case-sensitive on every
// platform: keys are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tf {

class KeyPatterns {
 public:
  /// No patterns: matches nothing.
  KeyPatterns() = default;

  /// Patterns separated by "|"; "" gives none. Fails (kInvalidArgument)
  /// with the reason for an empty pattern, a class without its "]" or a
  /// range that runs backwards.
  [[nodiscard]] static Result<KeyPatterns> Parse(std::string_view text);

  /// True when any pattern matches the whole key.
  bool Matches(std::string_view key) const;
  bool empty() const { return patterns_.empty(); }

  /// One step of a compiled pattern.
  struct Token {
    enum class Kind {
      kLiteral,       // `text` exactly
      kOneChar,       // "?"
      kClass,         // `text` holds the class's ranges as byte pairs
      kStar,          // "*"
      kAnyDepth,      // "**" not followed by "/"
      kElementsSlash  // "**/": nothing, or whole elements with their "/"
    };
    Kind kind;
    std::string text;
    bool negated = false;  // kClass: "[!...]"
  };

 private:
  std::vector<std::vector<Token>> patterns_;
};

}  // namespace tf
