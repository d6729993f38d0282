/*
 * Defines the command line of the long-running dispatcher. Each flag is bound to a field of one
 * shared options object, and the action passes that object to runDispatcherService(). Values are
 * not checked or combined here, so rules that span several flags appear just in the help texts.
 */
#include "dispatcher/commands/run_command.hpp"

#include <string>

#include "base/deployment.hpp"
#include "dispatcher/run_dispatcher.hpp"

namespace kelbo::dispatcher {
namespace {

// Built at run time because the default repository is inserted into the example. The first piece
// is made a std::string so that the + operators join text; two plain literals cannot be added.
std::string longHelp() {
  return std::string(
             "Registers a wildcard listener with the webhook relay for the given repo,\n"
             "then routes incoming events to configured Claude agent slots.\n"
             "\n"
             "On receiving a Forgejo comment containing /claude <intent>, the dispatcher:\n"
             "  1. Finds a free slot whose wakeup listener is reachable.\n"
             "  2. POSTs a dispatch message to that slot's /wakeup endpoint.\n"
             "  3. Posts an acknowledgement comment on the Forgejo issue/PR.\n"
             "\n"
             "On /claude stop, the dispatcher signals the working slot and marks it free.\n"
             "\n"
             "Slots are specified as --slot name=http://127.0.0.1:PORT pairs.\n"
             "\n"
             "Examples:\n"
             "  kelbo dispatcher run \\\n"
             "    --repo ") +
         deployment::kDefaultRepo +
         " \\\n"
         "    --slot slot-1=http://127.0.0.1:19999 \\\n"
         "    --slot slot-2=http://127.0.0.1:20000 \\\n"
         "    --forgejo-token $TOKEN";
}

}  // namespace

std::unique_ptr<cli::Command> makeRunCommand() {
  // The flags hold pointers to the fields of this object, so it must outlive this function. The
  // action captures the shared pointer by value and so keeps it alive.
  auto options = std::make_shared<RunOptions>();
  auto command = std::make_unique<cli::Command>(
      "run", "Start the dispatcher: register with the relay and route events to slots", longHelp());
  // The defaults given to the flags matter for the text fields, which start out empty in
  // RunOptions.
  command->addStringFlag("repo", &options->repo, deployment::kDefaultRepo,
                         "Forgejo repo in owner/name form");
  command->addStringFlag("relay", &options->relay, deployment::kDefaultRelayUrl, "Relay base URL");
  command->addIntFlag("port", &options->port, deployment::kDefaultDispatcherPort,
                      "Local port for the dispatcher HTTP server");
  command->addStringFlag("advertise-host", &options->advertise_host, "",
                         "Host or IP the relay delivers to (default: the LAN address)");
  // Repeatable, so it collects a list and takes no default. Each value is kept as the raw name=URL
  // text; it is not split here.
  command->addStringListFlag("slot", &options->slots, "Slot in name=URL form (repeatable)");
  command->addStringFlag("forgejo-url", &options->forgejo_url, deployment::kDefaultForgejoUrl,
                         "Forgejo base URL");
  command->addStringFlag("forgejo-token", &options->forgejo_token, "",
                         "Forgejo API token (or set FORGEJO_TOKEN)");
  // Durable state and its upkeep.
  command->addStringFlag("state", &options->state_path, "",
                         "SQLite file that keeps slots, queue and history across restarts");
  command->addIntFlag("history-days", &options->history_days, 30,
                      "Days of history kept in the --state file");
  // Works in seconds, while the history flag above counts days. Zero is a real setting that turns
  // the rule off, not a request for the default.
  command->addIntFlag("slot-retry-after", &options->slot_retry_after, 30,
                      "Seconds a slot that failed a call is passed over (0 turns this off)");
  command->addIntFlag("dedup-window", &options->dedup_window, 0,
                      "Seconds within which an identical delivery without a comment id is ignored "
                      "(0 turns this off)");
  // A text flag, unlike the other intervals, so that "not given" can be told apart from 0. Not
  // given means 300 or 0 depending on --state, while an explicit 0 turns the sweep off even with
  // --state.
  command->addStringFlag("sweep-interval", &options->sweep_interval, "",
                         "Seconds between catch-up reads of the repository's comments (default "
                         "300 with --state, else 0; 0 turns this off)");
  command->addIntFlag("slot-check-interval", &options->slot_check_interval, 60,
                      "Seconds between checks of each busy slot's listener (0 turns this off)");
  // Meant to be read with the check interval above: at the defaults, 600 seconds of failures at
  // one check every 60 seconds is about ten failed checks in a row before the slot counts as lost.
  command->addIntFlag("slot-lost-after", &options->slot_lost_after, 600,
                      "Seconds of failed checks after which a busy slot is lost and its request "
                      "queued again");
  command->addIntFlag("max-busy", &options->max_busy, 0,
                      "Seconds a slot may stay busy before its work is stopped (0 turns this off)");
  command->addBoolFlag("status-comment", &options->status_comment,
                       "Keep one comment per request, edited as it moves, and react to commands");
  command->addStringFlag(
      "bot-user", &options->bot_user, "",
      "Forgejo login of the dispatcher's own account (asked of Forgejo when unset)");
  // Works together with --require-permission: CommandPolicy asks for both, so a listed user can
  // still be refused for too low a permission. With no login given, the list does not restrict
  // anyone.
  command->addStringListFlag("allow-user", &options->allowed_users,
                             "Forgejo login allowed to give /claude commands (repeatable)");
  command->addStringFlag("require-permission", &options->required_permission, "",
                         "Least repository permission for /claude commands: write or admin");
  command->addStringFlag("log-format", &options->log_format, "text",
                         "Log line format: text or json (one JSON object per line)");
  // The status of the service becomes the result of the command, so a failed start is reported
  // through the same path as other command errors.
  command->setAction([options](const cli::Arguments&) { return runDispatcherService(*options); });
  return command;
}

}  // namespace kelbo::dispatcher
