/*
 * Decodes JSON into plain structs and checks the fields afterwards, or the error message. Each
 * struct has a describeFields overload that ties its members to JSON keys, and decode reaches the
 * struct through it; the tests call decode alone. Nested records and arrays work because the outer
 * overload hands over members whose types have overloads of their own. The tests also fix what
 * happens to fields already filled in, how keys are matched and how an error names the path to a
 * field.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

namespace kelbo::json {
namespace {

struct Head {
  std::string Ref;
};
struct RunRecord {
  std::int64_t ID = 0;
  std::string Title;
  bool Done = false;
};
struct Reply {
  Head head;
  std::int64_t Number = 0;
  std::vector<RunRecord> Runs;
};
// The key strings here are what the input is matched against and what error paths show; the member
// names play no part.
void describeFields(Fields& fields, Head& head) { fields.string("ref", head.Ref); }
void describeFields(Fields& fields, RunRecord& run) {
  fields.integer("id", run.ID);
  fields.string("title", run.Title);
  fields.boolean("done", run.Done);
}
void describeFields(Fields& fields, Reply& reply) {
  fields.object("head", reply.head);
  fields.integer("number", reply.Number);
  fields.array("workflow_runs", reply.Runs);
}

// Two fields whose keys differ only in letter case.
struct Cased {
  std::string lower;
  std::string upper;
  std::string kind;
};
// The order of these calls matters: a key that matches neither spelling exactly goes to the first
// field that matches without regard to case, so "Name" lands in `lower`.
void describeFields(Fields& fields, Cased& cased) {
  fields.string("name", cased.lower);
  fields.string("NAME", cased.upper);
  fields.string("kind", cased.kind);
}

TEST(ReaderTest, DecodesNestedRecordsAndArrays) {
  Reply reply;
  // "total_count", "sha" and "extra" have no field and are passed over, nested values included.
  // The second run has no title, so its member keeps the default.
  const Status decoded = decode(R"({"total_count":2,"head":{"ref":"main","sha":"x"},"number":7,
      "workflow_runs":[{"id":1,"title":"a","done":true},{"id":2,"extra":[{}]}]})",
                                reply);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(reply.head.Ref, "main");
  EXPECT_EQ(reply.Number, 7);
  ASSERT_EQ(reply.Runs.size(), 2U);
  EXPECT_EQ(reply.Runs[0].ID, 1);
  EXPECT_EQ(reply.Runs[0].Title, "a");
  EXPECT_TRUE(reply.Runs[0].Done);
  EXPECT_EQ(reply.Runs[1].ID, 2);
  EXPECT_EQ(reply.Runs[1].Title, "");
}

TEST(ReaderTest, DecodesABareArrayOfRecords) {
  // The stale element shows that decoding replaces the contents of the vector: appending would
  // leave three runs and 9 as the first ID.
  std::vector<RunRecord> runs{RunRecord{9, "stale", false}};
  ASSERT_TRUE(decode(R"([{"id":3},{"ID":4}])", runs).ok());
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0].ID, 3);
  EXPECT_EQ(runs[1].ID, 4);
}

TEST(ReaderTest, MatchesKeysExactlyFirstThenIgnoringCase) {
  Cased cased;
  // "NAME" has an exact match and so reaches `upper`, although ignoring case would have picked
  // `lower`. "Name" comes after "name" and overwrites the value "lower" with "folded".
  ASSERT_TRUE(decode(R"({"NAME":"upper","name":"lower","Name":"folded","KIND":"k1"})", cased).ok());
  EXPECT_EQ(cased.upper, "upper");
  EXPECT_EQ(cased.lower, "folded");  // "Name" folds to the first field that matches
  EXPECT_EQ(cased.kind, "k1");
  // KELVIN SIGN folds to 'k' and LONG S to 's', as simple case folding has it.
  Cased special;
  // The second key spells "name" with an accented a. Folding evens out case, not accents, so it
  // matches no field and `lower` stays empty.
  ASSERT_TRUE(decode("{\"\xE2\x84\xAAind\":\"kelvin\",\"n\xC3\xA1me\":\"no\"}", special).ok());
  EXPECT_EQ(special.kind, "kelvin");
  EXPECT_EQ(special.lower, "");
  Reply reply;
  ASSERT_TRUE(decode("{\"workflow_run\xC5\xBF\":[{}]}", reply).ok());
  EXPECT_EQ(reply.Runs.size(), 1U);
}

TEST(ReaderTest, LastDuplicateWinsAndNullLeavesTheField) {
  Reply reply;
  // Values set beforehand make a skipped null visible, since a reset would clear them.
  reply.head.Ref = "kept";
  reply.Runs.push_back(RunRecord{5, "kept", false});
  ASSERT_TRUE(
      decode(R"({"number":1,"Number":2,"head":null,"workflow_runs":null,"number":null})", reply)
          .ok());
  // "Number" folds to the same field and replaces 1 with 2; the later null then leaves that 2
  // alone.
  EXPECT_EQ(reply.Number, 2);
  EXPECT_EQ(reply.head.Ref, "kept");
  EXPECT_EQ(reply.Runs.size(), 1U);
  RunRecord run;
  ASSERT_TRUE(decode("null", run).ok());
}

TEST(ReaderTest, RejectsValuesOfTheWrongType) {
  // An integer field goes by the spelling of the number, so 1.0 and 1e2 are refused though their
  // values are whole. 9223372036854775808 is one above the int64 maximum. Paths join keys with
  // dots and leave out array positions, as in workflow_runs.id, and a mismatch at the top has no
  // path and says "value" instead.
  const struct {
    std::string_view body;
    std::string_view error;
  } cases[] = {
      {R"({"number":"144"})", "cannot unmarshal string into field number of type int64"},
      {R"({"number":1.0})", "cannot unmarshal number 1.0 into field number of type int64"},
      {R"({"number":1.5})", "cannot unmarshal number 1.5 into field number of type int64"},
      {R"({"number":1e2})", "cannot unmarshal number 1e2 into field number of type int64"},
      {R"({"number":9223372036854775808})",
       "cannot unmarshal number 9223372036854775808 into field number of type int64"},
      {R"({"number":true})", "cannot unmarshal bool into field number of type int64"},
      {R"({"head":{"ref":5}})", "cannot unmarshal number 5 into field head.ref of type string"},
      {R"({"head":[]})", "cannot unmarshal array into field head of type object"},
      {R"({"workflow_runs":{}})", "cannot unmarshal object into field workflow_runs of type array"},
      {R"({"workflow_runs":[{"id":"1"}]})",
       "cannot unmarshal string into field workflow_runs.id of type int64"},
      {R"({"workflow_runs":[{"done":"yes"}]})",
       "cannot unmarshal string into field workflow_runs.done of type bool"},
      {"[]", "cannot unmarshal array into value of type object"},
      {R"("text")", "cannot unmarshal string into value of type object"},
      {"", "unexpected end of JSON input"},
      {R"({"number":1} {})", "invalid character '{' after top-level value"},
  };
  for (const auto& c : cases) {
    // A fresh record per row keeps anything an earlier row stored out of the next one.
    Reply reply;
    const Status decoded = decode(c.body, reply);
    ASSERT_FALSE(decoded.ok()) << c.body;
    EXPECT_EQ(decoded.error().message(), c.error) << c.body;
  }
}

TEST(ReaderTest, IntegerLimits) {
  Reply reply;
  // The minimum's magnitude is one more than the largest int64, so a decoder that read the digits
  // as a positive int64 and then negated would overflow here.
  ASSERT_TRUE(decode(R"({"number":-9223372036854775808})", reply).ok());
  EXPECT_EQ(reply.Number, INT64_MIN);
  // The field still holds INT64_MIN from the decode above, so reading 0 proves that -0 was
  // accepted and stored.
  ASSERT_TRUE(decode(R"({"number":-0})", reply).ok());
  EXPECT_EQ(reply.Number, 0);
}

TEST(ReaderTest, FirstValueModeIgnoresWhatFollows) {
  Head head;
  // The second object is valid and would change the field to "b" if decoding went on; the words
  // after it would fail the whole body.
  ASSERT_TRUE(decode(R"({"ref":"a"}{"ref":"b"} not json)", head, ParseMode::kFirstValue).ok());
  EXPECT_EQ(head.Ref, "a");
  const Status empty = decode("", head, ParseMode::kFirstValue);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "EOF");
}

}  // namespace
}  // namespace kelbo::json
