/*
 * Builds the command object that starts the relay. The flags are bound to the fields of one
 * options object, which the action hands to runRelayService() when the command is run.
 */
#include "relay/commands/run_command.hpp"

#include <string>

#include "relay/run_relay.hpp"

namespace kelbo::relay {
namespace {

constexpr const char* kLongHelp =
    "Receives Forgejo's webhooks on /forgejo and forwards each event to the wakeup URLs\n"
    "registered on /register (by kelbo agent wakeup, agent register and dispatcher run).\n"
    "\n"
    "Webhooks must be signed with the webhook's secret, taken from KELBO_WEBHOOK_SECRET or\n"
    "the file named by KELBO_WEBHOOK_SECRET_FILE. With KELBO_RELAY_TOKEN (or\n"
    "KELBO_RELAY_TOKEN_FILE) set, /register and /registrations need\n"
    "\"Authorization: Bearer <token>\"; kelbo's commands send it when they see the same\n"
    "variable.\n"
    "\n"
    "A delivery that fails is tried again, with a back-off that doubles from 1 second, for\n"
    "--retry-for seconds, in order for each URL. With --state the registrations and the\n"
    "events not yet delivered survive a restart.\n"
    "\n"
    "Examples:\n"
    "  KELBO_WEBHOOK_SECRET_FILE=/etc/kelbo/webhook-secret kelbo relay run --state relay.db";

}  // namespace

std::unique_ptr<cli::Command> makeRunCommand() {
  // Shared because the flags keep plain pointers into it after this function has returned; the
  // action's copy of the pointer is what keeps the object alive.
  auto options = std::make_shared<RelayOptions>();
  auto command = std::make_unique<cli::Command>(
      "run", "Start the webhook relay: receive Forgejo's webhooks and forward them", kLongHelp);
  command->addIntFlag("port", &options->port, kDefaultRelayPort,
                      "Local port for the relay HTTP server");
  command->addStringFlag("state", &options->state_path, "",
                         "SQLite file that keeps registrations and undelivered events");
  // One hour, in seconds, counted from an event's arrival and not from its first failure.
  command->addIntFlag("retry-for", &options->retry_for, 3600,
                      "Seconds a failing delivery is retried before it is dropped");
  // Caps the doubling: after waits of 1, 2, 4 and so on up to 256 seconds, the next would be 512
  // and becomes 300.
  command->addIntFlag("max-backoff", &options->max_backoff, 300,
                      "Longest wait in seconds between two attempts of one delivery");
  command->addBoolFlag("allow-unsigned", &options->allow_unsigned,
                       "Accept webhooks without a signature when no secret is set (unsafe)");
  // Captures the pointer by value. A reference would dangle, since the local variable ends with
  // this function.
  command->setAction([options](const cli::Arguments&) { return runRelayService(*options); });
  return command;
}

}  // namespace kelbo::relay
