// A certificate authority made for one test and a server certificate it
// signed for 127.0.0.1 (scripts/lib/throwaway-ca.sh, with the openssl
// command-line tool).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "http_test_server.h"
#include "test_support.h"

namespace tf::testing {

#ifdef _WIN32
inline constexpr bool kThrowawayCaAvailable = false;
#else
inline constexpr bool kThrowawayCaAvailable = true;
#endif

struct ThrowawayCa {
  std::string ca_pem;  // what a client trusts
  HttpTestServer::TlsFiles server;
};

/// Makes the CA in `dir`; fails the test when it can't. Needs a POSIX
/// shell and the openssl tool (see kThrowawayCaAvailable).
inline ThrowawayCa MakeThrowawayCa(const std::string& dir) {
  ChildProcess make({"sh", TALLYFORGE_SOURCE_DIR "/scripts/lib/throwaway-ca.sh", dir});
  EXPECT_EQ(make.Wait(std::chrono::seconds(60)), 0) << make.err();
  return {dir + "/ca.pem", {dir + "/server.pem", dir + "/server.key"}};
}

}  // namespace tf::testing
