#include "agent/wakeup_listener.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "agent/listener_routes.hpp"
#include "base/text.hpp"
#include "net/child_http_client.hpp"
#include "net/http_server.hpp"
#include "net/lan_address.hpp"
#include "peers/dispatcher_client.hpp"
#include "peers/relay_client.hpp"
#include "platform/compact_heap.hpp"
#include "platform/console.hpp"
#include "platform/signal_watcher.hpp"
#include "platform/termination_signals.hpp"

namespace kelbo::agent {
namespace {

constexpr std::chrono::seconds kGracefulShutdown{5};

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
    platform::writeStderr("warning: deregister failed: " + status.error().message() + "\n");
  }
}

void notifyDispatcherIfConfigured(net::HttpClient& http, const WakeupListenerSettings& settings) {
  if (settings.slot.empty() || settings.dispatcher_url.empty()) return;
  const Status notified =
      peers::DispatcherClient(settings.dispatcher_url, http).notifyDispatcherDone(settings.slot);
  if (notified) {
    platform::writeStderr("notified dispatcher: slot=" + settings.slot + " free\n");
  } else {
    platform::writeStderr("warning: dispatcher notify failed: " + notified.error().message() + "\n");
  }
}

// Serves until the first SIGINT or SIGTERM begins a graceful shutdown, then runs the exit
// steps while requests in flight may still finish. Returns the listen failure, if any.
Status serveUntilSignalled(net::HttpClient& http, const WakeupListenerSettings& settings) {
  // Blocked before the server starts any thread, so that only the watcher sees them.
  platform::TerminationSignals signals;
  const platform::CompactHeap compact_heap;
  ListenerState state(settings.slot);
  net::HttpServer server(listenerRoutes(state));
  const platform::SignalWatcher watcher(signals, [&server] {
    platform::writeStderr("shutting down...\n");
    server.shutdown(std::chrono::steady_clock::now() + kGracefulShutdown);
  });
  platform::writeStderr(concat("wakeup listener ready on :", settings.port, "\n"));
  Status served = server.listenAndServe(settings.port);
  if (served) {
    reportDeregistration(
        peers::RelayClient(http).relayDeregister(settings.relay_url, settings.registration));
    notifyDispatcherIfConfigured(http, settings);
  }
  // The command ends here: requests still in flight are cut off, as the process exit would.
  server.close();
  return served;
}

}  // namespace

Status runWakeupListener(WakeupListenerSettings settings) {
  if (!hasFilter(settings)) return Error("one of --issue, --branch, or --all is required");
  KELBO_TRY_ASSIGN(settings.registration.URL, wakeupURL(settings));
  const wire::agentRegistration& registration = settings.registration;
  // The listener calls out only at its start and end: the HTTP library stays out of it.
  const auto http = net::makeChildProcessHttpClient(net::kGenerousTimeout);
  const peers::RelayClient relay(*http);

  if (Status registered = relay.relayRegister(settings.relay_url, registration); !registered) {
    return wrapError("registering with relay", registered.error());
  }
  platform::writeStderr("registered: relay=" + settings.relay_url + " repo=" + registration.Repo +
                        " url=" + registration.URL + "\n");

  Status served = serveUntilSignalled(*http, settings);
  if (!served) {
    // Withdraw the registration: nothing will ever answer at its URL.
    if (Status withdrawn = relay.relayDeregister(settings.relay_url, registration); !withdrawn) {
      platform::writeStderr("warning: deregister failed: " + withdrawn.error().message() + "\n");
    }
  }
  return served;
}

}  // namespace kelbo::agent
