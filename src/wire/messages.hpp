#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/writer.hpp"

// The JSON bodies exchanged between relay, dispatcher, slot listeners and operator.
// encode* functions return request bodies (no trailing line break); reply bodies get their
// "\n" from the code that writes the reply.
namespace kelbo::wire {

// Written by the relay, read by the dispatcher's /wakeup.
struct wakeupEvent {
  std::string Event;
  std::string Repo;
  std::int64_t Issue = 0;
  std::string Title;
  std::string User;
  std::string Comment;
  std::string Branch;
  std::string Status;
  std::int64_t CommentID = 0;  // "comment_id": the comment's Forgejo id, when the relay names it
};

std::string encodeWakeupEvent(const wakeupEvent& event);
void writeWakeupEvent(json::Writer& writer, const wakeupEvent& event);
Result<wakeupEvent> decodeWakeupEvent(std::string_view body);

// Body of POST and DELETE on the relay's /register.
struct agentRegistration {
  std::string Repo;
  std::int64_t Issue = 0;
  std::string Branch;
  std::string URL;
};

std::string encodeAgentRegistration(const agentRegistration& registration);
Result<agentRegistration> decodeAgentRegistration(std::string_view body);

struct DispatchMessage {
  std::string dispatcher_url;
  std::string intent;
  std::int64_t issue = 0;
  std::string repo;
  std::string title;
  std::string user;
};

std::string encodeDispatchMessage(const DispatchMessage& message);
std::string encodeStopMessage(std::string_view repo, std::int64_t issue);
std::string encodeBroadcastRequest(std::string_view event, std::string_view message);

// The broadcast message built from a body received on /broadcast: keys sorted at every level,
// "event":"broadcast" added when the object has no "event" key. Fails with "invalid JSON" for
// anything that is not one JSON object.
Result<std::string> broadcastMessageFrom(std::string_view body);

std::string encodeBroadcastResult(std::int64_t failed, std::int64_t sent);

std::string encodeHealthReply(std::string_view slot);
// The response header in which a wakeup listener names its running instance, chosen when it
// starts: a different value for the same slot means the listener was restarted.
inline constexpr const char* kInstanceHeader = "X-Kelbo-Instance";
// The "slot" member of a health reply; nullopt when the body does not decode as an object
// with a string (or absent) "slot".
std::optional<std::string> slotFromHealthReply(std::string_view body);

std::string encodeSlotFreeRequest(std::string_view slot);
// Decodes the first JSON value only; what follows it is ignored. Fails when that value does
// not decode; returns the empty string when "slot" is missing, null or empty (the caller
// answers both cases alike).
Result<std::string> decodeSlotFreeRequest(std::string_view body);

// The slot-free report with what the agent says it did: {"slot":…,"summary":…}; an empty
// summary leaves the body exactly encodeSlotFreeRequest's.
struct SlotFreeReport {
  std::string slot;
  std::string summary;
};
std::string encodeSlotFreeReport(const SlotFreeReport& report);
// As decodeSlotFreeRequest, with the summary ("" when missing or null).
Result<SlotFreeReport> decodeSlotFreeReport(std::string_view body);

// One notification body as a single line of JSON: a body that is one JSON value compacted, any
// other body as a JSON string of its bytes, so nothing is ever dropped and no byte of the body
// can start a new line.
std::string encodeNotificationBody(std::string_view body);

// The pending reply of a slot listener (without the trailing "\n"), from bodies already
// written by encodeNotificationBody.
std::string encodePendingReply(const std::vector<std::string>& encoded_bodies);

std::string encodeCommentRequest(std::string_view body);
std::string encodeReactionRequest(std::string_view content);
std::string encodeWorkflowDispatchRequest(std::string_view ref);

}  // namespace kelbo::wire
