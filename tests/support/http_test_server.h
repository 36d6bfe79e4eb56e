// An in-process HTTP server for tests, on 127.0.0.1 and a free port.
//
//   tf::testing::HttpTestServer server;
//   server.Serve("/list.nfo", 200, bytes);
//   server.Redirect("/old", "/list.nfo");
//   server.Start();
//   auto list = LoadList(server.Url("/list.nfo"));
//
// Register every handler before Start(): the handler tables are not
// guarded once the server runs. The destructor stops the server and joins
// its thread; slow bodies notice the stop and end early.
//
// Every request is counted while in flight (from the handler's start until
// its whole response was written or abandoned), so download tests can check
// how many transfers ran at once.
//
// Given a certificate and its key (see TlsFiles), it serves https instead.
#pragma once

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tf::testing {

class HttpTestServer {
 public:
  /// One request as the server saw it.
  struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  /// A server certificate (PEM) and its key.
  struct TlsFiles {
    std::string certificate;
    std::string key;
  };

  /// Binds 127.0.0.1 on a free port; `threads` requests can be served at
  /// once (keep it above the concurrency a test wants to observe).
  explicit HttpTestServer(size_t threads = 16)
      : owned_(std::make_unique<httplib::Server>()), server_(*owned_) {
    Init(threads);
  }

  /// The same over TLS with `tls` (where the server library has TLS: the
  /// Windows build's has none, and its tests make no certificates).
  HttpTestServer(const TlsFiles& tls, size_t threads = 16)
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
      : owned_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str())),
        server_(*owned_),
        scheme_("https") {
    if (!server_.is_valid()) throw std::runtime_error("test server: unusable certificate");
    Init(threads);
  }
#else
      : owned_(std::make_unique<httplib::Server>()), server_(*owned_) {
    (void)tls;
    (void)threads;
    throw std::runtime_error("test server: built without TLS");
  }
