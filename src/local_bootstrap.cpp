#include "local_bootstrap.h"

namespace tf {
Result<ComparedLists> loadAndCompare(const std::string&, const std::string&) {
  return Fail(ErrorCode::kOther, "not built yet");
}
std::optional<std::vector<std::string>> checkLocal(const Settings&) { return std::nullopt; }
}  // namespace tf
