/*
 * Binds the shared registration flags to variables the caller owns, so each command can keep them
 * in its own struct.
 */
#include "agent/commands/registration_flags.hpp"

#include "base/deployment.hpp"

namespace kelbo::agent {

void addRegistrationFlags(cli::Command& command, std::string& relay,
                          wire::agentRegistration& registration, bool& all) {
  command.addStringFlag("relay", &relay, deployment::kDefaultRelayUrl, "Relay base URL");
  command.addStringFlag("repo", &registration.Repo, deployment::kDefaultRepo,
                        "repo in owner/name form");
  // 0 stands for no issue; the one-shot calls refuse a registration with Issue 0 and an empty
  // Branch.
  command.addIntFlag("issue", &registration.Issue, 0,
                     "issue or PR number to watch (mutually exclusive with --branch/--all)");
  command.addStringFlag("branch", &registration.Branch, "",
                        "branch to watch for CI events (mutually exclusive with --issue/--all)");
  command.addBoolFlag("all", &all,
                      "wildcard: receive all repo events regardless of branch or issue");
  // Left empty, the URL makes registerOnce and deregisterOnce fail, so their commands need it
  // spelled out.
  command.addStringFlag("url", &registration.URL, "",
                        "wakeup URL the relay should POST to (default: auto-detected LAN IP)");
}

}  // namespace kelbo::agent
