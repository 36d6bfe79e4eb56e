// A Setting that names a key file (-k/--signkey, -v/--verifykey and the
// interactive `verifykey`). Unlike other Settings it is checked the moment
// it is set: the key is read then, so a bad file is reported at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/listfile/list_signature.h"
#include "base/result.h"

namespace tf {

class KeySetting {
 public:
  explicit KeySetting(ListKey::Kind kind) : kind_(kind) {}

  /// Sets the path and reads the key from it; "" unsets both. On failure
  /// the path stays set without a key, so a check that needs the key
  /// refuses every list: a bad key never turns checking off.
  [[nodiscard]] Status Set(std::string_view path);

  const std::string& path() const { return path_; }
  /// The key read at the last Set(), or null.
  const ListKey* key() const { return key_ ? &*key_ : nullptr; }

  /// What a load demands while this is the verify key: nothing when it is
  /// unset, else a signature that verifies with the key and a release
  /// statement, when the list has one, of `channel` ("": any).
  SignatureCheck Check(std::string_view channel = {}) const {
    return {.required = !path_.empty(), .key = key(), .channel = std::string(channel)};
  }

  /// The check for the local list `filea`: a list on disk is the one this
  /// tool wrote and is not checked; one loaded by URL is.
  SignatureCheck CheckForLocalList(std::string_view filea, std::string_view channel = {}) const;

 private:
  ListKey::Kind kind_;
  std::string path_;
  std::optional<ListKey> key_;
};

}  // namespace tf
