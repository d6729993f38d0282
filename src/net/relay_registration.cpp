/*
 * Adds and removes agent registrations at a relay over HTTP. The public calls all end in
 * sendRegistration, which encodes the registration as JSON, sends it once and reduces the reply to
 * a Status. Overloads without a client argument pass in the shared one from defaultHttpClient.
 * relayRegister and relayDeregister differ only in the HTTP method, while relayCall leaves method
 * and URL to its caller.
 */
#include "net/relay_registration.hpp"

#include <string>

namespace kelbo::net {
namespace {

std::string registerURL(std::string_view relayBaseURL) {
  return std::string(relayBaseURL) + "/register";
}

Status sendRegistration(HttpClient& client, std::string_view method, std::string_view url,
                        const wire::agentRegistration& registration) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = wire::encodeAgentRegistration(registration);

  // A transport failure is handed on without added text, so only an answer from the relay produces
  // the "relay returned" wording.
  auto response = client.send(request);
  if (!response) return std::move(response).error();
  // Redirect statuses count as refusals: 204 succeeds, 302 fails with its body in the message.
  if (response->status < 300) return success();
  return Error("relay returned HTTP " + std::to_string(response->status) + ": " + response->body);
}

}  // namespace

HttpClient& defaultHttpClient() {
  static const std::shared_ptr<HttpClient> client = makeHttpClient(kGenerousTimeout);
  return *client;
}

Status relayCall(HttpClient& client, std::string_view method, std::string_view url,
                 std::string_view repo, std::int64_t issue, std::string_view branch,
                 std::string_view wakeupURL) {
  // Unlike relayRegister, this takes the complete register URL: nothing appends "/register" to it.
  wire::agentRegistration registration;
  registration.Repo = std::string(repo);
  registration.Issue = issue;
  registration.Branch = std::string(branch);
  registration.URL = std::string(wakeupURL);
  return sendRegistration(client, method, url, registration);
}

Status relayCall(std::string_view method, std::string_view url, std::string_view repo,
                 std::int64_t issue, std::string_view branch, std::string_view wakeupURL) {
  return relayCall(defaultHttpClient(), method, url, repo, issue, branch, wakeupURL);
}

Status relayRegister(HttpClient& client, std::string_view relayBaseURL,
                     const wire::agentRegistration& registration) {
  return sendRegistration(client, "POST", registerURL(relayBaseURL), registration);
}

Status relayDeregister(HttpClient& client, std::string_view relayBaseURL,
                       const wire::agentRegistration& registration) {
  return sendRegistration(client, "DELETE", registerURL(relayBaseURL), registration);
}

Status relayRegister(std::string_view relayBaseURL, const wire::agentRegistration& registration) {
  return relayRegister(defaultHttpClient(), relayBaseURL, registration);
}

Status relayDeregister(std::string_view relayBaseURL, const wire::agentRegistration& registration) {
  return relayDeregister(defaultHttpClient(), relayBaseURL, registration);
}

}  // namespace kelbo::net
