#pragma once

#include <string>
#include <string_view>

namespace kelbo::net {

// Escapes text for a URL query component: ASCII letters, digits and - _ . ~ stay, a space
// becomes "+", every other byte "%XX" with upper-case hex ("refs/heads/a b" ->
// "refs%2Fheads%2Fa+b").
std::string queryEscape(std::string_view text);

}  // namespace kelbo::net