#endif

 private:
  void Init(size_t threads) {
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_.set_keep_alive_timeout(1);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.headers});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  }

 public:

  ~HttpTestServer() { Stop(); }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  /// Runs the server in a background thread; returns once it accepts.
  void Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  /// Stops serving and joins the thread (idempotent).
  void Stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" (https for a TLS server)
  std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  /// base_url() + path (path begins with "/").
  std::string Url(const std::string& path) const { return base_url() + path; }

  /// Regex-escapes a literal path for Get().
  static std::string Literal(const std::string& path) {
    std::string out;
    for (char c : path) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  }

  /// Registers a GET handler for a path regex (matched against the whole
  /// path, captures in req.matches). Counts the request while in flight.
  void Get(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Get(pattern, [this, handler = std::move(handler)](const httplib::Request& req,
                                                               httplib::Response& res) {
      Enter();
      handler(req, res);
      if (res.content_provider_) {
        // The body is written after the handler returns; the request
        // stays in flight until the response lets go of its provider.
        auto previous = std::move(res.content_provider_resource_releaser_);
        res.content_provider_resource_releaser_ = [this, previous](bool success) {
          if (previous) previous(success);
          Leave();
        };
      } else {
        Leave();
      }
    });
  }

  /// Answers GET `path` with a fixed status and body.
  void Serve(const std::string& path, int status, std::string body,
             std::string content_type = "application/octet-stream") {
    Get(Literal(path), [status, body = std::move(body), content_type = std::move(content_type)](
                           const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type);
    });
  }

  /// Answers GET `from` with a redirect to `to` (a path on this server or
  /// a full URL).
  void Redirect(const std::string& from, const std::string& to, int status = 302) {
    const std::string location = to.starts_with("/") ? Url(to) : to;
    Get(Literal(from), [location, status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(location, status);
    });
  }

  /// Registers `hops` redirects prefix+"0" -> prefix+"1" -> ... -> `target`
  /// and gives the first path.
  std::string RedirectChain(const std::string& prefix, int hops, const std::string& target) {
    for (int i = 0; i < hops; ++i) {
      Redirect(prefix + std::to_string(i),
               i + 1 < hops ? prefix + std::to_string(i + 1) : target);
    }
    return prefix + "0";
  }

  /// Serves `body` gzip-compressed with "Content-Encoding: gzip".
  void ServeGzip(const std::string& path, const std::string& body,
                 std::string content_type = "application/octet-stream") {
    std::string packed = Gzip(body);
    Get(Literal(path), [packed = std::move(packed), content_type = std::move(content_type)](
                           const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_header("Content-Encoding", "gzip");
      res.set_content(packed, content_type);
    });
  }

  /// Serves `size` zero bytes gzip-compressed with "Content-Encoding:
  /// gzip": a body far larger decoded than on the wire.
  void ServeGzipZeros(const std::string& path, size_t size) {
    auto packed = std::make_shared<const std::string>(GzipZeros(size));
    Get(Literal(path), [packed](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_header("Content-Encoding", "gzip");
      res.set_content_provider(packed->size(), "application/octet-stream",
                               [packed](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(packed->data() + offset,
                                                   std::min<size_t>(length, 64 * 1024));
                               });
    });
  }

  /// Sends `head` (marked gzip-encoded when `gzip_encoded`), then keeps the
  /// connection open without sending more, as an endless body would,
  /// until the server stops or `stall` has passed.
  void ServeThenStall(const std::string& path, std::string head, bool gzip_encoded,
                      std::chrono::milliseconds stall = std::chrono::seconds(20)) {
    Get(Literal(path), [this, head = std::move(head), gzip_encoded, stall](
                           const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      if (gzip_encoded) res.set_header("Content-Encoding", "gzip");
      res.set_chunked_content_provider(
          "application/octet-stream", [this, head, stall](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(head.data(), head.size());
            SleepUnlessStopping(stall);
            return false;
          });
    });
  }

  /// Announces `announced_length` bytes, sends only `sent` and then drops
  /// the connection.
  void ServeCutOff(const std::string& path, size_t announced_length, std::string sent) {
    Get(Literal(path), [announced_length, sent = std::move(sent)](const httplib::Request&,
                                                                  httplib::Response& res) {
      res.status = 200;
      res.set_content_provider(
          announced_length, "application/octet-stream",
          [sent](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < sent.size()) sink.write(sent.data() + offset, sent.size() - offset);
            return false;  // abort: the connection closes short of the length
          });
    });
  }

  /// Sends `piece` over and over without announcing a length, until the
  /// client hangs up or the server stops: a body that never ends.
  void ServeEndless(const std::string& path, std::string piece) {
    Get(Literal(path), [this, piece = std::move(piece)](const httplib::Request&,
                                                        httplib::Response& res) {
      res.status = 200;
      res.set_chunked_content_provider(
          "application/octet-stream", [this, piece](size_t, httplib::DataSink& sink) {
            return !stopping_ && sink.write(piece.data(), piece.size());
          });
    });
  }

  /// Sends `body` (with its Content-Length) in pieces of `piece` bytes,
  /// sleeping `delay` before each piece. Ends early when the server stops.
  void ServeSlow(const std::string& path, std::string body, size_t piece,
                 std::chrono::milliseconds delay) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    Get(Literal(path), [this, shared, piece, delay](const httplib::Request&,
                                                    httplib::Response& res) {
      res.status = 200;
      res.set_content_provider(
          shared->size(), "application/octet-stream",
          [this, shared, piece, delay](size_t offset, size_t length, httplib::DataSink& sink) {
            if (!SleepUnlessStopping(delay)) return false;
            const size_t n = std::min({piece, length, shared->size() - offset});
            return sink.write(shared->data() + offset, n);
          });
    });
  }

  /// Holds the response `delay` before answering like Serve().
  void ServeDelayed(const std::string& path, std::chrono::milliseconds delay, int status,
                    std::string body) {
    Get(Literal(path), [this, delay, status, body = std::move(body)](const httplib::Request&,
                                                                     httplib::Response& res) {
      SleepUnlessStopping(delay);
      res.status = status;
      res.set_content(body, "application/octet-stream");
    });
  }

  /// Requests currently being answered, and the most seen at once.
  int in_flight() const { return in_flight_.load(); }
  int max_in_flight() const { return max_in_flight_.load(); }

  /// Every request that reached the server so far, in arrival order.
  std::vector<SeenRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  /// How many requests asked for `path`.
  size_t RequestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : seen_) n += r.path == path ? 1 : 0;
    return n;
  }

  /// gzip (RFC 1952) of `data`, for hand-made bodies.
  static std::string Gzip(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("gzip init");
    }
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip");
    return out;
  }

  /// gzip (RFC 1952) of `size` zero bytes, made without holding them.
  static std::string GzipZeros(size_t size) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("gzip init");
    }
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (zs.avail_in == 0 && size > 0) {
        const size_t take = std::min(size, zeros.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(take);
        size -= take;
      }
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      rc = deflate(&zs, size == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("gzip");
      out.append(buffer, sizeof buffer - zs.avail_out);
    }
    deflateEnd(&zs);
    return out;
  }

  /// The underlying server, for anything the helpers above don't cover.
  httplib::Server& server() { return server_; }

 private:
  void Enter() {
    const int now = ++in_flight_;
    int seen = max_in_flight_.load();
    while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
    }
  }
  void Leave() { --in_flight_; }

  // Sleeps, waking early on Stop(); false when stopping.
  bool SleepUnlessStopping(std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !stopping_;
  }

  std::unique_ptr<httplib::Server> owned_;
  httplib::Server& server_;
  std::string scheme_ = "http";
  std::thread thread_;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace tf::testing
