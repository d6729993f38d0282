/*
 * Turns HTTP requests into calls on the relay and its results into replies. A webhook passes
 * through payload extraction, signature check, translation and acceptance, and each step can end
 * it with its own status and counted outcome. Registration requests are decoded and checked before
 * the relay changes anything, while the read-only routes build their reply afresh per request. The
 * handlers hold references to the relay and the metrics, so both must outlive the routes.
 */
#include "relay/relay_routes.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "peers/shared_secret.hpp"
#include "relay/form_payload.hpp"
#include "relay/webhook_signature.hpp"

namespace kelbo::relay {
namespace {

// 64 * 1024 = 65536 bytes, far below the webhook limit because a body here carries a single
// registration.
constexpr std::size_t kMaxRegistrationBody = 64U << 10U;

// Gives the first header of that name, or an empty view when there is none, so callers cannot tell
// a missing header from an empty one. The view points into the request and must not outlive it.
std::string_view headerValue(const net::ServerRequest& request, std::string_view name) {
  const auto header = std::ranges::find_if(request.headers, [&](const net::HttpHeader& h) {
    return equalsIgnoringAsciiCase(h.name, name);
  });
  return header == request.headers.end() ? std::string_view() : std::string_view(header->value);
}

// The media type of a Content-Type value, lower-cased, without its parameters.
std::string mediaType(std::string_view content_type) {
  // Without a semicolon find gives npos and substr keeps the whole value. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  return toLowerAscii(trimSpace(content_type.substr(0, content_type.find(';'))));
}

// A plain-text reply in the form of the error replies, for the outcomes that are no error.
net::ServerResponse plainText(int status, std::string_view message) {
  return net::plainTextError(status, message);
}

// The JSON text of a webhook, from either content type Forgejo sends.
Result<std::string> webhookPayload(const net::ServerRequest& request) {
  // A missing Content-Type gives an empty type, which ends in the unsupported error below.
  const std::string type = mediaType(headerValue(request, "Content-Type"));
  if (type == "application/json") return request.body;
  if (type == "application/x-www-form-urlencoded") {
    // The signature is checked against this decoded field, not against the raw form body.
    std::optional<std::string> payload = formField(request.body, "payload");
    if (!payload) return Error("form body without a payload field");
    return std::move(*payload);
  }
  return Error(concat("unsupported content type \"", type, "\""));
}

// Answers one webhook. Past the method check, each path counts exactly one outcome, either through
// refuse() or just before a 200 reply. Ignored and duplicate events also get 200, since the sender
// has nothing to correct or repeat.
class WebhookHandler {
 public:
  WebhookHandler(Relay& relay, RelayMetrics& metrics, std::optional<std::string> secret,
                 Relay::LogLine log)
      : relay_(relay), metrics_(metrics), secret_(std::move(secret)), log_(std::move(log)) {}

  net::ServerResponse operator()(const net::ServerRequest& request) const {
    // A wrong method is answered before anything is counted, so it does not show in the webhook
    // metrics.
    if (request.method != "POST") return net::plainTextError(405, "method not allowed");
    std::string_view event_type = headerValue(request, "X-Forgejo-Event-Type");
    // The more specific type header wins; the older-style one is only a fallback.
    if (event_type.empty()) event_type = headerValue(request, "X-Forgejo-Event");
    Result<std::string> payload = webhookPayload(request);
    if (!payload)
      return refuse(event_type, WebhookOutcome::kInvalid, 415, payload.error().message());
    // Forgejo signs the JSON text, also when it sends it inside a form.
    if (secret_) {
      // There are three answers: an error means the check itself could not run and gives 500,
      // false means a wrong signature and gives 401, and true goes on. Keeping the first two apart
      // stops a local failure from looking like a wrong secret.
      const Result<bool> signed_ok =
          signatureMatches(*secret_, *payload, headerValue(request, "X-Forgejo-Signature"));
      if (!signed_ok) {
        log_(concat("relay: checking a signature: ", signed_ok.error().message()));
        return refuse(event_type, WebhookOutcome::kFailed, 500, "cannot check signatures");
      }
      if (!*signed_ok) {
        return refuse(event_type, WebhookOutcome::kUnauthorized, 401, "invalid signature");
      }
    }
    // Tested after the signature, so an unsigned request learns only that its signature is
    // invalid. The empty type is counted as "other".
    if (event_type.empty()) {
      return refuse(event_type, WebhookOutcome::kInvalid, 400, "missing X-Forgejo-Event-Type");
    }
    // The outer Result tells whether the payload could be translated, the inner optional whether
    // it yields an event to relay. Hence the double dereference when it is passed on.
    const Result<std::optional<wire::wakeupEvent>> relayed = translateWebhook(event_type, *payload);
    if (!relayed) {
      return refuse(event_type, WebhookOutcome::kInvalid, 400, relayed.error().message());
    }
    if (!*relayed) {
      metrics_.countWebhook(event_type, WebhookOutcome::kIgnored);
      return plainText(200, "ignored");
    }
    // The delivery id is what duplicates are recognised by; it is empty when the header is
    // missing.
    const Result<Acceptance> accepted =
        relay_.accept(headerValue(request, "X-Forgejo-Delivery"), **relayed);
    if (!accepted) {
      log_(concat("relay: keeping an event: ", accepted.error().message()));
      return refuse(event_type, WebhookOutcome::kFailed, 500, "cannot keep the event");
    }
    if (accepted->duplicate) {
      metrics_.countWebhook(event_type, WebhookOutcome::kDuplicate);
      return plainText(200, "duplicate delivery");
    }
    // Counted as forwarded whatever the number of targets, so "queued for 0 registration(s)" is a
    // success too. The word is queued because delivery happens later and has its own counters.
    metrics_.countWebhook(event_type, WebhookOutcome::kForwarded);
    return plainText(200, concat("queued for ", static_cast<std::int64_t>(accepted->targets),
                                 " registration(s)"));
  }

