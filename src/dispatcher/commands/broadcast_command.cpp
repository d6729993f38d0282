/*
 * Builds the command that sends a message through the local dispatcher to its slots. The flags
 * write into a shared options object, and the action reads that object when the command runs,
 * loads the shared secret, posts the request and prints the reply.
 */
#include "dispatcher/commands/broadcast_command.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "base/deployment.hpp"
#include "base/text.hpp"
#include "peers/dispatcher_client.hpp"
#include "peers/shared_secret.hpp"
#include "platform/console.hpp"

namespace kelbo::dispatcher {
namespace {

constexpr const char* kLongHelp =
    "POSTs a JSON message to POST /broadcast on the local dispatcher, which fans\n"
    "it out to every configured slot's /wakeup endpoint. Each slot prints a WAKEUP\n"
    "line to stdout, so any armed Monitor in that session sees it immediately.\n"
    "\n"
    "Example — ask all agents to restart their wakeup listener after a brew upgrade:\n"
    "  kelbo dispatcher broadcast --message \"Please restart your wakeup listener: brew "
    "reinstall kelbo-gantrix && kelbo agent wakeup ...\"";

// The initial values here are overlaid by the flags. The event type gets its default, "broadcast",
// from its flag and not from this struct.
struct BroadcastOptions {
  std::int64_t dispatcher_port = deployment::kDefaultDispatcherPort;
  std::string message;
  std::string event;
};

// Posts the broadcast request to the dispatcher on 127.0.0.1 and prints its reply, trimmed,
// on one line.
Status sendBroadcast(const BroadcastOptions& options) {
  // No secret is a valid result, which is passed on as it is to secretHeaders().
  KELBO_TRY_ASSIGN(const std::optional<std::string> secret, peers::loadSharedSecret());
  const peers::DispatcherClient dispatcher(concat("http://127.0.0.1:", options.dispatcher_port),
                                           net::defaultHttpClient(), peers::secretHeaders(secret));
  KELBO_TRY_ASSIGN(const std::string reply, dispatcher.broadcast(options.event, options.message));
  platform::writeStdout(reply + "\n");
  return success();
}

}  // namespace

std::unique_ptr<cli::Command> makeBroadcastCommand() {
  // Shared because the flags keep raw pointers into it after this function has returned. The
  // action's copy of the pointer keeps it alive for as long as the action exists.
  auto options = std::make_shared<BroadcastOptions>();
  auto command = std::make_unique<cli::Command>(
      "broadcast", "Send a message to all slot wakeup listeners via the local dispatcher",
      kLongHelp);
  command->addIntFlag("dispatcher-port", &options->dispatcher_port,
                      deployment::kDefaultDispatcherPort, "Local dispatcher port");
  command->addStringFlag("message", &options->message, "",
                         "Human-readable message to include in the broadcast");
  command->addStringFlag("event", &options->event, "broadcast",
                         "Event type to set in the broadcast payload");
  // The options are read when the action runs and not now, so it sees the values given on the
  // command line.
  command->setAction([options](const cli::Arguments&) { return sendBroadcast(*options); });
  return command;
}

}  // namespace kelbo::dispatcher
