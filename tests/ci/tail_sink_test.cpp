/*
 * Checks that a tail-keeping sink hands on exactly the last lines of a log, however its bytes are
 * cut up. tailOf chains a TailSink to a StringSink, writes the pieces, calls finish() and then
 * returns what arrived.
 */
#include "ci/tail_sink.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelbo::ci {
namespace {

class StringSink final : public platform::OutputSink {
 public:
  Status write(std::string_view bytes) override {
    text.append(bytes);
    return success();
  }
  std::string text;
};

// Feeds `log` in pieces of `piece` bytes, so lines also break across writes.
std::string tailOf(std::string_view log, std::size_t lines, std::size_t piece) {
  StringSink out;
  TailSink tail(lines, out);
  // substr clamps at the end, so the last piece may be shorter. An empty log makes no write at
  // all, only finish(). A `piece` of 0 would loop forever.
  for (std::size_t at = 0; at < log.size(); at += piece) {
    EXPECT_TRUE(tail.write(log.substr(at, piece)).ok());
  }
  EXPECT_TRUE(tail.finish().ok());
  return out.text;
}

TEST(TailSink, KeepsTheLastLinesWhateverThePieces) {
  struct Case {
    std::string log;
    std::size_t lines;
    std::string tail;
  };
  const Case cases[] = {
      {"a\nb\nc\nd\n", 2, "c\nd\n"},
      {"a\nb\nc\nd", 2, "c\nd"},  // the last line has no line break
      {"a\nb\n", 5, "a\nb\n"},    // fewer lines than asked for
      {"a\n\n\nb\n", 3, "\n\nb\n"},
      {"", 3, ""},
      {"a\nb\n", 0, ""},
      {std::string(1000, 'x') + "\nshort\n", 1, "short\n"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      EXPECT_EQ(tailOf(c.log, c.lines, piece), c.tail)
          << c.log << " / " << c.lines << " / " << piece;
    }
  }
}

TEST(TailSink, WrapsAroundManyTimes) {
  std::string log;
  for (int i = 0; i < 10'000; ++i) log += std::to_string(i) + "\n";
  // Lines here are at most 5 bytes, so 7-byte pieces cut them at shifting places.
  EXPECT_EQ(tailOf(log, 3, 7), "9997\n9998\n9999\n");
}

}  // namespace
}  // namespace kelbo::ci
