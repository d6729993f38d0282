/*
 * Builds the command that lists a repository's workflow files: the flags fill a shared struct, and
 * the action resolves the token, asks the server for the list and prints it as JSON, as a table or
 * as a sentence.
 */
#include "ci/commands/workflow_list_command.hpp"

#include <string>
#include <utility>

#include "base/deployment.hpp"
#include "ci/ci_tables.hpp"
#include "ci/json_listings.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/token_resolution.hpp"
#include "platform/console.hpp"

namespace kelbo::ci {
namespace {

struct WorkflowListFlags {
  std::string host;
  std::string repo;
  bool json = false;
};

// Prints the FILE/PATH table, or "no workflows found".
Status listWorkflowFiles(const WorkflowListFlags& flags) {
  KELBO_TRY_ASSIGN(std::string token, forgejo::resolveToken(flags.host));
  const auto client = forgejo::newForgejoClient(flags.host, flags.repo, std::move(token));

  auto files = client.listWorkflows();
  if (!files) return wrapError("listing workflows", files.error());
  // JSON is chosen before the test for an empty list, so a program reading the output gets an
  // empty array and not the sentence meant for people.
  if (flags.json) {
    platform::writeStdout(formatWorkflowsJson(*files));
  } else if (files->empty()) {
    platform::writeStdout("no workflows found\n");
  } else {
    printWorkflows(*files);
  }
  return success();
}

}  // namespace

std::unique_ptr<cli::Command> makeWorkflowListCommand() {
  // Shared with the action below, which reads the bound fields after this function has returned.
  auto flags = std::make_shared<WorkflowListFlags>();
  auto command = std::make_unique<cli::Command>("list", "List all workflows in the repo");
  command->addStringFlag("host", &flags->host, deployment::kDefaultForgejoHost, "Forgejo hostname");
  command->addStringFlag("repo", &flags->repo, deployment::kDefaultRepo, "repo in owner/name form");
  command->addBoolFlag("json", &flags->json, "print the list as a JSON array");
  command->setAction([flags](const cli::Arguments&) { return listWorkflowFiles(*flags); });
  return command;
}

}  // namespace kelbo::ci
