#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelbo::relay {

// Lower-case hex HMAC-SHA256 of `body` under `secret`, as Forgejo signs a webhook. libcrypto
// is loaded on first use, so commands that never check a signature never load it.
Result<std::string> webhookSignature(std::string_view secret, std::string_view body);

// Whether `signature` (the X-Forgejo-Signature header) signs `body` under `secret`; the
// comparison takes the same time wherever the first difference lies. A libcrypto that cannot
// be loaded is an error.
Result<bool> signatureMatches(std::string_view secret, std::string_view body,
                              std::string_view signature);

// Loads libcrypto now, so that a relay without it fails at start instead of at the first
// webhook.
Status loadWebhookCrypto();

}  // namespace kelbo::relay
