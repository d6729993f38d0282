/*
 * Exercises the process runner with real commands, mostly small shell scripts. The ProcessRunner
 * tests cover run, which feeds one child and collects its output. The ProcessPipeline tests cover
 * runPipeline, which connects a producer to a consumer and passes the consumer's output to an
 * OutputSink; it returns nothing on success, or a failure naming the stage to blame. Much of the
 * table data decides which stage that is when several break at once, and some cases depend on real
 * time.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kelbo::platform {
namespace {

// Input is a view, so the text must outlive the call. A literal or a temporary in the call
// expression does, because run has finished by the end of that expression.
Result<ProcessOutput> runShell(const std::string& script, std::string_view input = {},
                               ChildStderr stderr_mode = ChildStderr::kCollect) {
  return makeProcessRunner()->run({{"sh", "-c", script}, input, stderr_mode});
}

TEST(ProcessRunner, FeedsInputAndCollectsBothStreams) {
  auto result = runShell("cat; echo oops >&2", "hello\n");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "hello\n");
  EXPECT_EQ(result->stderr_text, "oops\n");
}

// With 24 MiB, writing all the input before reading any output would deadlock: cat would block on
// its full output pipe and stop reading.
TEST(ProcessRunner, MovesDataLargerThanAnyPipeBothWaysAtOnce) {
  std::string input(24 * 1024 * 1024, 'x');
  // Scatters markers through the uniform text so that lost or swapped blocks show up: index 0 gets
  // 'a', and index 4099 gets 'r' since 4099 % 26 is 17.
  for (std::size_t i = 0; i < input.size(); i += 4099) input[i] = static_cast<char>('a' + i % 26);
  auto result = makeProcessRunner()->run({{"cat"}, input, ChildStderr::kCollect});
  ASSERT_TRUE(result.ok()) << result.error().message();
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(result->stdout_text == input);
}

// head exits after 10 bytes with most of the 8 MiB unsent, so writing to it hits a broken pipe. By
// default that raises SIGPIPE and would end the test program. The child itself exited with 0, so
// the run still counts as a success.
TEST(ProcessRunner, ChildThatStopsReadingEarlyDoesNotKillUs) {
  const std::string input(8 * 1024 * 1024, 'y');
  auto result = runShell("head -c 10", input);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_text, std::string(10, 'y'));
}

// If the child's input were left open, cat would wait forever and "done" would not appear.
TEST(ProcessRunner, EmptyInputIsEndOfFile) {
  auto result = runShell("cat; echo done");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "done\n");
}

// A non-zero exit and a death by signal are worded differently. Output written before the failure,
// such as "partial", does not appear in the message.
TEST(ProcessRunner, ReportsHowTheChildFailed) {
  struct Case {
    std::string script;
    std::string message;
  };
  for (const Case& c :
       {Case{"exit 3", "exit status 3"}, Case{"echo partial; exit 1", "exit status 1"},
        Case{"kill -KILL $$", "killed by signal 9"}}) {
    auto result = runShell(c.script);
    ASSERT_FALSE(result.ok()) << c.script;
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(ProcessRunner, ReportsAMissingProgramByName) {
  auto result = makeProcessRunner()->run({{"kelbo-no-such-program"}, {}, ChildStderr::kInherit});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "cannot run \"kelbo-no-such-program\": executable not found in PATH");
}

// Records each piece it is handed; fails once `fail_after` bytes have arrived, if set.
class RecordingSink final : public OutputSink {
 public:
  std::string bytes;
  std::size_t largest_piece = 0;
  // The default is the largest possible size, so a sink does not fail unless a test lowers it.
  std::size_t fail_after = SIZE_MAX;

  Status write(std::string_view piece) override {
    // The piece is stored before the limit is checked, so the bytes of a failing write are
    // recorded too.
    bytes.append(piece);
    largest_piece = std::max(largest_piece, piece.size());
    if (bytes.size() >= fail_after) return Error("sink is full");
    return success();
  }
};

// The consumer's standard error is discarded, which lets a script write there without disturbing
// the test output.
std::optional<PipelineFailure> runPipe(const std::string& producer, const std::string& consumer,
                                       OutputSink& sink) {
  return makeProcessRunner()->runPipeline({{{"sh", "-c", producer}, ChildStderr::kInherit},
                                           {{"sh", "-c", consumer}, ChildStderr::kDiscard}},
                                          sink);
}

TEST(ProcessPipeline, StreamsMoreThanAnyBufferThroughBothCommandsInBoundedPieces) {
  RecordingSink sink;
  // 40 MiB: several times any pipe or read buffer; the producer's input is empty.
  const auto failure = runPipe("cat; head -c 41943040 /dev/zero | tr '\\0' a", "tr a b", sink);
  ASSERT_FALSE(failure.has_value()) << failure->error.message();
  EXPECT_EQ(sink.bytes.size(), 41943040u);
  // The producer writes just 'a' and the consumer turns it into 'b', so any other byte means data
  // bypassed the consumer or was damaged.
  EXPECT_EQ(sink.bytes.find_first_not_of('b'), std::string::npos);
  // The cap of 1 MiB per piece shows that the 40 MiB are streamed rather than gathered first.
  EXPECT_LE(sink.largest_piece, 1024u * 1024u);
}

TEST(ProcessPipeline, ConsumerWritesStraightToAPassThroughDescriptor) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  DescriptorSink sink(::fileno(file));
  const auto failure = runPipe("printf 'one\\ntwo\\n'", "sed s/o/0/g; echo $$ >&2", sink);
  ASSERT_FALSE(failure.has_value()) << failure->error.message();
  std::string written(64, '\0');
  // pread takes its own offset, so the file position left behind by the writing does not matter.
  // The 64-byte buffer is then cut to the 8 bytes expected here.
  written.resize(
      static_cast<std::size_t>(::pread(::fileno(file), written.data(), written.size(), 0)));
  EXPECT_EQ(written, "0ne\ntw0\n");
  std::fclose(file);
}

TEST(ProcessPipeline, BlamesTheStageThatFailedFirst) {
  struct Case {
    std::vector<std::string> producer;
    std::vector<std::string> consumer;
    PipelineStage stage;
    std::string message;
    std::string output;  // what reached the sink before the failure
  };
  // yes writes without end, so rows using it also show that the producer is stopped once the
  // consumer is gone; otherwise the call would not return.
  const std::vector<std::string> endless = {"sh", "-c", "yes"};
  for (const Case& c : std::vector<Case>{
           {{"sh", "-c", "echo partial; exit 3"},
            {"cat"},
            PipelineStage::kProducer,
            "exit status 3",
            "partial\n"},
           // The consumer gives up early; the producer then dies of the broken pipe.
           {endless,
            {"sh", "-c", "head -c 6; exit 2"},
            PipelineStage::kConsumer,
            "exit status 2",
            "y\ny\ny\n"},
           {{"kelbo-no-such-program"},
            {"cat"},
            PipelineStage::kProducer,
            "cannot run \"kelbo-no-such-program\": executable not found in PATH",
            ""},
           {endless,
            {"kelbo-no-such-program"},
            PipelineStage::kConsumer,
            "cannot run \"kelbo-no-such-program\": executable not found in PATH",
            ""},
           // A producer that turns the broken pipe into an exit status of its own.
           {{"sh", "-c", "yes; exit 1"},
            {"kelbo-no-such-program"},
            PipelineStage::kConsumer,
            "cannot run \"kelbo-no-such-program\": executable not found in PATH",
            ""},
           // A producer's own failure wins over the consumer's complaint about cut-off input.
           {{"sh", "-c", "exit 4"},
            {"sh", "-c", "cat; exit 1"},
            PipelineStage::kProducer,
            "exit status 4",
            ""},
           {{"sh", "-c", "kill -TERM $$"},
            {"cat"},
            PipelineStage::kProducer,
            "killed by signal 15",
            ""}}) {
    RecordingSink sink;
    const auto failure = makeProcessRunner()->runPipeline(
        {{c.producer, ChildStderr::kInherit}, {c.consumer, ChildStderr::kDiscard}}, sink);
    // Guards the dereferences below, since a successful pipeline returns an empty optional.
    ASSERT_TRUE(failure.has_value()) << c.message;
    EXPECT_EQ(failure->stage, c.stage) << c.message;
    EXPECT_EQ(failure->error.message(), c.message);
    // Output produced before a failure still reaches the sink: the consumer that exits with 2 has
    // already passed on its 6 bytes, "y\ny\ny\n".
    EXPECT_EQ(sink.bytes, c.output) << c.message;
  }
}

TEST(ProcessPipeline, AFailingSinkStopsBothCommands) {
  RecordingSink sink;
  // The first non-empty piece already reaches this limit. Both commands would run forever, so the
  // call returns only if they are stopped.
  sink.fail_after = 1;
  const auto failure = runPipe("yes", "cat", sink);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->stage, PipelineStage::kOutput);
  EXPECT_EQ(failure->error.message(), "sink is full");
}

// The read end is closed before the pipeline starts, so writing to the other end fails. That has
// to come back as an output error and not end the test program through SIGPIPE.
TEST(ProcessPipeline, AReaderThatLeftIsABrokenOutput) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  DescriptorSink sink(fds[1]);
  const auto failure = runPipe("yes", "cat", sink);
  ::close(fds[1]);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->stage, PipelineStage::kOutput);
  EXPECT_EQ(failure->error.message(), "writing output: Broken pipe");
}

// A producer is judged by the time it keeps us waiting: silent too long, it is killed after
// what it wrote went through; slow output, or a wait caused by the consumer, is no silence.
TEST(ProcessPipeline, AProducerSilentTooLongIsKilledAndNamed) {
  using std::chrono::milliseconds;
  struct Case {
    std::string producer;
    std::string consumer;
    std::optional<std::string> message;  // the producer's failure, when one is expected
    std::string output;
  };
  // With a limit of 400ms, the digits arrive 200ms apart and pass although the whole run takes
  // about a second, so the clock must restart with each output. In the last row the consumer
  // sleeps for 1.5 seconds, well over the limit, yet the producer is not blamed. In the first row
  // exec replaces the shell, so the kill reaches the sleeping process itself, while the message
  // still names the "sh" that was started.
  for (const Case& c : std::vector<Case>{
           {"printf 'first '; exec sleep 30", "cat", "sh wrote nothing for 400ms, killed",
            "first "},
           {"for i in 1 2 3 4 5; do printf $i; sleep 0.2; done", "cat", std::nullopt, "12345"},
           // 8 MiB fills every pipe while the consumer sleeps; the producer then waits for us.
           {"head -c 8388608 /dev/zero", "sleep 1.5; wc -c | tr -d ' '", std::nullopt,
            "8388608\n"}}) {
    RecordingSink sink;
    const auto failure =
        makeProcessRunner()->runPipeline({{{"sh", "-c", c.producer}, ChildStderr::kInherit},
                                          {{"sh", "-c", c.consumer}, ChildStderr::kDiscard},
                                          milliseconds(400)},
                                         sink);
    EXPECT_EQ(sink.bytes, c.output) << c.producer;
    if (!c.message) {
      EXPECT_FALSE(failure.has_value()) << c.producer << ": " << failure->error.message();
      continue;
    }
    ASSERT_TRUE(failure.has_value()) << c.producer;
    EXPECT_EQ(failure->stage, PipelineStage::kProducer);
    EXPECT_EQ(failure->error.message(), *c.message);
  }
}

TEST(ProcessPipeline, AFailedCommandQuotesItsCollectedStandardError) {
  struct Case {
    std::string consumer_script;
    ChildStderr mode;
    std::string message;
  };
  // Collected error text is tidied into one line: blank lines go, outer blanks are trimmed and the
  // rest is joined with "; ". It is cut to 4096 bytes, as the row writing 100000 shows. When the
  // text is discarded or empty, the message is the bare exit status, without a trailing colon.
  for (const Case& c :
       std::vector<Case>{{"cat; printf 'zstd: bad frame\\n\\n  second line \\n' >&2; exit 1",
                          ChildStderr::kCollect, "exit status 1: zstd: bad frame; second line"},
                         {"cat; echo ignored >&2; exit 1", ChildStderr::kDiscard, "exit status 1"},
                         {"cat; exit 2", ChildStderr::kCollect, "exit status 2"},
                         {"cat; head -c 100000 /dev/zero | tr '\\0' e >&2; exit 1",
                          ChildStderr::kCollect, "exit status 1: " + std::string(4096, 'e')}}) {
    RecordingSink sink;
    const auto failure =
        makeProcessRunner()->runPipeline({{{"sh", "-c", "echo data"}, ChildStderr::kInherit},
                                          {{"sh", "-c", c.consumer_script}, c.mode}},
                                         sink);
    ASSERT_TRUE(failure.has_value()) << c.consumer_script;
    EXPECT_EQ(failure->stage, PipelineStage::kConsumer);
    EXPECT_EQ(failure->error.message(), c.message);
    // Each script runs cat first, so the data must arrive even though the consumer then fails.
    EXPECT_EQ(sink.bytes, "data\n");
  }
}

}  // namespace
}  // namespace kelbo::platform
