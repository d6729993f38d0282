/*
 * Builds and reads the JSON bodies of the relay, dispatcher and slot listeners. Encoders drive a
 * json::Writer member by member, which fixes the order of the keys; decoders let json::decode find
 * the describeFields overload of the target struct, which ties each key to a field. A key
 * therefore appears in both places for a message that goes both ways, and the two must be changed
 * together. Broadcasts and notifications have no fixed struct: they are parsed or compacted as
 * general JSON.
 */
#include "wire/messages.hpp"

#include "json/compactor.hpp"
#include "json/reader.hpp"
#include "json/round_trip.hpp"

namespace kelbo::wire {

// The keys of a wakeupEvent for the reader; found by argument lookup.
void describeFields(json::Fields& fields, wakeupEvent& event) {
  // These keys must stay the same as those in writeWakeupEventMembers, or a value written by one
  // side is lost on the other.
  fields.string("event", event.Event);
  fields.string("repo", event.Repo);
  fields.integer("issue", event.Issue);
  fields.string("title", event.Title);
  fields.string("user", event.User);
  fields.string("comment", event.Comment);
  fields.string("branch", event.Branch);
  fields.string("status", event.Status);
  fields.integer("comment_id", event.CommentID);
}

// Counterpart of encodeAgentRegistration, with the same four keys.
void describeFields(json::Fields& fields, agentRegistration& registration) {
  fields.string("repo", registration.Repo);
  fields.integer("issue", registration.Issue);
  fields.string("branch", registration.Branch);
  fields.string("url", registration.URL);
}

void describeFields(json::Fields& fields, SlotFreeReport& report) {
  fields.string("slot", report.slot);
  fields.string("summary", report.summary);
}

namespace {

// Receives the one member that is read from a health reply and from a slot-free request.
struct SlotMember {
  std::string slot;
};

void describeFields(json::Fields& fields, SlotMember& member) {
  fields.string("slot", member.slot);
}

// Leaves the member out when the value is empty. The structs start with empty strings, so a reader
// that finds no key ends up with the same value.
void optionalString(json::Writer& writer, std::string_view key, std::string_view value) {
  if (!value.empty()) {
    writer.key(key).string(value);
  }
}

// The same for numbers: 0 stands for "not set" and is not written, so an issue of 0 and no issue
// look alike to the receiver.
void optionalInteger(json::Writer& writer, std::string_view key, std::int64_t value) {
  if (value != 0) {
    writer.key(key).integer(value);
  }
}

// For example, "ref" and "main" give {"ref":"main"}; the writer takes care of escaping the value.
std::string singleStringObject(std::string_view key, std::string_view value) {
  json::Writer writer;
  writer.beginObject().key(key).string(value).endObject();
  return writer.take();
}

// "event" and "repo" are written even when empty, the others only when set: a stop for issue 7 of
// o/r with nothing else gives {"event":"stop","repo":"o/r","issue":7}.
void writeWakeupEventMembers(json::Writer& writer, const wakeupEvent& event) {
  writer.key("event").string(event.Event);
  writer.key("repo").string(event.Repo);
  optionalInteger(writer, "issue", event.Issue);
  optionalString(writer, "title", event.Title);
  optionalString(writer, "user", event.User);
  optionalString(writer, "comment", event.Comment);
  optionalString(writer, "branch", event.Branch);
  optionalString(writer, "status", event.Status);
  optionalInteger(writer, "comment_id", event.CommentID);
}

}  // namespace

// Writes into the caller's writer, so an event can become part of a larger document;
// encodeWakeupEvent wraps it for a body of its own.
void writeWakeupEvent(json::Writer& writer, const wakeupEvent& event) {
  writer.beginObject();
  writeWakeupEventMembers(writer, event);
  writer.endObject();
}

std::string encodeWakeupEvent(const wakeupEvent& event) {
  json::Writer writer;
  writeWakeupEvent(writer, event);
  return writer.take();
}

Result<wakeupEvent> decodeWakeupEvent(std::string_view body) {
  wakeupEvent event;
  if (Status decoded = json::decode(body, event); !decoded) {
    return std::move(decoded).error();
  }
  return event;
}

std::string encodeAgentRegistration(const agentRegistration& registration) {
  json::Writer writer;
  writer.beginObject();
  // "repo" and "url" are present even when empty, while "issue" and "branch" appear only when set.
  writer.key("repo").string(registration.Repo);
  optionalInteger(writer, "issue", registration.Issue);
  optionalString(writer, "branch", registration.Branch);
  writer.key("url").string(registration.URL);
  writer.endObject();
  return writer.take();
}

Result<agentRegistration> decodeAgentRegistration(std::string_view body) {
  agentRegistration registration;
  if (Status decoded = json::decode(body, registration); !decoded) {
    return std::move(decoded).error();
  }
  return registration;
}

// Unlike a wakeup event, this message carries all its members even when they are empty or 0. The
// keys are in alphabetical order, the order broadcastMessageFrom produces too.
std::string encodeDispatchMessage(const DispatchMessage& message) {
  json::Writer writer;
  writer.beginObject()
      .key("dispatcher_url")
      .string(message.dispatcher_url)
      .key("event")
      .string("dispatch")
      .key("intent")
      .string(message.intent)
      .key("issue")
      .integer(message.issue)
      .key("repo")
      .string(message.repo)
      .key("title")
      .string(message.title)
      .key("user")
      .string(message.user)
      .endObject();
  return writer.take();
}

std::string encodeStopMessage(std::string_view repo, std::int64_t issue) {
  json::Writer writer;
  writer.beginObject()
      .key("event")
      .string("stop")
      .key("issue")
      .integer(issue)
      .key("repo")
      .string(repo)
      .endObject();
  return writer.take();
}

std::string encodeBroadcastRequest(std::string_view event, std::string_view message) {
  json::Writer writer;
  writer.beginObject().key("event").string(event).key("message").string(message).endObject();
  return writer.take();
}

Result<std::string> broadcastMessageFrom(std::string_view body) {
  // One error serves for a body that does not parse, one that is not an object and one that cannot
  // be written back, so the caller sees no difference between them.
  const Error invalid("invalid JSON");
  Result<json::Document> parsed = json::parse(body);
  if (!parsed) {
    return invalid;
  }
  json::Document& document = *parsed;
  const json::Node& root = document.node(document.root());
  if (root.kind != json::ValueKind::kObject) {
    return invalid;  // a bare null included: there is no object to carry "event"
  }
  bool has_event = false;
  // Walks the members of the outermost object only; an "event" inside a nested object does not
  // count. Any value will do, so an "event" that is null or a number is kept as it came.
  for (json::NodeIndex child = root.first_child; child != json::kNoNode;
       child = document.node(child).next_sibling) {
    has_event = has_event || document.node(child).key == "event";
  }
  if (!has_event) {
    // With this, {"message":"hi"} goes out as {"event":"broadcast","message":"hi"}. The new member
    // may be appended last because the keys are sorted on writing.
    document.append(document.root(), json::ValueKind::kString, "event", "broadcast");
  }
  json::Writer writer;
  if (Status written = json::writeGeneral(writer, document, document.root()); !written) {
    return invalid;
  }
  return writer.take();
}

std::string encodeBroadcastResult(std::int64_t failed, std::int64_t sent) {
  json::Writer writer;
  writer.beginObject().key("failed").integer(failed).key("sent").integer(sent).endObject();
  return writer.take();
}

std::string encodeHealthReply(std::string_view slot) {
  json::Writer writer;
  writer.beginObject().key("slot").string(slot).key("status").string("ok").endObject();
  return writer.take();
}

std::optional<std::string> slotFromHealthReply(std::string_view body) {
  Result<json::Document> parsed = json::parse(body);
  // An empty body is not JSON and ends here, so a listener that names no slot gives nullopt,
  // whereas an object without "slot" gives an empty string.
  if (!parsed || parsed->node(parsed->root()).kind != json::ValueKind::kObject) {
    return std::nullopt;
  }
  SlotMember member;
  if (Status decoded = json::decodeNode(*parsed, parsed->root(), std::string(), member); !decoded) {
    return std::nullopt;
  }
  return member.slot;
}

std::string encodeSlotFreeRequest(std::string_view slot) {
  return singleStringObject("slot", slot);
}

Result<std::string> decodeSlotFreeRequest(std::string_view body) {
  SlotMember member;
  if (Status decoded = json::decode(body, member, json::ParseMode::kFirstValue); !decoded) {
    return std::move(decoded).error();
  }
  return member.slot;
}

std::string encodeSlotFreeReport(const SlotFreeReport& report) {
  // Both forms decode with decodeSlotFreeReport, which leaves the summary empty when the key is
  // absent.
  if (report.summary.empty()) return encodeSlotFreeRequest(report.slot);
  json::Writer writer;
  writer.beginObject().key("slot").string(report.slot);
  writer.key("summary").string(report.summary).endObject();
  return writer.take();
}

Result<SlotFreeReport> decodeSlotFreeReport(std::string_view body) {
  SlotFreeReport report;
  if (Status decoded = json::decode(body, report, json::ParseMode::kFirstValue); !decoded) {
    return std::move(decoded).error();
  }
  return report;
}

std::string encodeNotificationBody(std::string_view body) {
  // A body of { "a": 1 } comes out as {"a":1}. Text such as not json, or a value followed by more
  // text, cannot be compacted and is written as one JSON string below, with its line breaks
  // escaped.
  if (Result<std::string> compacted = json::compact(body)) return *std::move(compacted);
  json::Writer writer;
  writer.string(body);
  return writer.take();
}

std::string encodePendingReply(const std::vector<std::string>& encoded_bodies) {
  json::Writer writer;
  writer.beginArray();
  // The bodies are JSON already, so they go in raw; writing them as strings would escape them a
  // second time. {"a":1} and "x" give [{"a":1},"x"], and no bodies give []. A single element that
  // is not valid JSON would spoil the whole array.
  for (const std::string& encoded : encoded_bodies) writer.raw(encoded);
  writer.endArray();
  return writer.take();
}

std::string encodeCommentRequest(std::string_view body) { return singleStringObject("body", body); }

std::string encodeReactionRequest(std::string_view content) {
  return singleStringObject("content", content);
}

std::string encodeWorkflowDispatchRequest(std::string_view ref) {
  return singleStringObject("ref", ref);
}

}  // namespace kelbo::wire
