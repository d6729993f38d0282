/*
 * Decides whether a commenter may give commands, first by the allow list and then by the
 * permission on the repository. Look-ups that succeed are cached by lower-case login, and one
 * mutex guards both the cache and the record of refusals already answered.
 */
#include "dispatcher/command_policy.hpp"

#include <algorithm>

#include "base/quote.hpp"
#include "base/text.hpp"

namespace kelbo::dispatcher {
namespace {

// Unknown names rank 0, below each level that can be required. With "write" required, "read" (1)
// is refused while "write" (2) and "owner" (3) pass.
int permissionRank(std::string_view permission) {
  if (permission == "write") return 2;
  if (permission == "admin" || permission == "owner") return 3;
  if (permission == "read") return 1;
  return 0;
}

}  // namespace

Status checkRequiredPermission(std::string_view permission) {
  if (permission.empty() || permission == "write" || permission == "admin") return success();
  return Error("invalid --require-permission " + quote(permission) + ": expected write or admin");
}

CommandPolicy::CommandPolicy(std::string own_login, CommandRules rules, PermissionLookUp look_up,
                             Clock now)
    : own_login_(std::move(own_login)),
      rules_(std::move(rules)),
      look_up_(std::move(look_up)),
      now_(std::move(now)) {}

bool CommandPolicy::isOwnComment(std::string_view user) const {
  // An unknown own login matches nobody, not even an empty user name.
  return !own_login_.empty() && equalsIgnoringAsciiCase(user, own_login_);
}

std::optional<std::string> CommandPolicy::refusalFor(std::string_view user) {
  // Checked first, so an unlisted user costs no look-up. Being listed is not enough when a
  // permission is also required.
  if (!rules_.allowed_users.empty()) {
    const bool listed = std::ranges::any_of(rules_.allowed_users, [user](const std::string& login) {
      return equalsIgnoringAsciiCase(user, login);
    });
    if (!listed) return std::string("not in --allow-user");
  }
  if (rules_.required_permission.empty()) return std::nullopt;
  return permissionRefusal(std::string(user));
}

std::optional<std::string> CommandPolicy::permissionRefusal(const std::string& user) {
  const Result<std::string> permission = permissionOf(user);
  if (!permission) return "permission look-up failed: " + permission.error().message();
  if (permissionRank(*permission) >= permissionRank(rules_.required_permission)) {
    return std::nullopt;
  }
  return "permission " + quote(*permission) + ", needs " + rules_.required_permission;
}

Result<std::string> CommandPolicy::permissionOf(const std::string& user) {
  const std::string key = toLowerAscii(user);
  {
    const std::scoped_lock lock(mutex_);
    const auto cached = cache_.find(key);
    // The age must be strictly below the limit: an entry exactly five minutes old is fetched
    // again.
    if (cached != cache_.end() && now_() - cached->second.fetched < kPermissionCacheTime) {
      return cached->second.permission;
    }
  }
  // Not under the lock: a slow Forgejo must not hold up other commenters' checks.
  Result<std::string> fetched = look_up_(user);
  if (fetched) {
    const std::scoped_lock lock(mutex_);
    // Two threads that both miss may both look up the user; the later write stands.
    cache_[key] = CachedPermission{*fetched, now_()};
  }
  return fetched;
}

bool CommandPolicy::firstRefusalOn(std::string_view user, std::int64_t issue) {
  const std::scoped_lock lock(mutex_);
  // The insertion is itself the test: it fails if the pair is already there, so two threads cannot
  // both be told they are first.
  return answered_.emplace(toLowerAscii(user), issue).second;
}

}  // namespace kelbo::dispatcher
