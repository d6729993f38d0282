#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace kelbo::dispatcher {

inline constexpr std::chrono::minutes kPermissionCacheTime{5};

// Who may direct agents: the allow list and the least permission on the repository, each
// unset when empty. Logins compare without regard to case.
struct CommandRules {
  std::vector<std::string> allowed_users;
  std::string required_permission;  // "", "write" or "admin"
};

// Checks a --require-permission value: only write and admin are accepted.
Status checkRequiredPermission(std::string_view permission);

// Decides whose /claude comments count. Safe to use from any thread.
class CommandPolicy {
 public:
  // `user`'s permission on the served repository as Forgejo names it.
  using PermissionLookUp = std::function<Result<std::string>(std::string_view user)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // own_login: the dispatcher's own account, whose comments are never commands ("" when unknown).
  CommandPolicy(std::string own_login, CommandRules rules, PermissionLookUp look_up,
                Clock now = std::chrono::steady_clock::now);

  [[nodiscard]] bool isOwnComment(std::string_view user) const;

  // nullopt when `user` may give commands, else why not. A successful permission look-up is
  // kept for kPermissionCacheTime; a failed one refuses and is not kept.
  [[nodiscard]] std::optional<std::string> refusalFor(std::string_view user);

  // True only the first time it is asked for this user and issue: each is answered once.
  [[nodiscard]] bool firstRefusalOn(std::string_view user, std::int64_t issue);

 private:
  struct CachedPermission {
    std::string permission;
    std::chrono::steady_clock::time_point fetched;
  };

  [[nodiscard]] std::optional<std::string> permissionRefusal(const std::string& user);
  Result<std::string> permissionOf(const std::string& user);

  const std::string own_login_;
  const CommandRules rules_;
  const PermissionLookUp look_up_;
  const Clock now_;
  std::mutex mutex_;
  std::map<std::string, CachedPermission> cache_;  // by lower-case login
  std::set<std::pair<std::string, std::int64_t>> answered_;
};

}  // namespace kelbo::dispatcher
