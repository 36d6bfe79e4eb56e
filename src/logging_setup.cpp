#include "logging_setup.h"

namespace tf {
void initializeLogging(const Settings&) {}
std::shared_ptr<log::Logger> initializeLogger(const std::string&, log::Level) { return nullptr; }
}  // namespace tf
