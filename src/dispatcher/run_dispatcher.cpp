#include "dispatcher/run_dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log_event.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "dispatcher/dispatcher.hpp"
#include "dispatcher/forgejo_commenter.hpp"
#include "dispatcher/log_format.hpp"
#include "dispatcher/periodic_task.hpp"
#include "dispatcher/router.hpp"
#include "dispatcher/slot_transport.hpp"
#include "dispatcher/state/sqlite_state_store.hpp"
#include "dispatcher/sweep.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/token_resolution.hpp"
#include "net/http_server.hpp"
#include "net/lan_address.hpp"
#include "peers/relay_client.hpp"
#include "peers/shared_secret.hpp"
#include "platform/signal_watcher.hpp"
#include "platform/termination_signals.hpp"

namespace kelbo::dispatcher {
namespace {

// The --state file with its history pruned to --history-days, or memory alone without --state.
Result<std::shared_ptr<StateStore>> openStateStore(const RunOptions& options) {
  if (options.history_days < 1) return Error("--history-days must be at least 1");
  if (options.state_path.empty())
    return std::shared_ptr<StateStore>(std::make_shared<MemoryStateStore>());
  SqliteStoreOptions store_options;
  store_options.keepHistory = std::chrono::hours(24 * options.history_days);
  Result<std::unique_ptr<StateStore>> store =
      openSqliteStateStore(options.state_path, store_options);
  if (!store) return std::move(store).error();
  return std::shared_ptr<StateStore>(std::move(store).value());
}

Result<std::string> findToken(const RunOptions& options) {
  if (!options.forgejo_token.empty()) return options.forgejo_token;
  Result<std::string> resolved = forgejo::resolveToken(forgejoHostOf(options.forgejo_url));
  if (!resolved) {
    return Error("no Forgejo token: " + resolved.error().message() +
                 " (set --forgejo-token or FORGEJO_TOKEN, or configure tea)");
  }
  return resolved;
}

// The dispatcher's own login: named by --bot-user, else asked of Forgejo; "" when unknown.
std::string learnOwnLogin(const RunOptions& options, const forgejo::forgejoClient& forgejo,
                          const LogSink& log) {
  std::string login = options.bot_user;
  if (login.empty()) {
    Result<std::string> asked = forgejo.ownLogin();
    if (!asked) {
      log(logEvent(LogLevel::kWarn, "dispatcher: could not learn own Forgejo account: ",
                   field("error", asked.error().message()), "; own comments are not filtered"));
      return "";
    }
    login = std::move(*asked);
  }
  log(logEvent(LogLevel::kInfo, "dispatcher: acting as Forgejo user ", quotedField("user", login)));
  return login;
}

std::shared_ptr<CommandPolicy> commandPolicy(const RunOptions& options, const std::string& token,
                                             const LogSink& log) {
  const forgejo::forgejoClient forgejo{options.forgejo_url, "", token,
                                       net::makeHttpClient(kCommentTimeout)};
  CommandRules rules{options.allowed_users, options.required_permission};
  auto look_up = [forgejo, repo = options.repo](std::string_view user) {
    return forgejo.permissionOf(repo, user);
  };
  return std::make_shared<CommandPolicy>(learnOwnLogin(options, forgejo, log), std::move(rules),
                                         std::move(look_up));
}

DispatcherServices productionServices(const RunOptions& options, std::string token,
                                      const std::optional<std::string>& secret,
                                      const LogSink& log) {
  DispatcherServices services;
  services.commands = commandPolicy(options, token, log);
  services.commenter = std::make_shared<HTTPCommenter>(options.forgejo_url, std::move(token),
                                                       net::makeHttpClient(kCommentTimeout));
  services.transport = std::make_shared<HttpSlotTransport>(net::makeHttpClient(kSlotCallTimeout),
                                                           peers::secretHeaders(secret));
  services.drainTasks = std::make_shared<ThreadTaskStarter>();
  services.now = [] { return std::chrono::system_clock::now(); };
  services.log = log;
  return services;
}

void deregister(const RunOptions& options, const wire::agentRegistration& registration,
                const LogSink& log) {
  if (const Status removed = peers::RelayClient().relayDeregister(options.relay, registration);
      !removed) {
    log(logEvent(LogLevel::kWarn,
                 "dispatcher: deregister failed: ", field("error", removed.error().message())));
  }
}

// A second signal while the service shuts down ends the process at once.
std::function<void(int)> exitAtOnce(const LogSink& log) {
  return [log](int signal_number) {
    log(logEvent(LogLevel::kWarn, "dispatcher: second signal, exiting at once"));
    platform::exitAtOnceFor(signal_number);
  };
}

// With a secret, every route but /healthz needs it, and deliveries from the relay, which
// cannot send it, come in on the capability path instead.
std::vector<net::Route> guardedRoutes(std::vector<net::Route> routes,
                                      const std::optional<std::string>& secret,
                                      const std::string& capability_path) {
  if (!secret) return routes;
  const auto wakeup = std::ranges::find(routes, std::string("/wakeup"), &net::Route::path);
  net::Route capability = *wakeup;
  capability.path = capability_path;
  routes.push_back(std::move(capability));
  return peers::requireSecret(std::move(routes), secret, {"/healthz", capability_path});
}

// The host the relay is told to deliver to: the one given, or else the LAN address. A given
// host becomes part of a URL, so it may hold only what a host name or an IP address holds.
Result<std::string> advertisedHost(const std::string& given) {
  if (given.empty()) {
    const Result<std::string> address = net::lanIP();
    if (!address) return wrapError("detecting LAN IP", address.error());
    return *address;
  }
  const bool bracketed = given.size() > 2 && given.front() == '[' && given.back() == ']';
  const std::string_view inner =
      bracketed ? std::string_view(given).substr(1, given.size() - 2) : std::string_view(given);
  const bool plain = std::ranges::all_of(inner, [bracketed](char c) {
    const bool host_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
    return host_char || (bracketed && c == ':');
  });
  if (!plain)
    return Error("invalid --advertise-host " + quote(given) + ": expected a host name or IP");
  return given;
}

// --sweep-interval in seconds: as given, or 300 with --state and 0 (off) without.
Result<std::chrono::seconds> sweepInterval(const RunOptions& options) {
  if (options.sweep_interval.empty()) {
    return std::chrono::seconds(options.state_path.empty() ? 0 : 300);
  }
  const std::optional<std::int64_t> seconds = wholeNumber(options.sweep_interval);
  if (!seconds) {
    return Error("invalid --sweep-interval " + quote(options.sweep_interval) +
                 ": expected whole seconds");
  }
  if (*seconds < 0) return Error("--sweep-interval must not be negative");
  return std::chrono::seconds(*seconds);
}

// The catch-up sweep every `interval`, the first at once; nothing when the interval is 0.
std::optional<PeriodicTask> startSweeping(std::optional<Sweeper>& sweeper,
                                          std::chrono::seconds interval) {
  if (!sweeper) return std::nullopt;
  return std::optional<PeriodicTask>(std::in_place, interval, true,
                                     [&sweeper] { sweeper->sweepAndLog(); });
}

// The status comments' edit interval: kStatusEditInterval, or for tests the milliseconds in
// KELBO_STATUS_EDIT_INTERVAL_MS, which is read only with --status-comment.
Result<std::chrono::milliseconds> statusEditInterval(const RunOptions& options) {
  const char* given = std::getenv("KELBO_STATUS_EDIT_INTERVAL_MS");
  if (!options.status_comment || given == nullptr || *given == '\0') return kStatusEditInterval;
  const std::optional<std::int64_t> milliseconds = wholeNumber(given);
  if (!milliseconds || *milliseconds < 1)
    return Error("KELBO_STATUS_EDIT_INTERVAL_MS must be a whole number of milliseconds from 1");
  return std::chrono::milliseconds(*milliseconds);
}

Result<std::string> capabilityPathIfSecret(const std::optional<std::string>& secret) {
  if (!secret) return std::string("/wakeup");
  return peers::makeCapabilityPath();
}

// How often time limits are looked at when listeners are not checked.
constexpr std::int64_t kOverdueCheckInterval = 60;

std::unique_ptr<PeriodicTask> watchSlots(const RunOptions& options, Dispatcher& dispatcher) {
  const bool check_listeners = options.slot_check_interval > 0;
  if (!check_listeners && options.max_busy == 0) return nullptr;
  // Without listener checks, time limits are still looked at every minute, or every
  // --max-busy seconds when that is shorter.
  const std::int64_t interval =
      check_listeners ? options.slot_check_interval
                      : std::min<std::int64_t>(options.max_busy, kOverdueCheckInterval);
  return std::make_unique<PeriodicTask>(std::chrono::seconds(interval), false,
                                        [&dispatcher, check_listeners] {
                                          dispatcher.stopOverdueWork();
                                          if (check_listeners) dispatcher.checkSlotListeners();
                                        });
}

}  // namespace

std::string forgejoHostOf(std::string_view forgejo_url) {
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (forgejo_url.starts_with(scheme)) forgejo_url.remove_prefix(scheme.size());
  }
  return std::string(forgejo_url);
}

