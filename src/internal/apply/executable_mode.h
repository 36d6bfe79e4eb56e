// Carrying an executable's permission bits over to its replacement.
#pragma once

#include <string>

#include "base/result.h"

namespace tf {

/// Gives `path` the permission bits (rwx for owner, group, others) of
/// `model`, where files have such bits; elsewhere does nothing. Fails with
/// kNotFound when either file is missing.
[[nodiscard]] Status CopyPermissionBits(const std::string& model, const std::string& path);

}  // namespace tf
