#include "dispatcher/run_dispatcher.hpp"

#include <gtest/gtest.h>

namespace kelbo::dispatcher {
namespace {

TEST(ForgejoHostOf, StripsOneLeadingSchemeOfEachKindAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://forgejo.example", "forgejo.example"},
      {"http://127.0.0.1:3000", "127.0.0.1:3000"},
      {"https://git.example/sub/path", "git.example/sub/path"},
      {"https://http://odd", "odd"},
      {"HTTPS://upper", "HTTPS://upper"},
      {"forgejo.example", "forgejo.example"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(forgejoHostOf(url), host) << url;
}

}  // namespace
}  // namespace kelbo::dispatcher
