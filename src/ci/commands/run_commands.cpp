/*
 * Builds the `cancel` and `artifacts` commands, which both act on one run. withRunFlags creates
 * the options object and registers the flags they share; each maker then adds its own flags and
 * sets an action that passes the options to cancelRun or runArtifacts.
 */
#include "ci/commands/run_commands.hpp"

#include "base/deployment.hpp"
#include "ci/run_actions.hpp"

namespace kelbo::ci {
namespace {

constexpr const char* kCancelHelp =
    "Cancel a Forgejo Actions run that is waiting or running.\n"
    "\n"
    "Needs Forgejo 16 or later.\n"
    "\n"
    "Examples:\n"
    "  kelbo ci cancel --run 862";

constexpr const char* kArtifactsHelp =
    "List the artifacts of a Forgejo Actions run, or download one as a zip file.\n"
    "\n"
    "Needs Forgejo 16 or later.\n"
    "\n"
    "Examples:\n"
    "  kelbo ci artifacts --run 862\n"
    "  kelbo ci artifacts --run 862 --download coverage --output /tmp";

// The caller must keep the returned pointer for as long as the command may use its flags, because
// these point into the object. Both makers do so by capturing it in the action.
std::shared_ptr<RunActionOptions> withRunFlags(cli::Command& command) {
  auto options = std::make_shared<RunActionOptions>();
  command.addStringFlag("host", &options->host, deployment::kDefaultForgejoHost,
                        "Forgejo hostname");
  command.addStringFlag("repo", &options->repo, deployment::kDefaultRepo,
                        "repo in owner/name form");
  command.addIntFlag("run", &options->run, 0, "run index (user-visible number)");
  return options;
}

}  // namespace

std::unique_ptr<cli::Command> makeCancelCommand() {
  auto command = std::make_unique<cli::Command>("cancel", "Cancel a run", kCancelHelp);
  // Each call makes a fresh object, so the two commands never share flag values.
  auto options = withRunFlags(*command);
  command->setAction([options](const cli::Arguments&) { return cancelRun(*options); });
  return command;
}

std::unique_ptr<cli::Command> makeArtifactsCommand() {
  auto command = std::make_unique<cli::Command>("artifacts", "List or download a run's artifacts",
                                                kArtifactsHelp);
  // The flags below write to the same object as the shared ones, so runArtifacts gets everything
  // in one argument.
  auto options = withRunFlags(*command);
  command->addBoolFlag("json", &options->json, "print the list as a JSON array");
  command->addStringFlag("download", &options->download, "",
                         "write the artifact of this name to <output>/<name>.zip");
  command->addStringFlag("output", &options->output_dir, ".", "folder to download into");
  command->setAction([options](const cli::Arguments&) { return runArtifacts(*options); });
  return command;
}

}  // namespace kelbo::ci
