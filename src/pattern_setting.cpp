#include "pattern_setting.h"

namespace tf {

Status PatternSetting::Set(std::string_view text) {
  TF_TRY_ASSIGN(KeyPatterns parsed, KeyPatterns::Parse(text));
  text_.assign(text);
  patterns_ = std::move(parsed);
  return {};
}

}  // namespace tf
