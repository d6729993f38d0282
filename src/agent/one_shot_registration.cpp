#include "agent/one_shot_registration.hpp"

#include <string_view>

#include "net/relay_registration.hpp"
#include "platform/console.hpp"

namespace kelbo::agent {
namespace {

// What tells the two commands apart: the verb in their texts and the relay call.
struct OneShot {
  std::string_view command;  // "register" or "deregister"
  std::string_view failed_step;
  std::string_view done_word;
  Status (*call)(std::string_view, const wire::agentRegistration&);
};

Status runOnce(const OneShot& one_shot, const std::string& relay_url,
               const wire::agentRegistration& registration) {
  if (registration.Issue == 0 && registration.Branch.empty()) {
    return Error("one of --issue or --branch is required");
  }
  if (registration.URL.empty()) {
    return Error("--url is required for " + std::string(one_shot.command));
  }
  if (Status called = one_shot.call(relay_url, registration); !called) {
    return wrapError(one_shot.failed_step, called.error());
  }
  platform::writeStdout(std::string(one_shot.done_word) + ": relay=" + relay_url +
                        " repo=" + registration.Repo + " url=" + registration.URL + "\n");
  return success();
}

}  // namespace

Status registerOnce(const std::string& relay_url, const wire::agentRegistration& registration) {
  static constexpr OneShot kRegister{"register", "registering", "registered", net::relayRegister};
  return runOnce(kRegister, relay_url, registration);
}

Status deregisterOnce(const std::string& relay_url, const wire::agentRegistration& registration) {
  static constexpr OneShot kDeregister{"deregister", "deregistering", "deregistered",
                                       net::relayDeregister};
  return runOnce(kDeregister, relay_url, registration);
}

}  // namespace kelbo::agent
