#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "wire/messages.hpp"

namespace kelbo::relay {

// Reads a webhook payload of the given event type (X-Forgejo-Event-Type):
// - a comment created on an issue or pull request becomes "issue_comment" with the issue's
//   number and title, the comment's author, body and id;
// - a pull request closed becomes "pull_request_closed" with status "merged" or "closed";
// - a finished Actions run becomes "action_run" with its branch (Forgejo's short ref) and status;
// - any other event keeps its type, with its repository and its number when it has one.
// nullopt for what is never forwarded (an edited or deleted comment, an event without a
// repository); an error for a payload that is not the JSON object its type promises.
Result<std::optional<wire::wakeupEvent>> translateWebhook(std::string_view event_type,
                                                          std::string_view payload);

}  // namespace kelbo::relay
