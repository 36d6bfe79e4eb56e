// A server on 127.0.0.1 that answers every request with a script of raw
// pieces, the first at once and piece i at i gaps after it: a response
// whose header lines or body crawl, which an HTTP library will not send.
//
//   DripServer server({"HTTP/1.1 200 OK\r\n", "X-A: 1\r\n", "\r\n"}, 1s);
//   LoadList(server.Url("/list.nfo"), ...);
//
// Each connection is answered on a thread of its own; the destructor stops
// every answer early and joins them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tf::testing {

class DripServer {
 public:
  DripServer(std::vector<std::string> pieces, std::chrono::milliseconds gap);
  ~DripServer();
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  /// "http://127.0.0.1:<port>" + path (any path gets the same answer).
  std::string Url(const std::string& path) const;
  /// Requests answered so far, whole or not.
  int requests() const { return requests_.load(); }

 private:
  void Accept();
  void Answer(std::uintptr_t connection);
  /// Sleeps until `until`, in small steps; false once the server stops.
  bool PauseUntil(std::chrono::steady_clock::time_point until) const;

  const std::vector<std::string> pieces_;
  const std::chrono::milliseconds gap_;
  std::uintptr_t listener_ = 0;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<std::thread> answers_;
  std::thread acceptor_;
};

}  // namespace tf::testing
