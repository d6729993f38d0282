/*
 * Runs a single register or deregister call against the relay. Both public functions pass a
 * constant OneShot to runOnce, which checks the registration, calls the chosen RelayClient method
 * and prints the result line.
 */
#include "agent/one_shot_registration.hpp"

#include <string_view>

#include "peers/relay_client.hpp"
#include "platform/console.hpp"

namespace kelbo::agent {
namespace {

// What tells the two commands apart: the verb in their texts and the relay call.
struct OneShot {
  std::string_view command;  // "register" or "deregister"
  std::string_view failed_step;
  std::string_view done_word;
  // A pointer to member, so both relay methods must share this signature.
  Status (peers::RelayClient::*call)(std::string_view, const wire::agentRegistration&) const;
};

Status runOnce(const OneShot& one_shot, const std::string& relay_url,
               const wire::agentRegistration& registration) {
  // Issue 0 means not given. One filter is enough: Issue 0 with Branch "main" passes, Issue 0 with
  // an empty Branch does not.
  if (registration.Issue == 0 && registration.Branch.empty()) {
    return Error("one of --issue or --branch is required");
  }
  if (registration.URL.empty()) {
    return Error("--url is required for " + std::string(one_shot.command));
  }
  if (Status called = (peers::RelayClient().*one_shot.call)(relay_url, registration); !called) {
    return wrapError(one_shot.failed_step, called.error());
  }
  // Reached only after the relay call succeeded; prints, for example, "registered: relay=R
  // repo=o/n url=U".
  platform::writeStdout(std::string(one_shot.done_word) + ": relay=" + relay_url +
                        " repo=" + registration.Repo + " url=" + registration.URL + "\n");
  return success();
}

}  // namespace

Status registerOnce(const std::string& relay_url, const wire::agentRegistration& registration) {
  static constexpr OneShot kRegister{"register", "registering", "registered",
                                     &peers::RelayClient::relayRegister};
  return runOnce(kRegister, relay_url, registration);
}

Status deregisterOnce(const std::string& relay_url, const wire::agentRegistration& registration) {
  static constexpr OneShot kDeregister{"deregister", "deregistering", "deregistered",
                                       &peers::RelayClient::relayDeregister};
  return runOnce(kDeregister, relay_url, registration);
}

}  // namespace kelbo::agent