 private:
  // Couples the count with the error reply so that a refusal cannot leave out either one.
  net::ServerResponse refuse(std::string_view event_type, WebhookOutcome outcome, int status,
                             std::string_view message) const {
    metrics_.countWebhook(event_type, outcome);
    return net::plainTextError(status, message);
  }

  Relay& relay_;
  RelayMetrics& metrics_;
  std::optional<std::string> secret_;
  Relay::LogLine log_;
};

// Checks what both POST and DELETE need: a decodable body, a repo and a URL. Issue and branch are
// not checked, since leaving them out is how a registration asks for a whole repository.
Result<wire::agentRegistration> registrationFrom(const net::ServerRequest& request) {
  Result<wire::agentRegistration> registration = wire::decodeAgentRegistration(request.body);
  if (!registration) return wrapError("invalid registration", registration.error());
  if (registration->Repo.empty()) return Error("invalid registration: repo is required");
  const std::string_view url = registration->URL;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return Error("invalid registration: url must be an http or https URL");
  }
  return registration;
}

// DELETE takes the same JSON body as POST, because a registration has no id of its own and is
// named by its fields.
net::ServerResponse handleRegister(Relay& relay, const Relay::LogLine& log,
                                   const net::ServerRequest& request) {
  if (request.method != "POST" && request.method != "DELETE") {
    return net::plainTextError(405, "method not allowed");
  }
  const Result<wire::agentRegistration> registration = registrationFrom(request);
  if (!registration) return net::plainTextError(400, registration.error().message());
  const wire::agentRegistration& wanted = *registration;
  const std::string what = concat(wanted.Repo, " issue=", wanted.Issue, " branch=", wanted.Branch);
  if (request.method == "POST") {
    // The error detail goes to the log and the client gets a general message. A failure here is
    // the relay's own, hence 500 and not 400.
    if (const Status added = relay.addRegistration(wanted); !added) {
      log(concat("relay: state file: adding a registration: ", added.error().message()));
      return net::plainTextError(500, "cannot keep the registration");
    }
    log(concat("relay: registered ", what));
    // The reply is encoded from the decoded registration, so the client sees what was understood,
    // not an echo of its bytes.
    net::ServerResponse reply = net::jsonReply(wire::encodeAgentRegistration(wanted) + "\n");
    reply.status = 201;
    return reply;
  }
  const Result<bool> removed = relay.removeRegistration(wanted);
  if (!removed) {
    log(concat("relay: state file: removing a registration: ", removed.error().message()));
    return net::plainTextError(500, "cannot remove the registration");
  }
  // Removing something that was not registered also gives 204, so a client can repeat a DELETE
  // without harm; only a real removal is logged.
  if (*removed) log(concat("relay: deregistered ", what));
  return net::ServerResponse{204, {}, ""};
}

std::string registrationList(const std::vector<wire::agentRegistration>& registrations) {
  std::string body = "[";
  for (const wire::agentRegistration& registration : registrations) {
    // A size above 1 means an element already follows the bracket, so a comma is due. No
    // registrations give "[]", two give "[a,b]".
    if (body.size() > 1) body += ',';
    body += wire::encodeAgentRegistration(registration);
  }
  return body + "]\n";
}

template <typename Reply>
net::Handler getOnly(Reply reply) {
  // The reply function runs once per request, not when the route is built, so lists and metrics
  // are current. It must be callable as const because the lambda is not mutable.
  return [reply = std::move(reply)](const net::ServerRequest& request) {
    if (request.method != "GET") return net::plainTextError(405, "method not allowed");
    return reply();
  };
}

}  // namespace

// The log function is copied into the handlers, whereas relay and metrics are captured by
// reference.
std::vector<net::Route> relayRoutes(Relay& relay, RelayMetrics& metrics,
                                    const RelayCredentials& credentials,
                                    const Relay::LogLine& log) {
  std::vector<net::Route> routes;
  routes.push_back({"/forgejo", WebhookHandler(relay, metrics, credentials.webhook_secret, log),
                    kMaxWebhookBody, net::OversizedBody::kReject});
  routes.push_back({"/register",
                    [&relay, log](const net::ServerRequest& request) {
                      return handleRegister(relay, log, request);
                    },
                    kMaxRegistrationBody, net::OversizedBody::kReject});
  routes.push_back({"/registrations", getOnly([&relay] {
                      return net::jsonReply(registrationList(relay.registrations()));
                    })});
  routes.push_back({"/healthz", getOnly([] { return net::jsonReply("{\"status\":\"ok\"}\n"); })});
  // The gauges are taken from the relay at each scrape and handed to the exposition together with
  // the running counters.
  routes.push_back({"/metrics", getOnly([&relay, &metrics] {
                      net::ServerResponse reply{
                          200,
                          {{"Content-Type", metrics::TextExposition::kContentType}},
                          metrics.exposition(relay.gauges())};
                      return reply;
                    })});
  // Webhooks carry their own proof (the signature); health and counters name no one.
  return peers::requireSecret(std::move(routes), credentials.token,
                              {"/forgejo", "/healthz", "/metrics"});
}

}  // namespace kelbo::relay
