// A Setting that holds key patterns (-x/--exclude): checked when it is
// set, so a malformed pattern is refused before any command runs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "internal/lists/key_patterns.h"

namespace tf {

class PatternSetting {
 public:
  /// Takes patterns separated by "|" ("" for none). A malformed one fails
  /// and leaves the setting as it was.
  [[nodiscard]] Status Set(std::string_view text);

  const std::string& text() const { return text_; }
  const KeyPatterns& patterns() const { return patterns_; }

 private:
  std::string text_;
  KeyPatterns patterns_;
};

}  // namespace tf
