// A program that updates itself, for the self-replacement tests: they copy
// it into a temp dir and run the copy, so the test binary is never touched.
//
//   self_replacer replace <new path>... runs ReplaceSelf once per path, in one
//                                      process, printing its records and
//                                      "result: ok" / "result: error <msg>"
//   self_replacer isme <path>          prints "true" or "false"
//   self_replacer marker               prints the marker appended to this file
//
// Each log record is printed on one line: "<I|E> <message>" followed by
// " <key>=<value>" per field.
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "internal/apply/own_executable.h"
#include "internal/apply/self_replace.h"
#include "log/logger.h"

namespace {

class PrintingLogger final : public tf::log::Logger {
 public:
  void Write(const tf::log::Record& record) override {
    std::string line = record.level == tf::log::Level::kError ? "E " : "I ";
    line += record.message;
    for (const auto& field : record.fields) {
      // An absent value adds nothing, as in the program's own loggers.
      const auto* absent = std::get_if<tf::log::ErrorValue>(&field.value);
      if (absent != nullptr && !absent->message) continue;
      line += ' ';
      line += field.key;
      line += '=';
      if (const auto* text = std::get_if<std::string>(&field.value)) line += *text;
      if (const auto* error = std::get_if<tf::log::ErrorValue>(&field.value)) {
        line += error->message.value_or("");
      }
    }
    std::printf("%s\n", line.c_str());
  }
};

// Text after the last "#marker:" in our own file: tests append one to copies
// so they can tell which binary ran.
std::string OwnMarker() {
  auto path = tf::OwnExecutablePath();
  if (!path) return "";
  std::ifstream in(*path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = bytes.rfind("#marker:");
  if (at == std::string::npos) return "";
  return bytes.substr(at + 8);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as on POSIX
#endif
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "marker" && argc == 2) {
    std::printf("%s\n", OwnMarker().c_str());
    return 0;
  }
  if (command == "isme" && argc == 3) {
    std::printf("%s\n", tf::IsMe(argv[2]) ? "true" : "false");
    return 0;
  }
  if (command == "replace" && argc >= 3) {
    auto logger = std::make_shared<PrintingLogger>();
    tf::log::SetLoggers(logger, logger);
    for (int i = 2; i < argc; ++i) {
      const tf::Status result = tf::ReplaceSelf(argv[i]);
      if (result) {
        std::printf("result: ok\n");
      } else {
        std::printf("result: error %s\n", result.error().message.c_str());
      }
    }
    return 0;
  }
  std::fprintf(stderr, "usage: self_replacer replace <new path>... | isme <path> | marker\n");
  return 2;
}
