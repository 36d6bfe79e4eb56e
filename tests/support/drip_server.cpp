#include "drip_server.h"

// The socket headers of the platform, in the order the HTTP library needs
// them (and, on Windows, its start of Winsock).
#include <httplib.h>

#include <stdexcept>

namespace tf::testing {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
constexpr int kSendFlags = 0;
#else
using Socket = int;
void CloseSocket(Socket s) { close(s); }
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer is an error, not a signal
#endif

Socket AsSocket(std::uintptr_t handle) { return static_cast<Socket>(handle); }

// Whether `s` has something to read within `wait`.
bool Readable(Socket s, std::chrono::milliseconds wait) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval timeout{0, static_cast<long>(wait.count() * 1000)};
  return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &timeout) > 0;
}

}  // namespace

DripServer::DripServer(std::vector<std::string> pieces, std::chrono::milliseconds gap)
    : pieces_(std::move(pieces)), gap_(gap) {
  const Socket s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    CloseSocket(s);
    throw std::runtime_error("drip server: cannot listen on 127.0.0.1");
  }
  listener_ = static_cast<std::uintptr_t>(s);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

DripServer::~DripServer() {
  stop_ = true;
  acceptor_.join();
  for (std::thread& answer : answers_) answer.join();
  CloseSocket(AsSocket(listener_));
}

std::string DripServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void DripServer::Accept() {
  const Socket listener = AsSocket(listener_);
  while (!stop_) {
    if (!Readable(listener, std::chrono::milliseconds(20))) continue;
    const Socket connection = accept(listener, nullptr, nullptr);
    if (connection == static_cast<Socket>(-1)) continue;
    std::lock_guard lock(mutex_);
    answers_.emplace_back([this, connection] { Answer(static_cast<std::uintptr_t>(connection)); });
  }
}

void DripServer::Answer(std::uintptr_t handle) {
  const Socket connection = AsSocket(handle);
  // The whole request first, so the answer is never to half of one.
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
    if (!Readable(connection, std::chrono::milliseconds(20))) continue;
    const auto got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  ++requests_;
  // Each piece at its own time from the first, so that delays don't add up.
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (i > 0 && !PauseUntil(start + static_cast<int>(i) * gap_)) break;
    const std::string& piece = pieces_[i];
    const auto sent = send(connection, piece.data(), static_cast<int>(piece.size()), kSendFlags);
    if (sent < 0 || static_cast<size_t>(sent) != piece.size()) break;  // the client hung up
  }
  CloseSocket(connection);
}

bool DripServer::PauseUntil(std::chrono::steady_clock::time_point until) const {
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
  }
  return !stop_;
}

}  // namespace tf::testing
