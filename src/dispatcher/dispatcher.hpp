#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "dispatcher/command_policy.hpp"
#include "dispatcher/forgejo_commenter.hpp"
#include "dispatcher/slot_state.hpp"
#include "dispatcher/slot_transport.hpp"
#include "dispatcher/task_starter.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {

inline constexpr const char* kDefaultIntent = "(no specific instructions)";

// What the dispatcher needs from the world; tests put fakes in every place.
struct DispatcherServices {
  std::shared_ptr<ForgejoCommenter> commenter;
  std::shared_ptr<SlotTransport> transport;
  std::shared_ptr<TaskStarter> drainTasks;
  std::function<TimePoint()> now;
  std::function<void(std::string_view)> log;
  std::shared_ptr<CommandPolicy> commands = nullptr;  // null: every comment counts, from anyone
};

struct SlotListing {
  std::vector<slotState> slots;  // ascending by name
  std::int64_t queueLength = 0;
};

// The slot table and the queue behind one lock, and the operations that place, hand out and
// stop work. The lock is held across slot calls only where new work is placed or stopped, and
// never while a comment is posted.
class Dispatcher {
 public:
  Dispatcher(std::string repo, std::string self_url, std::string relay_url,
             const std::vector<SlotConfig>& slots, DispatcherServices services);
  ~Dispatcher();  // waits for the drain tasks it started
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  [[nodiscard]] const std::string& repo() const { return repo_; }
  [[nodiscard]] const std::string& selfURL() const { return selfURL_; }
  [[nodiscard]] const std::string& relayURL() const { return relayURL_; }
  [[nodiscard]] ForgejoCommenter& commenter() const { return *services_.commenter; }
  [[nodiscard]] CommandPolicy* commandPolicy() const { return services_.commands.get(); }
  // One log line; messages are built with logText, so no outside value can forge a line.
  void log(std::string_view message) const { services_.log(message); }

  // Sends the request to the issue's busy slot, or to a free slot that proves itself, or
  // queues it; then acknowledges on the issue. `intent` is never empty.
  void dispatchIssue(const wire::wakeupEvent& event, const std::string& intent);
  // Hands the oldest queued request to one free slot, if both exist.
  void tryDrainQueue();
  // Stops and frees the issue's busy slot and drops the issue's queued request.
  void stopSlotForIssue(const std::string& repo, std::int64_t issue);
  // Marks the named slot free with no assignment; false when no slot has that name.
  bool releaseSlot(const std::string& name);
  // Runs tryDrainQueue on a background task; does not wait for it.
  void startDrainTask();

  [[nodiscard]] SlotListing listSlots();
  [[nodiscard]] std::vector<queuedWork> listQueue();
  [[nodiscard]] std::vector<SlotConfig> slotConfigs();

  Status postToSlot(const SlotConfig& slot, std::string_view message) const;
  Status verifySlotIdentity(const SlotConfig& slot) const;

 private:
  using LockedState = Guarded<DispatcherState>::Locked;
  void waitForHandOuts(LockedState& state, const std::string& repo, std::int64_t issue);
  void comment(const std::string& repo, std::int64_t issue, const std::string& text,
               std::string_view failure_line) const;

  const std::string repo_;
  const std::string selfURL_;
  const std::string relayURL_;
  DispatcherServices services_;
  Guarded<DispatcherState> state_;
  std::condition_variable handOutFinished_;
};

// Builds the dispatcher with every slot free; a later config with an existing name replaces
// the earlier one.
std::unique_ptr<Dispatcher> NewDispatcher(std::string repo, std::string self_url,
                                          std::string relay_url,
                                          const std::vector<SlotConfig>& slots,
                                          DispatcherServices services);

}  // namespace kelbo::dispatcher
