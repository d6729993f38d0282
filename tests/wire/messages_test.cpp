/*
 * Pins the exact JSON text of the wire messages and what their readers accept. Writers give
 * compact JSON with <, > and & escaped, and differ in whether empty fields are left out or kept.
 * Readers differ too: some refuse text after the first value and one ignores it. A change in key
 * order, escaping or strictness shows up here as a failed comparison.
 */
#include "wire/messages.hpp"

#include <gtest/gtest.h>

namespace kelbo::wire {
namespace {

TEST(WakeupEventTest, LeavesOutEmptyFieldsButNeverEventAndRepo) {
  EXPECT_EQ(encodeWakeupEvent(wakeupEvent{}), R"({"event":"","repo":""})");
  const wakeupEvent full{"action_run", "o/r", 144, "T<1>", "u", "c&d", "feat", "failure"};
  EXPECT_EQ(encodeWakeupEvent(full),
            R"({"event":"action_run","repo":"o/r","issue":144,"title":"T\u003c1\u003e","user":"u",)"
            R"("comment":"c\u0026d","branch":"feat","status":"failure"})");
  json::Writer writer;
  writer.beginArray();
  // Writing into an open array shows that the event can be embedded in a larger document, not just
  // encoded alone.
  writeWakeupEvent(writer, wakeupEvent{"issue_comment", "o/r", 0, "", "", "hi", "", ""});
  writer.endArray();
  EXPECT_EQ(writer.take(), R"([{"event":"issue_comment","repo":"o/r","comment":"hi"}])");
}

// Keys match in any letter case, unknown keys are skipped with all they hold, and null leaves a
// field at its default.
TEST(WakeupEventTest, DecodesByTheReadingRules) {
  Result<wakeupEvent> event = decodeWakeupEvent(
      R"({"event":"issue_comment","Repo":"o/r","ISSUE":7,"comment":"/claude go","extra":{"x":[1]},"title":null})");
  ASSERT_TRUE(event.ok()) << event.error().message();
  EXPECT_EQ(event->Event, "issue_comment");
  EXPECT_EQ(event->Repo, "o/r");
  EXPECT_EQ(event->Issue, 7);
  EXPECT_EQ(event->Comment, "/claude go");
  EXPECT_EQ(event->Title, "");

  // Zero means unset and is left out, but a negative issue is written and read back.
  Result<wakeupEvent> round =
      decodeWakeupEvent(encodeWakeupEvent(wakeupEvent{"e", "r", -3, "t", "u", "c", "b", "s"}));
  ASSERT_TRUE(round.ok());
  EXPECT_EQ(round->Issue, -3);
  EXPECT_EQ(round->Status, "s");
}

TEST(WakeupEventTest, RejectsInvalidBodiesAsAWhole) {
  // An issue must be a plain integer within 64 bits: 1e2 is refused although it equals 100, and
  // 9223372036854775808 is one above the largest value. Text after the object also spoils the
  // body.
  for (std::string_view body : {R"({"event":"e","issue":1.5})", R"({"event":"e","issue":"144"})",
                                R"({"issue":1e2})", R"({"issue":9223372036854775808})",
                                R"({"event":1})", R"({"event":"e"} x)", "", "[]", "{"}) {
    EXPECT_FALSE(decodeWakeupEvent(body).ok()) << body;
  }
}

TEST(AgentRegistrationTest, LeavesOutIssueAndBranchWhenUnset) {
  EXPECT_EQ(
      encodeAgentRegistration(agentRegistration{"o/r", 0, "", "http://10.0.0.2:19999/wakeup"}),
      R"({"repo":"o/r","url":"http://10.0.0.2:19999/wakeup"})");
  EXPECT_EQ(encodeAgentRegistration(agentRegistration{"o/r", 12, "main", "u"}),
            R"({"repo":"o/r","issue":12,"branch":"main","url":"u"})");
}

// Unlike a wakeup event, a dispatch keeps its empty fields, so a default message still shows an
// issue of 0 and empty strings.
TEST(SlotMessagesTest, DispatchHoldsAllSevenKeysInByteOrder) {
  EXPECT_EQ(
      encodeDispatchMessage(
          DispatchMessage{"http://10.0.0.1:18081", "fix it", 144, "o/r", "a < b & c", ""}),
      R"({"dispatcher_url":"http://10.0.0.1:18081","event":"dispatch","intent":"fix it","issue":144,)"
      R"("repo":"o/r","title":"a \u003c b \u0026 c","user":""})");
  EXPECT_EQ(
      encodeDispatchMessage(DispatchMessage{}),
      R"({"dispatcher_url":"","event":"dispatch","intent":"","issue":0,"repo":"","title":"","user":""})");
  EXPECT_EQ(encodeStopMessage("o/r", 9), R"({"event":"stop","issue":9,"repo":"o/r"})");
}

TEST(BroadcastTest, RequestAndResult) {
  EXPECT_EQ(encodeBroadcastRequest("broadcast", ""), R"({"event":"broadcast","message":""})");
  // The failed count is the first argument and the sent count the second.
  EXPECT_EQ(encodeBroadcastResult(2, 0), R"({"failed":2,"sent":0})");
}

// The check for an event key is exact: null or 7 counts as present, while "EVENT" does not and
// gets a second key beside it. Sorting reaches into nested objects but leaves array order alone.
// Of two equal keys the last wins, and 12345678901234567890 keeps its digits although it exceeds a
// signed 64-bit integer.
TEST(BroadcastTest, MessageSortsKeysAndAddsEventOnlyWhenAbsent) {
  const struct {
    std::string_view body;
    std::string_view message;
  } cases[] = {
      {R"({"message":"hi"})", R"({"event":"broadcast","message":"hi"})"},
      {R"({"event":"deploy","message":"hi"})", R"({"event":"deploy","message":"hi"})"},
      {R"({"event":null})", R"({"event":null})"},
      {R"({"event":7})", R"({"event":7})"},
      {R"({"z":{"y":1,"x":[{"b":2,"a":1}]},"m":0.5,"a":1e21})",
       R"({"a":1e+21,"event":"broadcast","m":0.5,"z":{"x":[{"a":1,"b":2}],"y":1}})"},
      {R"({"EVENT":"x","n":12345678901234567890})",
       R"({"EVENT":"x","event":"broadcast","n":12345678901234567890})"},
      {R"({"k":1,"k":2})", R"({"event":"broadcast","k":2})"},
      {"{}", R"({"event":"broadcast"})"},
  };
  for (const auto& c : cases) {
    Result<std::string> message = broadcastMessageFrom(c.body);
    ASSERT_TRUE(message.ok()) << c.body;
    EXPECT_EQ(*message, c.message);
  }
}

// Valid JSON such as null or 1 is refused with the same message as broken text, and so is 1e400,
// which no double can hold.
TEST(BroadcastTest, AnythingButOneObjectIsInvalidJson) {
  for (std::string_view body :
       {"null", "[]", R"("text")", "1", "", "{", R"({"a":1} {})", R"({"a":1e400})"}) {
    Result<std::string> message = broadcastMessageFrom(body);
    ASSERT_FALSE(message.ok()) << body;
    EXPECT_EQ(message.error().message(), "invalid JSON");
  }
}

TEST(HealthTest, ReplyAndSlotCheck) {
  EXPECT_EQ(encodeHealthReply("kelbo-slot-2"), R"({"slot":"kelbo-slot-2","status":"ok"})");
  EXPECT_EQ(slotFromHealthReply(encodeHealthReply("kelbo-slot-2")), "kelbo-slot-2");
  // A readable reply without a slot gives an empty name, while one that cannot be read gives no
  // value at all; a caller can tell the two apart.
  EXPECT_EQ(slotFromHealthReply(R"({"status":"ok"})"), "");
  EXPECT_EQ(slotFromHealthReply(R"({"SLOT":"s"})"), "s");
  for (std::string_view body : {"", "ok", "[]", "null", R"({"slot":5})", R"({"slot":"a"} x)"}) {
    EXPECT_EQ(slotFromHealthReply(body), std::nullopt) << body;
  }
}

TEST(SlotFreeTest, DecodesTheFirstValueOnly) {
  EXPECT_EQ(encodeSlotFreeRequest("kelbo-slot-1"), R"({"slot":"kelbo-slot-1"})");
  // Text after the first value is ignored here, whereas the health reply above is refused for it.
  EXPECT_EQ(decodeSlotFreeRequest(R"({"slot":"kelbo-slot-1"} trailing)").value(), "kelbo-slot-1");
  EXPECT_EQ(decodeSlotFreeRequest("{}").value(), "");
  EXPECT_EQ(decodeSlotFreeRequest(R"({"slot":null})").value(), "");
  for (std::string_view body : {"", "garbage", R"({"slot":1})", "[]", R"({"slot":)"}) {
    EXPECT_FALSE(decodeSlotFreeRequest(body).ok()) << body;
  }
}

// Builds the reply in its two steps: each body is first turned into a JSON value of its own, then
// the values are joined into one array.
std::string pendingReplyOf(std::vector<std::string> bodies) {
  for (std::string& body : bodies) body = encodeNotificationBody(body);
  return encodePendingReply(bodies);
}

TEST(PendingReplyTest, EmbedsCompactedBodiesAndCarriesInvalidOnesAsStrings) {
  EXPECT_EQ(pendingReplyOf({}), "[]");
  // Compacting drops the blanks between tokens but keeps the order of keys and the spelling of
  // numbers, so b stays before a and 1.50 keeps its zero.
  EXPECT_EQ(pendingReplyOf({" { \"b\" : 1 , \"a\" : \"<&>\" } \n", "[ 1.50 ]"}),
            R"([{"b":1,"a":"\u003c\u0026\u003e"},[1.50]])");
  // A body that is not JSON travels as a string, its newline included, and does not disturb its
  // neighbours. The byte FF is not valid UTF-8 and becomes the replacement character.
  EXPECT_EQ(pendingReplyOf({"", "not json\n", "{\"a\":1}", "\xFF<"}),
            R"(["","not json\n",{"a":1},"\ufffd\u003c"])");
  // Bodies the reader cannot hold: a number beyond the double range, a lone high surrogate.
  EXPECT_EQ(pendingReplyOf({"[1e400]", R"(["\ud800"])"}), R"(["[1e400]","[\"\\ud800\"]"])");
}

TEST(ForgejoBodiesTest, CommentAndWorkflowDispatch) {
  // The three bytes of the dash are valid UTF-8 and pass unchanged; the angle brackets are
  // escaped.
  EXPECT_EQ(encodeCommentRequest("Picked up by **kelbo-slot-1** \xE2\x80\x94 <go>"),
            "{\"body\":\"Picked up by **kelbo-slot-1** \xE2\x80\x94 \\u003cgo\\u003e\"}");
  EXPECT_EQ(encodeWorkflowDispatchRequest("main"), R"({"ref":"main"})");
}

}  // namespace
}  // namespace kelbo::wire
