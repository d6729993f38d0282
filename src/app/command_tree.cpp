#include "app/command_tree.hpp"

#include "agent/commands/agent_group.hpp"
#include "ci/commands/ci_group.hpp"
#include "ci/commands/workflow_group.hpp"
#include "dispatcher/commands/dispatcher_group.hpp"

namespace kelbo::app {
namespace {

// The workflow group lives under `ci`; should `ci` be missing it stays reachable at the root.
void attachWorkflowGroup(cli::Command& root, std::unique_ptr<cli::Command> workflow) {
  cli::Command* ci = root.findChildByUse("ci");
  (ci != nullptr ? *ci : root).addChild(std::move(workflow));
}

}  // namespace

std::unique_ptr<cli::Command> buildCommandTree() {
  auto root = std::make_unique<cli::Command>("kelbo", "ZILT kelbo monorepo toolkit");
  root->addChild(agent::makeAgentGroup());
  root->addChild(ci::makeCiGroup());
  attachWorkflowGroup(*root, ci::makeWorkflowGroup());
  root->addChild(dispatcher::makeDispatcherGroup());
  return root;
}

}  // namespace kelbo::app
