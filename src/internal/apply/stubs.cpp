/*
 * Touches no files: IsMe answers false for every path, and ReplaceSelf reports success without
 * moving anything.
 */
#include "internal/apply/removal.h"
#include "internal/apply/self_replace.h"

namespace tf {
Status RemoveGone(const std::vector<std::string>&, const std::string&, const std::string&, bool, ReplyWriter*) { return {}; }
bool IsMe(const std::string&) { return false; }
Status ReplaceSelf(const std::string&) { return {}; }
}  // namespace tf
