// Fakes and readers shared by the logging tests.
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/record_sink.h"
#include "log/time_format.h"
#include "test_support.h"

namespace tf::log::testing {

/// 2022-03-14T09:20:30.123456Z, the moment of the worked examples.
inline TimePoint ExampleTime() {
  using namespace std::chrono;
  return sys_days(year(2022) / 3 / 14) + hours(9) + minutes(20) + seconds(30) +
         microseconds(123456);
}

inline NowFunction FixedClock(TimePoint time) {
  return [time] { return time; };
}

/// Keeps every record; fails every write while `failure` is set.
class MemorySink final : public RecordSink {
 public:
  Status Write(std::string_view record) override {
    std::lock_guard lock(mutex_);
    if (failure) return Fail(*failure);
    records_.emplace_back(record);
    return {};
  }
  std::vector<std::string> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::optional<Error> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
};

/// Central European Time (+0100 on the example day) as the C runtime reads
/// TZ: with its summer-time rules on POSIX; the Windows runtime takes only
/// the offset (given a summer zone it would apply US rules to it).
#ifdef _WIN32
inline constexpr const char* kCentralEuropeanZone = "CET-1";
#else
inline constexpr const char* kCentralEuropeanZone = "CET-1CEST,M3.5.0,M10.5.0/3";
#endif

/// Sets the process time zone (TZ) for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    env_.emplace("TZ", zone);
    ::tzset();
  }
  ~ScopedTimeZone() {
    env_.reset();  // the zone is read again once the old value is back
    ::tzset();
  }

 private:
  std::optional<tf::testing::ScopedEnv> env_;
};

/// Sends file descriptor `fd` (1 or 2) into a temporary file until Text().
class CapturedFd {
 public:
  explicit CapturedFd(int fd) : fd_(fd), path_(dir_ / "captured") {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
#ifdef O_BINARY
    constexpr int kBinary = O_BINARY;  // the bytes as written, no "\r\n"
#else
    constexpr int kBinary = 0;
#endif
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kBinary, 0600);
    ::dup2(file, fd_);
    ::close(file);
  }
  ~CapturedFd() { Restore(); }
  /// Stops capturing and returns what was written.
  std::string Text() {
    Restore();
    return tf::testing::ReadFile(path_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_;
  tf::testing::TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

using ::tf::testing::Lines;

/// A member of a flat JSON object as read back: strings decoded, other
/// values as their literal text.
struct JsonMember {
  std::string key;
  bool is_string = false;
  std::string value;
};

/// A strict reader for the flat JSON objects the encoders write.
class FlatJsonReader {
 public:
  /// `spaced`: members separated by ", " and key and value by ": ".
  FlatJsonReader(std::string_view text, bool spaced) : text_(text), spaced_(spaced) {}

  /// The members of the object that is the whole text, or nullopt when the
  /// text is anything else.
  std::optional<std::vector<JsonMember>> ReadObject() {
    std::vector<JsonMember> members;
    if (!Take('{')) return std::nullopt;
    if (Take('}')) return text_.empty() ? std::optional(members) : std::nullopt;
    while (true) {
      JsonMember member;
      auto key = ReadString();
      if (!key || !Take(':') || (spaced_ && !Take(' '))) return std::nullopt;
      member.key = *key;
      if (!text_.empty() && text_.front() == '"') {
        auto value = ReadString();
        if (!value) return std::nullopt;
        member.is_string = true;
        member.value = *value;
      } else {
        const size_t end = text_.find_first_of(",}");
        if (end == 0 || end == std::string_view::npos) return std::nullopt;
        member.value = std::string(text_.substr(0, end));
        text_.remove_prefix(end);
        if (!IsLiteral(member.value)) return std::nullopt;
      }
      members.push_back(std::move(member));
      if (Take('}')) return text_.empty() ? std::optional(members) : std::nullopt;
      if (!Take(',') || (spaced_ && !Take(' '))) return std::nullopt;
    }
  }

 private:
  bool Take(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }

  static bool IsLiteral(std::string_view value) {
    if (value == "true" || value == "false") return true;
    size_t i = value.starts_with('-') ? 1 : 0;
    bool digits = false;
    bool dot = false;
    for (; i < value.size(); ++i) {
      if (value[i] >= '0' && value[i] <= '9') {
        digits = true;
      } else if (value[i] == '.' && !dot && digits) {
        dot = true;
      } else {
        return false;  // no exponents, no stray characters
      }
    }
    return digits && value.back() != '.';
  }

  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::optional<std::string> ReadString() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (!text_.empty()) {
      const char c = text_.front();
      text_.remove_prefix(1);
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;  // must be escaped
      if (c != '\\') {
        out += c;
        continue;
      }
      if (text_.empty()) return std::nullopt;
      const char e = text_.front();
      text_.remove_prefix(1);
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (text_.size() < 4) return std::nullopt;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[static_cast<size_t>(i)];
            code <<= 4;
            if (h >= '0' && h <= '9') {
              code |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              code |= static_cast<unsigned>(h - 'a' + 10);
            } else {
              return std::nullopt;  // we write lower-case hex only
            }
          }
          text_.remove_prefix(4);
          AppendUtf8(out, code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  bool spaced_;
};

}  // namespace tf::log::testing
