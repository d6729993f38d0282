#pragma once

#include <cstdint>
#include <string>

#include "base/deployment.hpp"
#include "cli/command.hpp"

namespace kelbo::agent {

// The relay registration flags that wakeup, register and deregister each define on themselves.
struct RegistrationFlags {
  std::string relay;
  std::string repo;
  std::int64_t issue = 0;
  std::string branch;
  bool all = false;
  std::string url;
};

// Defines the six registration flags on `command`, writing into `flags`.
inline void addRegistrationFlags(cli::Command& command, RegistrationFlags& flags) {
  command.addStringFlag("relay", &flags.relay, deployment::kDefaultRelayUrl, "Relay base URL");
  command.addStringFlag("repo", &flags.repo, "olvenbrook/kelbo", "repo in owner/name form");
  command.addIntFlag("issue", &flags.issue, 0,
                     "issue or PR number to watch (mutually exclusive with --branch/--all)");
  command.addStringFlag("branch", &flags.branch, "",
                        "branch to watch for CI events (mutually exclusive with --issue/--all)");
  command.addBoolFlag("all", &flags.all,
                      "wildcard: receive all repo events regardless of branch or issue");
  command.addStringFlag("url", &flags.url, "",
                        "wakeup URL the relay should POST to (default: auto-detected LAN IP)");
}

}  // namespace kelbo::agent
