/*
 * Upper-cases names by the built-in table, leaving invalid UTF-8 bytes unchanged.
 */
#include "platform/name_upcase.h"

namespace tf::platform {

std::string UpcaseName(std::string_view name) { return UpcaseNamePortable(name); }

}  // namespace tf::platform
