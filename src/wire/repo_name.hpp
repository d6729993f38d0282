#pragma once

#include <string_view>

namespace kelbo::wire {

// True for "owner/name" where both parts are non-empty, made of ASCII letters, digits, '-',
// '_' and '.', and neither is "." or "..": such a name can go into a URL path unescaped.
bool isPlainRepoName(std::string_view repo);

}  // namespace kelbo::wire
