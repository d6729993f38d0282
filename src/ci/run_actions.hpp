#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"

// What `ci cancel` and `ci artifacts` do with a run, through the endpoints Forgejo has since 16.
namespace kelbo::ci {

struct RunActionOptions {
  std::string host;
  std::string repo;
  std::int64_t run = 0;
  bool json = false;       // artifacts: the listing as a JSON array
  std::string download;    // artifacts: the name of the one to write to disk
  std::string output_dir;  // artifacts: where it goes
};

// Cancels the run numbered options.run and prints "Cancelled run #<number>".
Status cancelRun(const RunActionOptions& options);

// Lists the run's artifacts (NAME, SIZE, EXPIRES), or writes the one named by download to
// <output_dir>/<name>.zip, refusing a name that would leave that folder.
Status runArtifacts(const RunActionOptions& options);

}  // namespace kelbo::ci
