// A program that faults in a worker thread after setting up fault handling
// as the tool's main does, for the test that such a fault ends the process
// with a failure status.
#include <thread>

#include "platform/crash_exit.h"

int main() {
  tf::platform::EndProcessOnFault();
  std::thread worker([] {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  });
  worker.join();
  return 0;
}
