#include "agent/wakeup_listener.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/listener_routes.hpp"
#include "base/log_text.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "net/lan_address.hpp"
#include "peers/dispatcher_client.hpp"
#include "peers/relay_client.hpp"
#include "peers/shared_secret.hpp"
#include "platform/console.hpp"
#include "platform/secure_random.hpp"
#include "platform/signal_watcher.hpp"
#include "platform/termination_signals.hpp"

namespace kelbo::agent {
namespace {

constexpr std::chrono::seconds kGracefulShutdown{5};
constexpr std::size_t kInstanceBytes = 8;

bool hasFilter(const WakeupListenerSettings& settings) {
  return settings.registration.Issue != 0 || !settings.registration.Branch.empty() || settings.all;
}

Result<std::string> wakeupURL(const WakeupListenerSettings& settings) {
  if (!settings.registration.URL.empty()) return settings.registration.URL;
  auto address = net::lanIP();
  if (!address) return wrapError("auto-detecting LAN IP", address.error());
  return concat("http://", *address, ":", settings.port, "/wakeup");
}

void reportDeregistration(const Status& status) {
  if (status) {
    platform::writeStderr("deregistered\n");
  } else {
    platform::writeStderr(logText("warning: deregister failed: ", status.error().message(), "\n"));
  }
}

// What a shared secret adds: the secret itself and the capability path the relay posts to.
struct ListenerGuard {
  std::optional<std::string> secret;
  std::string capability_path;  // empty without a secret
};

Result<ListenerGuard> makeGuard() {
  KELBO_TRY_ASSIGN(std::optional<std::string> secret, peers::loadSharedSecret());
  if (!secret) return ListenerGuard{};
  KELBO_TRY_ASSIGN(std::string path, peers::makeCapabilityPath());
  return ListenerGuard{std::move(secret), std::move(path)};
}

std::vector<net::Route> guardedListenerRoutes(ListenerState& state, const ListenerGuard& guard) {
  std::vector<net::Route> routes = listenerRoutes(state);
  if (!guard.secret) return routes;
  net::Route capability = routes.front();  // the /wakeup route
  capability.path = guard.capability_path;
  routes.push_back(std::move(capability));
  return peers::requireSecret(std::move(routes), guard.secret, {"/healthz", guard.capability_path});
}

void notifyDispatcherIfConfigured(net::HttpClient& http, const WakeupListenerSettings& settings,
                                  const ListenerGuard& guard) {
  if (settings.slot.empty() || settings.dispatcher_url.empty()) return;
  const Status notified =
      peers::DispatcherClient(settings.dispatcher_url, http, peers::secretHeaders(guard.secret))
          .notifyDispatcherDone(settings.slot);
  if (notified) {
    platform::writeStderr(logText("notified dispatcher: slot=", settings.slot, " free\n"));
  } else {
    platform::writeStderr(
        logText("warning: dispatcher notify failed: ", notified.error().message(), "\n"));
  }
}

// A second signal while the listener shuts down ends the process at once.
[[noreturn]] void exitAtOnce(int signal_number) {
  platform::writeStderr("second signal, exiting at once\n");
  platform::exitAtOnceFor(signal_number);
}

// How serving ended when it could listen.
enum class ServingEnd { kSignalled, kReaderGone };

// What stops a bound listener: termination signals, taken by the watcher, and a WAKEUP line
// whose reader has gone. Both begin when serving does; the object is declared before the server
// so that it outlives the handlers that may start the shutdown.
struct ShutdownTriggers {
  std::optional<platform::TerminationSignals> signals;
  std::optional<platform::SignalWatcher> watcher;
};

// Serves until the first SIGINT or SIGTERM, or a WAKEUP line whose reader has gone, begins a
// graceful shutdown, then runs the exit steps while requests in flight may still finish.
// Returns the serving failure, if any.
Result<ServingEnd> serveUntilSignalled(net::HttpServer& server, ListenerState& state,
                                       ShutdownTriggers& triggers, net::HttpClient& http,
                                       const WakeupListenerSettings& settings,
                                       const ListenerGuard& guard) {
  // Blocked before the server starts any thread, so that only the watcher sees them.
  platform::TerminationSignals& signals = triggers.signals.emplace();
  std::optional<platform::SignalWatcher>& watcher = triggers.watcher;
  watcher.emplace(
      signals,
      [&server] {
        platform::writeStderr("shutting down...\n");
        server.shutdown(std::chrono::steady_clock::now() + kGracefulShutdown);
      },
      exitAtOnce);
  // A listener whose lines nobody reads stops as a signal would stop it.
  state.on_reader_gone = [&watcher] { watcher->startFirstSignalWork(); };
  platform::writeStderr(concat("wakeup listener ready on :", settings.port, "\n"));
  Status served = server.serve();
  if (served) {
    reportDeregistration(
        peers::RelayClient(http).relayDeregister(settings.relay_url, settings.registration));
    notifyDispatcherIfConfigured(http, settings, guard);
  }
  // The command ends here: requests still in flight are cut off, as the process exit would.
  server.close();
  if (!served) {
    watcher.reset();  // while the server it may shut down still exists
    return std::move(served).error();
  }
  watcher->waitForFirstSignalWork();
  return state.printer.readerGone() ? ServingEnd::kReaderGone : ServingEnd::kSignalled;
}

}  // namespace

Status runWakeupListener(WakeupListenerSettings settings) {
  if (!hasFilter(settings)) return Error("one of --issue, --branch, or --all is required");
  KELBO_TRY_ASSIGN(const ListenerGuard guard, makeGuard());
  KELBO_TRY_ASSIGN(settings.registration.URL, wakeupURL(settings));
  if (guard.secret) {
    // "/wakeup/<digits>": the given or derived URL gains "/<digits>".
    settings.registration.URL += guard.capability_path.substr(std::string_view("/wakeup").size());
  }
  const wire::agentRegistration& registration = settings.registration;
  const auto http = net::makeHttpClient(net::kGenerousTimeout);
  const peers::RelayClient relay(*http);

  ListenerState state(settings.slot);
  KELBO_TRY_ASSIGN(const std::string instance_bytes, platform::secureRandomBytes(kInstanceBytes));
  state.instance = hexText(instance_bytes);
  ShutdownTriggers triggers;
  net::HttpServer server(guardedListenerRoutes(state, guard));
  // Bound before registering, so that a taken port never reaches the relay.
  KELBO_TRY(server.bind(settings.port));
  if (Status registered = relay.relayRegister(settings.relay_url, registration); !registered) {
    return wrapError("registering with relay", registered.error());
  }
  platform::writeStderr(logText("registered: relay=", settings.relay_url,
                                " repo=", registration.Repo, " url=", registration.URL, "\n"));

  Result<ServingEnd> served = serveUntilSignalled(server, state, triggers, *http, settings, guard);
  if (!served) {
    // Withdraw the registration: nothing will ever answer at its URL.
    if (Status withdrawn = relay.relayDeregister(settings.relay_url, registration); !withdrawn) {
      platform::writeStderr(
          logText("warning: deregister failed: ", withdrawn.error().message(), "\n"));
    }
    return std::move(served).error();
  }
  if (*served == ServingEnd::kReaderGone) return Error("wakeup listener: standard output closed");
  return success();
}

}  // namespace kelbo::agent
