/*
 * Tests the bearer-secret check on single requests, the wrapper that applies it to a route table,
 * and the generator of hard-to-guess paths. Requests are built in memory and handlers are called
 * directly, so no server runs.
 */
#include "peers/shared_secret.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace kelbo::peers {
namespace {

net::ServerRequest withHeader(std::string name, std::string value) {
  return net::ServerRequest{"GET", "/slots", {{std::move(name), std::move(value)}}, "", ""};
}

TEST(SharedSecret, OnlyTheExactBearerValuePasses) {
  // The header name matches in either case, but the value must match exactly. The rejected values
  // below include one character too few, one too many, a lowercase scheme and a trailing blank.
  EXPECT_TRUE(carriesSecret(withHeader("Authorization", "Bearer abc"), "abc"));
  EXPECT_TRUE(carriesSecret(withHeader("authorization", "Bearer abc"), "abc"));
  for (const char* value :
       {"Bearer ab", "Bearer abcd", "Bearer ", "abc", "bearer abc", "Bearer abc ", "Token abc"}) {
    EXPECT_FALSE(carriesSecret(withHeader("Authorization", value), "abc")) << value;
  }
  EXPECT_FALSE(carriesSecret(withHeader("X-Authorization", "Bearer abc"), "abc"));
}

TEST(SharedSecret, GuardLeavesOpenPathsAndNoSecretAlone) {
  auto ok = [](const net::ServerRequest&) { return net::ServerResponse{}; };
  const std::vector<net::Route> routes{{"/slots", ok}, {"/healthz", ok}};
  const net::ServerRequest bare{"GET", "/", {}, "", ""};

  // Without a secret the routes answer as before. The results are indexed by position, so the
  // wrapper must keep the route order.
  const auto open = requireSecret(routes, std::nullopt, {});
  EXPECT_EQ(open[0].handler(bare).status, 200);

  const auto guarded = requireSecret(routes, std::string("abc"), {"/healthz"});
  EXPECT_EQ(guarded[0].handler(bare).status, 401);
  EXPECT_EQ(guarded[0].handler(bare).body, "unauthorized\n");
  EXPECT_EQ(guarded[0].handler(withHeader("Authorization", "Bearer abc")).status, 200);
  // The request's own path is "/", so the exemption must follow the route's path, "/healthz".
  EXPECT_EQ(guarded[1].handler(bare).status, 200);
}

TEST(SharedSecret, CapabilityPathsAreFreshHex) {
  const Result<std::string> first = makeCapabilityPath();
  const Result<std::string> second = makeCapabilityPath();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, std::regex("/wakeup/[0-9a-f]{32}")));
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace kelbo::peers
