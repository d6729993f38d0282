/*
 * Checks where a task's log file lies and how it is fetched and unpacked. No process is started:
 * ScriptedRunner records the pipeline request, plays a fixed output into the sink and returns a
 * scripted failure, while CollectingSink keeps the bytes that came through. The tests then look at
 * the request, the bytes and the returned status.
 */
#include "ci/task_logs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelbo::ci {
namespace {

using ::testing::ElementsAre;

// The directory is the remainder of the id by 256, in hex: 1326 = 5 * 256 + 46, and 46 is 2e. A
// negative id keeps its sign there, as C++ remainders do, and the sign counts towards the two
// characters: -5 gives "-5", not "-05".
TEST(LogFilePath, SpreadsTasksOverDirectoriesByTheirLowByte) {
  struct Case {
    std::int64_t id;
    std::string path;
  };
  for (const Case& c : {Case{5, "o/r/05/5.log.zst"}, Case{256, "o/r/00/256.log.zst"},
                        Case{1326, "o/r/2e/1326.log.zst"}, Case{255, "o/r/ff/255.log.zst"},
                        Case{0, "o/r/00/0.log.zst"}, Case{-5, "o/r/-5/-5.log.zst"},
                        Case{-256, "o/r/00/-256.log.zst"}, Case{-1326, "o/r/-2e/-1326.log.zst"},
                        Case{INT64_MIN, "o/r/00/-9223372036854775808.log.zst"}}) {
    EXPECT_EQ(logFilePath("o/r", c.id), c.path) << c.id;
  }
}

// Plays one pipeline: writes the scripted output to the sink, then fails as scripted.
class ScriptedRunner final : public platform::ProcessRunner {
 public:
  std::string output;
  std::optional<platform::PipelineFailure> failure;
  std::vector<platform::PipelineRequest> seen;

  Result<platform::ProcessOutput> run(const platform::ProcessRequest&) override {
    // A fetch that started a single process instead of a pipeline would get this error and fail
    // its test.
    return Error("unexpected run");
  }
  std::optional<platform::PipelineFailure> runPipeline(const platform::PipelineRequest& request,
                                                       platform::OutputSink& sink) override {
    seen.push_back(request);
    // A sink that refuses the bytes ends the pipeline at the output stage, ahead of the scripted
    // failure.
    if (Status written = sink.write(output); !written) {
      return platform::PipelineFailure{platform::PipelineStage::kOutput, written.error()};
    }
    return failure;
  }
};

class CollectingSink final : public platform::OutputSink {
 public:
  std::string bytes;
  Status write(std::string_view piece) override {
    bytes.append(piece);
    return success();
  }
};

const LogStorage kStorage{"dev", "forgejo", "forgejo", "/data/gitea/actions_log"};

TEST(FetchTaskLogs, PipesTheFileInThePodThroughZstdToTheSink) {
  ScriptedRunner runner;
  runner.output = "log text\n";
  CollectingSink out;
  ASSERT_TRUE(fetchTaskLogs(runner, kStorage, "olvenbrook/kelbo", 1326, out).ok());
  EXPECT_EQ(out.bytes, "log text\n");
  // Asserted, not expected, because seen[0] below needs an element.
  ASSERT_EQ(runner.seen.size(), 1u);
  const platform::PipelineRequest& request = runner.seen[0];
  EXPECT_THAT(request.producer.argv,
              ElementsAre("kubectl", "exec", "-n", "dev", "deployment/forgejo", "-c", "forgejo",
                          "--", "cat", "/data/gitea/actions_log/olvenbrook/kelbo/2e/1326.log.zst"));
  EXPECT_EQ(request.producer.stderr_mode, platform::ChildStderr::kInherit);
  EXPECT_THAT(request.consumer.argv, ElementsAre("zstd", "-d", "--stdout", "-"));
  // zstd's own words are collected for its failure message.
  EXPECT_EQ(request.consumer.stderr_mode, platform::ChildStderr::kCollect);
  // The call above passes no limit, so this pins the default.
  EXPECT_EQ(request.producer_silence_limit, std::chrono::seconds(120));
}

TEST(FetchTaskLogs, KubectlSilenceLimitIsAParameter) {
  ScriptedRunner runner;
  CollectingSink out;
  ASSERT_TRUE(fetchTaskLogs(runner, kStorage, "o/r", 1, out, std::chrono::milliseconds(250)).ok());
  ASSERT_EQ(runner.seen.size(), 1u);
  EXPECT_EQ(runner.seen[0].producer_silence_limit, std::chrono::milliseconds(250));
}

TEST(FetchTaskLogs, NamesTheFailedStepAfterWhatWasWritten) {
  using platform::PipelineStage;
  struct Case {
    PipelineStage stage;
    std::string cause;
    std::string message;
  };
  // A producer failure is prefixed with the kubectl step and the file's path, a consumer failure
  // with the zstd step, and an output failure keeps its cause as it is. The directory "/logs/"
  // ends in a slash and is joined with another one, hence the "//" in the expected path.
  for (const Case& c :
       {Case{PipelineStage::kProducer, "cannot run \"kubectl\": executable not found in PATH",
             "kubectl exec cat /logs//o/r/05/5.log.zst: cannot run \"kubectl\": executable not "
             "found in PATH"},
        Case{PipelineStage::kConsumer, "exit status 1", "zstd decompress: exit status 1"},
        Case{PipelineStage::kOutput, "writing output: Broken pipe",
             "writing output: Broken pipe"}}) {
    ScriptedRunner runner;
    runner.output = "first lines\n";
    runner.failure = platform::PipelineFailure{c.stage, Error(c.cause)};
    CollectingSink out;
    const Status log = fetchTaskLogs(runner, {"ns", "d", "c", "/logs/"}, "o/r", 5, out);
    ASSERT_FALSE(log.ok()) << c.message;
    EXPECT_EQ(log.error().message(), c.message);
    // Bytes that came through before the failure stay in the sink; a failed fetch doesn't take
    // them back.
    EXPECT_EQ(out.bytes, "first lines\n");
  }
}

}  // namespace
}  // namespace kelbo::ci
