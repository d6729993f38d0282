/*
 * Maps the log format's name to a sink that writes events as text or as JSON lines. The JSON sink
 * takes the time when it is called, not when the event was made.
 */
#include "dispatcher/log_format.hpp"

#include <chrono>
#include <variant>

#include "base/quote.hpp"
#include "json/writer.hpp"
#include "platform/console.hpp"
#include "platform/logger.hpp"

namespace kelbo::dispatcher {

Result<LogFormat> parseLogFormat(std::string_view name) {
  if (name == "text") return LogFormat::kText;
  if (name == "json") return LogFormat::kJson;
  return Error("invalid --log-format " + quote(name) + ": expected text or json");
}

std::string jsonLogLine(const LogEvent& event, TimePoint time) {
  json::Writer out;
  out.beginObject();
  out.key("time").time(time);
  out.key("level").string(levelName(event.level));
  out.key("msg").string(event.text);
  for (const LogField& field : event.fields) {
    out.key(field.name);
    if (const auto* number = std::get_if<std::int64_t>(&field.value)) {
      out.integer(*number);
    } else {
      // The value must be an integer or a string here; std::get throws on any other alternative.
      out.string(std::get<std::string>(field.value));
    }
  }
  out.endObject();
  return out.take() + "\n";
}

LogSink makeLogSink(LogFormat format) {
  if (format == LogFormat::kJson) {
    // Captures nothing, so the sink can be copied freely and outlive this call.
    return [](const LogEvent& event) {
      platform::writeStderr(jsonLogLine(event, std::chrono::system_clock::now()));
    };
  }
  return [](const LogEvent& event) { platform::logLine(event.text); };
}

}  // namespace kelbo::dispatcher
