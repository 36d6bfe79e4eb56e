#include "log/console_logger.h"

#include <utility>

#include "log/json_text.h"
#include "log/stack_trace.h"

namespace tf::log {
namespace {

std::string_view UpperLevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

/// The fields as {"key": value, ...}; empty when no field writes a member.
std::string FieldsColumn(std::span<const Field> fields) {
  std::string members;
  for (const Field& field : fields) {
    // Built apart from the list, so that a field without a value (an absent error) leaves neither
    // its key nor a stray comma behind.
    std::string member;
    AppendJsonString(member, field.key);
    member += ": ";
    if (!AppendJsonValue(member, field.value)) continue;
    if (!members.empty()) members += ", ";
    members += member;
  }
  if (members.empty()) return members;
  return "{" + members + "}";
}

}  // namespace

std::string_view TrimCallerPath(std::string_view path) {
  const size_t last = path.rfind('/');
  // With last == 0, as in "/x.cpp", last - 1 would wrap round to npos and the search would find
  // the same slash again, cutting the path to "x.cpp".
  if (last == std::string_view::npos || last == 0) return path;
  const size_t before = path.rfind('/', last - 1);
  if (before == std::string_view::npos) return path;
  return path.substr(before + 1);
}

ConsoleLogger::ConsoleLogger(LoggerOutput output, Level min_level)
    : EncodingLogger(min_level, std::move(output)) {}

std::string ConsoleLogger::Encode(const Record& record, TimePoint time) const {
  std::string out = FormatConsoleTime(time);
  out += '\t';
  out += UpperLevelName(record.level);
  out += '\t';
  out += TrimCallerPath(record.where.file_name());
  out += ':';
  out += std::to_string(record.where.line());
  out += '\t';
  out += record.message;
  if (const std::string fields = FieldsColumn(record.fields); !fields.empty()) {
    out += '\t';
    out += fields;
  }
  if (record.level == Level::kError) {
    if (const std::string stack = FormatStack(CaptureCallerStack()); !stack.empty()) {
      out += '\n';
      out += stack;
    }
  }
  out += '\n';
  return out;
}

}  // namespace tf::log
