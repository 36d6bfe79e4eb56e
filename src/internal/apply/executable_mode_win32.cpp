#include "internal/apply/executable_mode.h"

namespace tf {

// Windows decides executability by the file name, not by permission bits.
Status CopyPermissionBits(const std::string&, const std::string&) { return {}; }

}  // namespace tf
