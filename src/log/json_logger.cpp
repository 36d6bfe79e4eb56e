#include "log/json_logger.h"

#include <utility>

#include "log/json_text.h"
#include "log/stack_trace.h"

namespace tf::log {
namespace {

std::string_view LowerLevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
  }
  return "info";
}

}  // namespace

JsonLogger::JsonLogger(Level min_level, LoggerOutput output, ErrorStacks stacks)
    : EncodingLogger(min_level, std::move(output)), stacks_(stacks) {}

std::string JsonLogger::Encode(const Record& record, TimePoint time) const {
  std::string out = "{\"level\":\"";
  out += LowerLevelName(record.level);
  out += "\",\"ts\":";
  AppendJsonFloat(out, EpochSeconds(time));
  out += ",\"msg\":";
  AppendJsonString(out, record.message);
  for (const Field& field : record.fields) {
    std::string member = ",";
    AppendJsonString(member, field.key);
    member += ':';
    if (AppendJsonValue(member, field.value)) out += member;
  }
  if (stacks_ == ErrorStacks::kAdded && record.level == Level::kError) {
    out += ",\"stacktrace\":";
    AppendJsonString(out, FormatStack(CaptureCallerStack()));
  }
  out += "}\n";
  return out;
}

}  // namespace tf::log
