// A certificate authority made for one test and a server certificate it
// signed for 127.0.0.1 (scripts/lib/throwaway-ca.sh, with the openssl
// command-line tool).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http_test_server.h"
#include "test_support.h"

namespace tf::testing {

struct ThrowawayCa {
  std::string ca_pem;  // what a client trusts
  HttpTestServer::TlsFiles server;
};

/// Makes the CA in `dir`; fails the test when it can't.
inline ThrowawayCa MakeThrowawayCa(const std::string& dir) {
  const std::string command =
      "'" TALLYFORGE_SOURCE_DIR "/scripts/lib/throwaway-ca.sh' '" + dir + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return {dir + "/ca.pem", {dir + "/server.pem", dir + "/server.key"}};
}

/// Sets (or, with nullptr, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tf::testing
