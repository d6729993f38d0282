#pragma once

#include <string>

#include "base/result.hpp"
#include "wire/messages.hpp"

namespace kelbo::agent {

// One registration at the relay for a wakeup URL that something else serves. The filter
// (issue or branch) is checked first, then the URL, then the relay is called; on success the
// result line goes to standard output.
Status registerOnce(const std::string& relay_url, const wire::agentRegistration& registration);
Status deregisterOnce(const std::string& relay_url, const wire::agentRegistration& registration);

}  // namespace kelbo::agent
