#include "key_setting.h"

#include "internal/listfile/list_file.h"

namespace tf {

Status KeySetting::Set(std::string_view path) {
  path_.assign(path);
  key_.reset();
  if (path_.empty()) return {};
  TF_TRY_ASSIGN(key_, ListKey::Load(kind_, path_));
  return {};
}

SignatureCheck KeySetting::CheckForLocalList(std::string_view filea,
                                            std::string_view channel) const {
  if (!IsUrl(filea)) return {};
  return Check(channel);
}

}  // namespace tf
