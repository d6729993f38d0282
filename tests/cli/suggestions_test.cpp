/*
 * Checks which command names are offered for a mistyped word. editDistance is tested alone, then
 * the choice of names on a small tree, then the text block built from them.
 */
#include "cli/suggestions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace kelbo::cli {
namespace {

TEST(EditDistanceTest, CountsByteEdits) {
  EXPECT_EQ(editDistance("", ""), 0U);
  EXPECT_EQ(editDistance("agnt", "agent"), 1U);
  // Reversing keeps the middle "e" and replaces the other four letters.
  EXPECT_EQ(editDistance("agent", "tnega"), 4U);
  EXPECT_EQ(editDistance("kitten", "sitting"), 3U);
  EXPECT_EQ(editDistance("", "ci"), 2U);
  EXPECT_EQ(editDistance("\xc3\xa9", "e"), 2U);  // two bytes against one
}

class SuggestionsTest : public testing::Test {
 protected:
  SuggestionsTest() {
    for (const char* name : {"agent", "ci", "dispatcher"}) {
      auto child = std::make_unique<Command>(name, "short");
      child->setAction([](const Arguments&) { return success(); });
      root_.addChild(std::move(child));
    }
    // Having neither children nor an action keeps this command out of the suggestions, even at
    // distance 1.
    root_.addChild(std::make_unique<Command>("empty-group", "no children, no action"));
  }
  Command root_{"kelbo", "root"};
};

TEST_F(SuggestionsTest, ByDistanceCaseAndPrefixInOrderAdded) {
  using testing::ElementsAre;
  EXPECT_THAT(suggestionsFor(root_, "agnt"), ElementsAre("agent"));
  EXPECT_THAT(suggestionsFor(root_, "AGENT"), ElementsAre("agent"));
  EXPECT_THAT(suggestionsFor(root_, "disp"), ElementsAre("dispatcher"));
  // "dispatcher" is 7 edits away and is listed because it starts with "dis".
  EXPECT_THAT(suggestionsFor(root_, "dis"), ElementsAre("ci", "dispatcher"));  // "ci" is 2 away
  EXPECT_THAT(suggestionsFor(root_, "x"), ElementsAre("ci"));                  // distance 2
  // "agent" matches by prefix, "ci" by distance 2. The order is that of addChild, not of
  // closeness.
  EXPECT_THAT(suggestionsFor(root_, "a"), ElementsAre("agent", "ci"));
  EXPECT_THAT(suggestionsFor(root_, "zzzzzz"), ElementsAre());
  EXPECT_THAT(suggestionsFor(root_, "empty-grou"), ElementsAre());  // not a listed command
}

TEST_F(SuggestionsTest, BlockFormat) {
  EXPECT_EQ(suggestionBlock(root_, "agnt"), "\n\nDid you mean this?\n\tagent\n");
  EXPECT_EQ(suggestionBlock(root_, "zzzzzz"), "");
}

}  // namespace
}  // namespace kelbo::cli
