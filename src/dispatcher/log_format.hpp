#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/log_event.hpp"
#include "base/result.hpp"
#include "dispatcher/slot_state.hpp"

namespace kelbo::dispatcher {

enum class LogFormat { kText, kJson };

// "text" or "json"; anything else fails with "invalid --log-format %q: expected text or json".
Result<LogFormat> parseLogFormat(std::string_view name);

// One line of the JSON log: an object with "time" (RFC 3339), "level", "msg" (the text line)
// and the event's fields in their order, followed by a line break.
std::string jsonLogLine(const LogEvent& event, TimePoint time);

using LogSink = std::function<void(const LogEvent&)>;

// Writes every event to standard error in one write: the text line behind its date and time,
// or the JSON line.
LogSink makeLogSink(LogFormat format);

}  // namespace kelbo::dispatcher
