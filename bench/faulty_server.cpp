// A file server that drops one request in N part way through the body, for
// the faulty-server row of scripts/bench.d/download.sh:
//
//   faulty_server <root> <n>
//
// Serves GET /<path> from <root> on 127.0.0.1 and a free port, which it
// prints as one line on standard output once it accepts. Every n-th
// request announces the whole length, sends half of the body and closes
// the connection. Runs until it is killed.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <root> <n>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const long every = std::stol(argv[2]);
  std::atomic<long> requests{0};
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Headers and body go out in separate writes; without this each answer
  // waits for a delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.Get("/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.matches[1].str();
    if (path.find("..") != std::string::npos) {
      res.status = 403;
      return;
    }
    std::ifstream in(root + "/" + path, std::ios::binary);
    if (!in) {
      res.status = 404;
      return;
    }
    auto body = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (every <= 0 || ++requests % every != 0) {
      res.set_content(*body, "application/octet-stream");
      return;
    }
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t half = body->size() / 2;
                               if (offset < half) sink.write(body->data() + offset, half - offset);
                               return false;
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "faulty_server: cannot bind 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
