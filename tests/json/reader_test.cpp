#include "json/reader.hpp"

#include <gtest/gtest.h>

namespace kelbo::json {
namespace {

struct Head {
  std::string Ref;
};
struct Pull {
  Head head;
  std::int64_t Number = 0;
};
void describeFields(Fields& fields, Head& head) { fields.string("ref", head.Ref); }
void describeFields(Fields& fields, Pull& pull) {
  fields.object("head", pull.head);
  fields.integer("number", pull.Number);
}

TEST(ReaderTest, DecodesNestedRecord) {
  Pull pull;
  ASSERT_TRUE(decode(R"({"head":{"ref":"main"},"number":7})", pull).ok());
  EXPECT_EQ(pull.head.Ref, "main");
  EXPECT_EQ(pull.Number, 7);
}

}  // namespace
}  // namespace kelbo::json
