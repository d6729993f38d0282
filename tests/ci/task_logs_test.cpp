#include "ci/task_logs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace kelbo::ci {
namespace {

using ::testing::ElementsAre;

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

// Answers each run() with the next scripted result and records the requests.
class ScriptedRunner final : public platform::ProcessRunner {
 public:
  struct Seen {
    std::vector<std::string> argv;
    std::string input;
    platform::ChildStderr stderr_mode;
  };
  std::deque<Result<platform::ProcessOutput>> script;
  std::vector<Seen> seen;

  Result<platform::ProcessOutput> run(const platform::ProcessRequest& request) override {
    seen.push_back({request.argv, std::string(request.stdin_data), request.stderr_mode});
    auto next = std::move(script.front());
    script.pop_front();
    return next;
  }
};

platform::ProcessOutput output(std::string_view bytes) {
  platform::ProcessOutput out;
  out.stdout_bytes.append(bytes);
  return out;
}

const LogStorage kStorage{"dev", "forgejo", "forgejo", "/data/gitea/actions_log"};

TEST(FetchTaskLogs, CatsTheFileInThePodAndDecompressesIt) {
  ScriptedRunner runner;
  runner.script.emplace_back(output("compressed"));
  runner.script.emplace_back(output("log text\n"));
  auto log = fetchTaskLogs(runner, kStorage, "olvenbrook/kelbo", 1326);
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->view(), "log text\n");
  ASSERT_EQ(runner.seen.size(), 2u);
  EXPECT_THAT(runner.seen[0].argv,
              ElementsAre("kubectl", "exec", "-n", "dev", "deployment/forgejo", "-c", "forgejo",
                          "--", "cat", "/data/gitea/actions_log/olvenbrook/kelbo/2e/1326.log.zst"));
  EXPECT_EQ(runner.seen[0].input, "");
  EXPECT_EQ(runner.seen[0].stderr_mode, platform::ChildStderr::kInherit);
  EXPECT_THAT(runner.seen[1].argv, ElementsAre("zstd", "-d", "--stdout", "-"));
  EXPECT_EQ(runner.seen[1].input, "compressed");
  EXPECT_EQ(runner.seen[1].stderr_mode, platform::ChildStderr::kCollect);
}

TEST(FetchTaskLogs, NamesTheFailedStep) {
  ScriptedRunner kubectl_fails;
  kubectl_fails.script.emplace_back(Error("cannot run \"kubectl\": executable not found in PATH"));
  auto log = fetchTaskLogs(kubectl_fails, {"ns", "d", "c", "/logs/"}, "o/r", 5);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().message(),
            "kubectl exec cat /logs//o/r/05/5.log.zst: cannot run \"kubectl\": executable not "
            "found in PATH");
  EXPECT_EQ(kubectl_fails.seen.size(), 1u);

  ScriptedRunner zstd_fails;
  zstd_fails.script.emplace_back(output("not zstd"));
  zstd_fails.script.emplace_back(Error("exit status 1"));
  log = fetchTaskLogs(zstd_fails, kStorage, "o/r", 5);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().message(), "zstd decompress: exit status 1");
}

}  // namespace
}  // namespace kelbo::ci
