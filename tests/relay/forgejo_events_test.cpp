/*
 * Covers the way of a webhook through the relay: its signature, the form field that can carry the
 * payload, the translation into a wakeup event and the choice of registrations that want it. Each
 * step is called directly with literal input, so the tests share no state.
 */
#include "relay/forgejo_events.hpp"

#include <gtest/gtest.h>

#include "relay/form_payload.hpp"
#include "relay/relay_state.hpp"
#include "relay/webhook_signature.hpp"

namespace kelbo::relay {
namespace {

TEST(TranslateWebhook, ReadsTheKeysForgejoWritesAndIgnoresTheRest) {
  const auto relayed = translateWebhook("pull_request_comment", R"({
    "action": "created",
    "issue": {"id": 99, "number": 12, "title": "T", "user": {"login": "author"}},
    "pull_request": {"number": 12, "merged": false, "head": {"ref": "feature"}},
    "comment": {"id": 7, "body": "/claude go", "user": {"login": "bo"}},
    "repository": {"full_name": "o/r", "owner": {"login": "o"}},
    "sender": {"login": "bo"}, "is_pull": true})");
  // The outer value is missing on an error and the inner one when the payload is not forwarded, so
  // both are checked before the double dereference.
  ASSERT_TRUE(relayed && *relayed);
  // The number 12 is relayed rather than the id 99, and the user is bo, who commented, not the
  // author of the issue.
  EXPECT_EQ(wire::encodeWakeupEvent(**relayed),
            R"({"event":"issue_comment","repo":"o/r","issue":12,"title":"T","user":"bo",)"
            R"("comment":"/claude go","comment_id":7})");
}

TEST(RelayedEvent, ACommentIdReadsBackAndIsLeftOutWhenZero) {
  wire::wakeupEvent event;
  event.Event = "issue_comment";
  event.Repo = "o/r";
  event.Issue = 144;
  event.Comment = "/claude go";
  const std::string without_id = wire::encodeWakeupEvent(event);
  EXPECT_EQ(without_id.find("comment_id"), std::string::npos);
  event.CommentID = 7;
  const auto decoded = wire::decodeWakeupEvent(wire::encodeWakeupEvent(event));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->CommentID, 7);
  EXPECT_EQ(wire::encodeWakeupEvent(*decoded), wire::encodeWakeupEvent(event));
}

TEST(TranslateWebhook, SkipsWhatIsNeverForwardedAndRefusesWhatIsNotAPayload) {
  const struct {
    const char* event_type;
    const char* payload;
    bool error;
  } cases[] = {
      {"issue_comment", R"({"action":"edited","repository":{"full_name":"o/r"}})", false},
      {"issue_comment", R"({"action":"deleted","repository":{"full_name":"o/r"}})", false},
      {"push", R"({"ref":"refs/heads/main"})", false},  // no repository: no one asked for it
      {"issue_comment", "[]", true},
      {"issue_comment", R"({"comment":{"id":"7"}})", true},
      {"push", "{", true},
  };
  for (const auto& c : cases) {
    const auto relayed = translateWebhook(c.event_type, c.payload);
    EXPECT_EQ(!relayed, c.error) << c.payload;
    if (relayed) {
      // Input that was read but is not forwarded counts as success with nothing inside, which
      // keeps it apart from a malformed payload.
      EXPECT_FALSE(*relayed) << c.payload;
    }
  }
}

TEST(WebhookSignature, IsHexHmacSha256ComparedWhole) {
  // RFC 4231, test case 2.
  const auto signature = webhookSignature("Jefe", "what do ya want for nothing?");
  ASSERT_TRUE(signature) << signature.error().message();
  const std::string expected = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  EXPECT_EQ(*signature, expected);
  EXPECT_TRUE(*signatureMatches("Jefe", "what do ya want for nothing?", expected));
  // The wrong values are an empty one, one a digit short, one a digit too long and one whose first
  // digit is 6 instead of 5.
  for (const std::string& wrong :
       {std::string(), expected.substr(0, 63), expected + "0", "6" + expected.substr(1)}) {
    EXPECT_FALSE(*signatureMatches("Jefe", "what do ya want for nothing?", wrong)) << wrong;
  }
}

TEST(FormField, DecodesTheNamedFieldOnly) {
  // Escapes become their characters and a plus becomes a space, so "%3A+1" reads as ": 1"; the
  // value ends at the next ampersand.
  EXPECT_EQ(formField("a=1&payload=%7B%22x%22%3A+1%7D&b=2", "payload"), R"({"x": 1})");
  EXPECT_EQ(formField("payload=", "payload"), "");
  // An empty value is still a value. Nothing comes back when the name merely starts the same, or
  // when an escape is cut short or not hexadecimal.
  EXPECT_EQ(formField("payloads=1", "payload"), std::nullopt);
  EXPECT_EQ(formField("payload=%7", "payload"), std::nullopt);
  EXPECT_EQ(formField("payload=%zz", "payload"), std::nullopt);
}

TEST(RegistrationWants, MatchesByRepositoryThenIssueBranchOrWildcard) {
  wire::wakeupEvent comment{"issue_comment", "o/r", 144, "", "", "", "", ""};
  wire::wakeupEvent run{"action_run", "o/r", 0, "", "", "", "main", "success"};
  const struct {
    wire::agentRegistration registration;
    bool comment, run;
  } cases[] = {
      {{"o/r", 0, "", "u"}, true, true},       {{"o/r", 144, "", "u"}, true, false},
      {{"o/r", 145, "", "u"}, false, false},   {{"o/r", 0, "main", "u"}, false, true},
      {{"o/r", 144, "main", "u"}, true, true}, {{"o/other", 0, "", "u"}, false, false},
  };
  // Issue 0 with an empty branch matches the whole repository. Otherwise one matching part is
  // enough: issue 144 with branch main takes the comment by its issue and the run by its branch,
  // while branch main alone does not take the comment.
  for (const auto& c : cases) {
    EXPECT_EQ(registrationWants(c.registration, comment), c.comment)
        << c.registration.Issue << c.registration.Branch;
    EXPECT_EQ(registrationWants(c.registration, run), c.run)
        << c.registration.Issue << c.registration.Branch;
  }
}

}  // namespace
}  // namespace kelbo::relay
