// The structured logger. A log call gives a level, a message and typed
// fields. The front ends and the operations in internal/ each hold a
// process-wide reference (AppLog() and InternalLog()); initializeLogging
// sets both once, before anything is logged. Until then both are silent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace tf::log {

enum class Level { kDebug, kInfo, kWarn, kError };

/// An error field: renders the error's message, or nothing when absent.
struct ErrorValue {
  std::optional<std::string> message;
};

using FieldValue = std::variant<std::string, int64_t, bool, double, ErrorValue>;

struct Field {
  std::string key;
  FieldValue value;
};

inline Field Str(std::string key, std::string_view value) {
  return {std::move(key), std::string(value)};
}
inline Field Int(std::string key, int64_t value) { return {std::move(key), value}; }
inline Field Bool(std::string key, bool value) { return {std::move(key), value}; }
inline Field Float(std::string key, double value) { return {std::move(key), value}; }
/// Masks the userinfo of a URL ("http://user:pw@host" -> "http://xxxxx@host").
std::string MaskUrlCredentials(std::string_view url);

/// Masks the userinfo of every URL inside a text, such as an error that
/// quotes the path or address it failed on.
std::string MaskUrlCredentialsInText(std::string_view text);

/// An error field. Error texts may quote a URL (a list source, an output
/// path given as one), so their credentials are masked.
inline Field Err(const Error& error) {
  return {"error", ErrorValue{MaskUrlCredentialsInText(error.message)}};
}
inline Field Err(const std::optional<Error>& error) {
  return {"error", ErrorValue{error ? std::optional(MaskUrlCredentialsInText(error->message))
                                    : std::nullopt}};
}
/// The processes that held open the file an error is about (Error::holders),
/// as the field "holders"; nothing when none are known.
inline Field Holders(const Error& error) {
  return {"holders", ErrorValue{error.holders.empty() ? std::nullopt : std::optional(error.holders)}};
}
/// A URL or proxy setting with any user name and password masked.
Field Url(std::string key, std::string_view url);

struct Record {
  Level level;
  std::string_view message;
  std::span<const Field> fields;
  std::source_location where;
};

class Logger {
 public:
  virtual ~Logger() = default;

  void Info(std::string_view message, std::initializer_list<Field> fields = {},
            std::source_location where = std::source_location::current()) {
    Write({Level::kInfo, message, std::span(fields.begin(), fields.size()), where});
  }
  void Warn(std::string_view message, std::initializer_list<Field> fields = {},
            std::source_location where = std::source_location::current()) {
    Write({Level::kWarn, message, std::span(fields.begin(), fields.size()), where});
  }
  void Error(std::string_view message, std::initializer_list<Field> fields = {},
             std::source_location where = std::source_location::current()) {
    Write({Level::kError, message, std::span(fields.begin(), fields.size()), where});
  }

  /// Writes one record whole. Safe for concurrent use by many threads.
  virtual void Write(const Record& record) = 0;
};

/// The front ends' logger.
Logger& AppLog();
/// The logger of the operations in internal/.
Logger& InternalLog();

/// Sets both references. Called once by initializeLogging (and by tests).
void SetLoggers(std::shared_ptr<Logger> app, std::shared_ptr<Logger> internal);

}  // namespace tf::log
