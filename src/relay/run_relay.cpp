/*
 * Starts the relay, serves until a signal or an error, and shuts it down. Options, secrets and the
 * journal are settled first, so a bad setup fails before the port is bound. Saved state is
 * restored before the server takes requests. On a signal the server closes first and the relay
 * stops after it, so no handler calls a stopped relay.
 */
#include "relay/run_relay.hpp"

#include <chrono>
#include <memory>
#include <optional>

#include "base/text.hpp"
#include "net/http_server.hpp"
#include "peers/shared_secret.hpp"
#include "platform/logger.hpp"
#include "platform/signal_watcher.hpp"
#include "platform/termination_signals.hpp"
#include "relay/relay.hpp"
#include "relay/relay_routes.hpp"
#include "relay/webhook_signature.hpp"

namespace kelbo::relay {
namespace {

// A target that has not answered by then counts as failed and is tried again.
constexpr std::chrono::seconds kDeliveryTimeout{10};

// The first string names the environment variable, the second is the wording for people.
constexpr peers::SecretSource kWebhookSecret{"KELBO_WEBHOOK_SECRET", "the webhook secret"};
constexpr peers::SecretSource kRelayToken{"KELBO_RELAY_TOKEN", "the relay token"};

// A plain function whose address serves as the log callback of both the relay and its routes.
void logLine(std::string_view message) { platform::logLine(message); }

Status checkOptions(const RelayOptions& options) {
  // Zero is allowed for the retry time but not for the back-off limit.
  if (options.retry_for < 0) return Error("--retry-for must not be negative");
  if (options.max_backoff < 1) return Error("--max-backoff must be at least 1");
  return success();
}

Result<std::optional<std::string>> webhookSecret(const RelayOptions& options) {
  KELBO_TRY_ASSIGN(std::optional<std::string> secret, peers::loadSecret(kWebhookSecret));
  if (secret) {
    // Loaded at start, so that a missing crypto library stops the service here and not at the
    // first webhook.
    KELBO_TRY(loadWebhookCrypto());
    return secret;
  }
  // Running unsigned takes an explicit flag. When a secret is set the flag has no effect and
  // signatures are still checked.
  if (!options.allow_unsigned) {
    return Error(
        "no webhook secret: set KELBO_WEBHOOK_SECRET or KELBO_WEBHOOK_SECRET_FILE to the "
        "secret of the Forgejo webhook, or pass --allow-unsigned");
  }
  logLine(
      "relay: warning: --allow-unsigned: webhooks are taken without a signature, so anyone "
      "who reaches the port can make up events");
  return secret;
}

Result<std::optional<std::string>> relayToken(const RelayOptions& options) {
  KELBO_TRY_ASSIGN(std::optional<std::string> token, peers::loadSecret(kRelayToken));
  // Unlike the webhook secret, a missing token only brings a warning; the empty optional leaves
  // the registration routes open.
  if (!token) {
    logLine(concat("relay: warning: KELBO_RELAY_TOKEN is not set: anyone who reaches port ",
                   options.port, " can register a URL and read every event"));
  }
  return token;
}

Result<std::unique_ptr<RelayJournal>> openJournal(const RelayOptions& options) {
  if (options.state_path.empty()) return makeMemoryJournal();
  return openSqliteJournal(options.state_path);
}

RetryPolicy retryPolicy(const RelayOptions& options) {
  RetryPolicy policy;
  policy.retry_for = std::chrono::seconds(options.retry_for);
  policy.max_backoff = std::chrono::seconds(options.max_backoff);
  return policy;
}

}  // namespace

Status runRelayService(const RelayOptions& options) {
  KELBO_TRY(checkOptions(options));
  KELBO_TRY_ASSIGN(const std::optional<std::string> secret, webhookSecret(options));
  KELBO_TRY_ASSIGN(const std::optional<std::string> token, relayToken(options));
  KELBO_TRY_ASSIGN(std::unique_ptr<RelayJournal> journal, openJournal(options));

  // Before any thread starts, so that every thread leaves the signals to the watcher.
  platform::TerminationSignals signals;
  // Declared before the relay, which uses it, so that it is destroyed after the relay.
  RelayMetrics metrics;
  Relay relay(std::move(journal), net::makeHttpClient(kDeliveryTimeout), retryPolicy(options),
              metrics, &logLine);
  // Must come before serving, or early webhooks would miss the saved registrations and delivery
  // ids.
  if (Status restored = relay.restore(); !restored) {
    return wrapError("reading state file " + options.state_path, restored.error());
  }
  if (!options.state_path.empty()) {
    const RelayGauges kept = relay.gauges();
    logLine(concat("relay: state file ", options.state_path, ": ",
                   static_cast<std::int64_t>(kept.registrations), " registration(s), ",
                   static_cast<std::int64_t>(kept.outbox_events), " event(s) waiting"));
  }
  // Both credentials have the same type, so their order must follow RelayCredentials; a swap would
  // still compile.
  net::HttpServer server(relayRoutes(relay, metrics, {secret, token}, &logLine));
  // Binding apart from serving reports a taken port before the watcher starts and before the log
  // says it is listening.
  KELBO_TRY(server.bind(options.port));
  std::optional<platform::SignalWatcher> watcher;
  // The first callback closes the server, which makes serve() return; the second ends the process
  // without waiting for the orderly shutdown.
  watcher.emplace(
      signals,
      [&] {
        logLine("relay: shutting down...");
        server.close();
      },
      [](int signal_number) { platform::exitAtOnceFor(signal_number); });
  logLine(concat("relay: listening on :", options.port));
  Status served = server.serve();
  // Serving ended by an error, not a signal, so there is no signal work to wait for.
  if (!served) {
    watcher.reset();
    return served;
  }
  // Lets the close callback finish before the relay stops and the server it refers to is
  // destroyed.
  watcher->waitForFirstSignalWork();
  relay.stop();
  return served;
}

}  // namespace kelbo::relay
