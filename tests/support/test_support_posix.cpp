// The POSIX side of the test support that depends on the OS.
#include <stdlib.h>
#include <unistd.h>

#include "test_support.h"

namespace tf::testing {

bool MakeSymlink(const std::string& target, const std::string& link, bool /*directory*/) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakePipe(int fds[2]) { return ::pipe(fds) == 0; }

bool UnderWine() { return false; }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = ::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace tf::testing
