/*
 * Serves the history listing: one function writes entries as JSON, the other reads from a query
 * string how many are wanted. Neither keeps state, and encodeHistory() writes all it is given, so
 * applying the limit is up to the caller.
 */
#include "dispatcher/state/history.hpp"

#include <charconv>

#include "json/writer.hpp"

namespace kelbo::dispatcher {
namespace {

void writeTextIfSet(json::Writer& writer, const char* key, const std::string& value) {
  if (!value.empty()) writer.key(key).string(value);
}

}  // namespace

std::string encodeHistory(const std::vector<HistoryEntry>& entries) {
  json::Writer writer;
  writer.beginArray();
  for (const HistoryEntry& entry : entries) {
    writer.beginObject();
    writer.key("time").time(entry.time);
    writer.key("kind").string(entry.kind);
    writeTextIfSet(writer, "repo", entry.repo);
    if (entry.issue != 0) writer.key("issue").integer(entry.issue);
    writeTextIfSet(writer, "user", entry.user);
    writeTextIfSet(writer, "slot", entry.slot);
    writeTextIfSet(writer, "intent", entry.intent);
    writeTextIfSet(writer, "detail", entry.detail);
    writer.endObject();
  }
  writer.endArray();
  return writer.take();
}

std::optional<int> historyLimitOf(std::string_view query) {
  std::optional<std::string_view> given;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // For "a=1&limit=5" the first pass takes "a=1" and leaves "limit=5"; with no "&" left, the
    // pair is the whole rest.
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) != "limit") continue;
    // A later limit replaces an earlier one, and a bare "limit" counts as given but empty, which
    // is refused below.
    given = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
  }
  if (!given) return kDefaultHistoryLimit;
  int limit = 0;
  const char* end = given->data() + given->size();
  const auto [stop, error] = std::from_chars(given->data(), end, limit);
  // Testing stop against end refuses "10x", where from_chars alone would accept the 10.
  if (given->empty() || (*given)[0] == '-' || error != std::errc() || stop != end || limit < 1 ||
      limit > kMaxHistoryLimit) {
    return std::nullopt;
  }
  return limit;
}

}  // namespace kelbo::dispatcher
