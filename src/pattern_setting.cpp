#include "pattern_setting.h"

namespace tf {

Status PatternSetting::Set(std::string_view text) {
  auto parsed = KeyPatterns::Parse(text);
  if (!parsed) return Fail(std::move(parsed.error()));
  text_.assign(text);
  patterns_ = std::move(*parsed);
  return {};
}

}  // namespace tf
