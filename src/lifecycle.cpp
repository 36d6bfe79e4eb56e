#include "lifecycle.h"

namespace tf {
bool WaitForPid(int32_t) { return true; }
void startProcess(const std::string&) {}
void awaitTermination(QuitQueue& quit) { quit.Receive(); }
}  // namespace tf
