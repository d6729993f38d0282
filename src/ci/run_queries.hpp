#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/forgejo_records.hpp"

// Run and task lookups of `ci logs`, each a bounded number of GETs; failures of the client
// come back unchanged.
namespace kelbo::ci {

// The (at most 20) runs whose ref is "refs/heads/<branch>", in the server's order.
Result<std::vector<forgejo::workflowRun>> runsForBranch(const forgejo::forgejoClient& client,
                                                        std::string_view branch);

// The branch's runs, then those of the repository's 50 latest runs whose PrettyRef is exactly
// "#<pr>" and whose ID the list does not hold yet.
Result<std::vector<forgejo::workflowRun>> runsForPR(const forgejo::forgejoClient& client,
                                                    std::int64_t pr, std::string_view branch);

// The run numbered `index`; fails with "run <index> not found" when the server returns no run
// or a run with another number.
Result<forgejo::workflowRun> runByIndex(const forgejo::forgejoClient& client, std::int64_t index);

// The same lookup where a run that does not exist (yet) is not an error but nullopt.
Result<std::optional<forgejo::workflowRun>> findRunByIndex(const forgejo::forgejoClient& client,
                                                           std::int64_t index);

// The tasks of run number `run`, in listing order (newest first). Reads at most 10 pages of
// 50 and stops at an empty or short page, or once a page ends more than 100 runs below.
// Finding none is not an error.
Result<std::vector<forgejo::ciTask>> tasksForRun(const forgejo::forgejoClient& client,
                                                 std::int64_t run);

// The head branch of a pull request; empty when the reply names none.
Result<std::string> prBranch(const forgejo::forgejoClient& client, std::int64_t pr);

}  // namespace kelbo::ci
