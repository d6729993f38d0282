#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "dispatcher/run_dispatcher.hpp"
#include "dispatcher/state/state_store.hpp"

namespace kelbo::dispatcher {

// The store `dispatcher run` keeps its state in: the --state file with its history pruned to
// --history-days, or memory alone without --state.
Result<std::shared_ptr<StateStore>> openStateStore(const RunOptions& options);

}  // namespace kelbo::dispatcher