Status runDispatcherService(const RunOptions& options) {
  const StatusPageSettings status_page{options.forgejo_url, std::chrono::system_clock::now()};
  KELBO_TRY(checkRequiredPermission(options.required_permission));
  KELBO_TRY_ASSIGN(const LogFormat log_format, parseLogFormat(options.log_format));
  const LogSink log = makeLogSink(log_format);
  KELBO_TRY_ASSIGN(const std::vector<SlotConfig> slots, parseSlotFlags(options.slots));
  if (slots.empty()) return Error("at least one --slot is required");
  if (options.slot_retry_after < 0) return Error("--slot-retry-after must not be negative");
  const std::chrono::seconds slot_retry_after(options.slot_retry_after);
  if (options.dedup_window < 0) return Error("--dedup-window must not be negative");
  KELBO_TRY_ASSIGN(const std::chrono::seconds sweep_interval, sweepInterval(options));
  if (options.slot_check_interval < 0) return Error("--slot-check-interval must not be negative");
  if (options.slot_lost_after < 0) return Error("--slot-lost-after must not be negative");
  if (options.max_busy < 0) return Error("--max-busy must not be negative");
  KELBO_TRY_ASSIGN(const std::chrono::milliseconds status_edit_interval,
                   statusEditInterval(options));
  KELBO_TRY_ASSIGN(const std::optional<std::string> secret, peers::loadSharedSecret());
  KELBO_TRY_ASSIGN(const std::string wakeup_path, capabilityPathIfSecret(secret));
  KELBO_TRY_ASSIGN(std::string token, findToken(options));
  const forgejo::forgejoClient sweep_reader{options.forgejo_url, "", token,
                                            net::makeHttpClient(kCommentTimeout)};
  KELBO_TRY_ASSIGN(const std::string host, advertisedHost(options.advertise_host));
  const std::string self_url = concat("http://", host, ":", options.port);
  const wire::agentRegistration registration{options.repo, 0, "", self_url + wakeup_path};

  // Before any thread starts, so that every thread leaves the signals to the watcher; a
  // signal that arrives before the watcher starts waits for it.
  platform::TerminationSignals signals;
  std::once_flag withdrawn;
  auto withdraw = [&] {
    std::call_once(withdrawn, [&] { deregister(options, registration, log); });
  };
  // Declared before the server and the dispatcher so that it outlives them: a second signal
  // still ends the process while they wait for their tasks.
  std::optional<platform::SignalWatcher> watcher;

  KELBO_TRY_ASSIGN(const std::shared_ptr<StateStore> store, openStateStore(options));
  Result<SavedState> saved = store->load();
  if (!saved) return wrapError("reading state file " + options.state_path, saved.error());
  auto dispatcher = NewDispatcher(options.repo, self_url, options.relay, slots,
                                  productionServices(options, std::move(token), secret, log),
                                  {.store = store,
                                   .slotRetryAfter = slot_retry_after,
                                   .steadyNow = {},
                                   .dedupWindow = std::chrono::seconds(options.dedup_window),
                                   .slotLostAfter = std::chrono::seconds(options.slot_lost_after),
                                   .maxBusy = std::chrono::seconds(options.max_busy),
                                   .statusComments = options.status_comment,
                                   .statusEditInterval = status_edit_interval});
  if (!options.state_path.empty()) {
    log(logEvent(LogLevel::kInfo, "dispatcher: state file ", field("path", options.state_path),
                 ": ", field("queue_length", static_cast<std::int64_t>(saved->queue.size())),
                 " queued"));
  }
  dispatcher->restore(*saved);
  std::optional<Sweeper> sweeper;
  if (sweep_interval.count() > 0) {
    sweeper.emplace(*dispatcher, std::make_shared<ForgejoSweepSource>(sweep_reader, options.repo),
                    startingSweep(
                        *saved, store, [] { return std::chrono::system_clock::now(); }, log));
  }
  // Declared after the dispatcher, so that it stops before the dispatcher goes.
  const std::unique_ptr<PeriodicTask> slot_watch = watchSlots(options, *dispatcher);
  // Deferred status comment edits go out when their interval is up.
  std::optional<PeriodicTask> status_flush;
  if (options.status_comment) {
    status_flush.emplace(dispatcher->statusFlushEvery(), false,
                         [&dispatcher] { dispatcher->flushStatusComments(); });
  }
  net::HttpServer server(guardedRoutes(Router(*dispatcher, status_page), secret, wakeup_path));
  // Bound before registering, so that a taken port never reaches the relay.
  KELBO_TRY(server.bind(options.port));
  if (const Status registered = peers::RelayClient().relayRegister(options.relay, registration);
      !registered) {
    return wrapError("registering with relay", registered.error());
  }
  log(logEvent(LogLevel::kInfo,
               "dispatcher: registered wildcard with relay relay=", field("relay", options.relay),
               " repo=", field("repo", options.repo), " url=", field("url", registration.URL)));

  // Destroyed first on the way out: a sweep under way ends before what it reaches goes.
  const std::optional<PeriodicTask> sweeping = startSweeping(sweeper, sweep_interval);
  watcher.emplace(
      signals,
      [&] {
        log(logEvent(LogLevel::kInfo, "dispatcher: shutting down..."));
        withdraw();
        server.close();
      },
      exitAtOnce(log));
  log(logEvent(LogLevel::kInfo, "dispatcher: listening on :", field("port", options.port)));
  Status served = server.serve();
  if (!served) {
    // A registration that points at a port we do not serve is withdrawn at once.
    withdraw();
    watcher.reset();  // while the server it may close still exists
    return served;
  }
  watcher->waitForFirstSignalWork();
  return served;
}  // namespace

}  // namespace kelbo::dispatcher
