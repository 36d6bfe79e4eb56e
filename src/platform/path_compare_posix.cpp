/*
 * Plain string equality decides, so "a/b" and "a//b" differ.
 */
#include "platform/path_compare.h"

namespace tf::platform {

bool SamePathText(std::string_view a, std::string_view b) { return a == b; }

}  // namespace tf::platform
