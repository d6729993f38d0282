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

// The (at most 20) newest runs whose ref is "refs/heads/<branch>", newest first. Asks the server
// for them; where its answer shows that it ignored the filter or the order (before Forgejo 15),
// reads every run of the repository and picks them out.
Result<std::vector<forgejo::workflowRun>> runsForBranch(const forgejo::forgejoClient& client,
                                                        std::string_view branch);

// The branch's runs, then those of the repository's 50 latest runs whose PrettyRef is exactly
// "#<pr>" and whose ID the list does not hold yet; right on servers of any order as above.
Result<std::vector<forgejo::workflowRun>> runsForPR(const forgejo::forgejoClient& client,
                                                    std::int64_t pr, std::string_view branch);

// The run numbered `index`; fails with "run <index> not found" when the server returns no run
// or a run with another number.
Result<forgejo::workflowRun> runByIndex(const forgejo::forgejoClient& client, std::int64_t index);

// The same lookup where a run that does not exist (yet) is not an error but nullopt.
Result<std::optional<forgejo::workflowRun>> findRunByIndex(const forgejo::forgejoClient& client,
                                                           std::int64_t index);

// The tasks of run number `run`, in listing order (newest first). Reads at most 10 pages of
// (asking for) 50 and stops once total_count tasks were listed, at an empty page, or once a
// page ends more than 100 runs below. Finding none is not an error.
Result<std::vector<forgejo::ciTask>> tasksForRun(const forgejo::forgejoClient& client,
                                                 std::int64_t run);

// The run's tasks from the server's list of its jobs (Forgejo 16 and later), one per job (its
// latest attempt's), newest first, in one call whatever the run's age; nullopt when the server
// has no such list.
Result<std::optional<std::vector<forgejo::ciTask>>> tasksFromJobs(
    const forgejo::forgejoClient& client, const forgejo::workflowRun& run);

// tasksFromJobs where the server lists jobs, else tasksForRun. jobs_listed carries what was
// learnt of the server from one call to the next (unset: not known yet).
Result<std::vector<forgejo::ciTask>> tasksOfRun(const forgejo::forgejoClient& client,
                                                const forgejo::workflowRun& run,
                                                std::optional<bool>& jobs_listed);

// The job that ran task task_id as its latest attempt, for the job-log endpoint: the task is
// searched as tasksForRun searches, then found in its run's jobs. Fails with "task N not found",
// needsForgejo16 where the server lists no jobs, or when the task is an earlier attempt.
Result<std::int64_t> jobOfTask(const forgejo::forgejoClient& client, std::int64_t task_id);

// The error of a call the server does not serve: it names the least version that does.
Error needsForgejo16(const std::string& what);

// The head branch of a pull request; empty when the reply names none.
Result<std::string> prBranch(const forgejo::forgejoClient& client, std::int64_t pr);

}  // namespace kelbo::ci
