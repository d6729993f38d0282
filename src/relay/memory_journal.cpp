/*
 * Supplies the journal that keeps nothing, whose writes all succeed and whose load is empty, and
 * the rule that matches events to registrations.
 */
#include "relay/relay_state.hpp"

namespace kelbo::relay {
namespace {

// The relay without a state file: everything lives in the relay's memory only.
class MemoryJournal final : public RelayJournal {
 public:
  Result<SavedRelayState> load() override { return SavedRelayState{}; }
  Status addRegistration(const wire::agentRegistration&) override { return success(); }
  Status removeRegistration(const wire::agentRegistration&) override { return success(); }
  Status acceptDelivery(std::string_view, const std::vector<OutboxEntry>&) override {
    return success();
  }
  Status removeEntry(std::int64_t) override { return success(); }
  Status dropURL(std::string_view) override { return success(); }
};

}  // namespace

bool registrationWants(const wire::agentRegistration& registration,
                       const wire::wakeupEvent& event) {
  if (registration.Repo != event.Repo) return false;
  const bool by_issue = registration.Issue != 0;
  const bool by_branch = !registration.Branch.empty();
  // Neither issue nor branch set means the whole repository. With both set, one match is enough:
  // issue 7 and branch "fix" take an event for issue 7 on any branch. The flags keep an unset
  // issue from matching events whose number is 0.
  if (!by_issue && !by_branch) return true;
  return (by_issue && registration.Issue == event.Issue) ||
         (by_branch && registration.Branch == event.Branch);
}

std::unique_ptr<RelayJournal> makeMemoryJournal() { return std::make_unique<MemoryJournal>(); }

}  // namespace kelbo::relay
