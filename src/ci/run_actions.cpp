/*
 * Cancels a run or handles its artifacts. Both public functions get a client from clientFor and
 * then look up the run by its number, because the endpoints want the server's id. Answers showing
 * that an endpoint is absent become the message about the needed Forgejo release, while other
 * errors keep their own text. Listing and downloading share one request, since a download finds
 * the artifact's id by name in that list.
 */
#include "ci/run_actions.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include "base/text.hpp"
#include "ci/run_queries.hpp"
#include "ci/text_columns.hpp"
#include "forgejo/forgejo_client.hpp"
#include "forgejo/token_resolution.hpp"
#include "json/writer.hpp"
#include "platform/console.hpp"

namespace kelbo::ci {
namespace {

// Rejects a missing run number, zero by default, before the token is resolved.
Result<forgejo::forgejoClient> clientFor(const RunActionOptions& options) {
  if (options.run <= 0) return Error("--run is needed");
  KELBO_TRY_ASSIGN(std::string token, forgejo::resolveToken(options.host));
  return forgejo::newForgejoClient(options.host, options.repo, std::move(token));
}

std::string runPath(const forgejo::forgejoClient& client, const forgejo::workflowRun& run) {
  return "repos/" + client.repo + "/actions/runs/" + std::to_string(run.ID);
}

// An artifact name becomes a file name: nothing that could name another folder.
Status checkArtifactName(std::string_view name) {
  // Slashes of both kinds are refused because either can separate folders, and a NUL because it
  // would end the path early in system calls. So "../x" is refused, while "build.1" passes.
  const bool leaves = name.empty() || name == "." || name == ".." ||
                      name.find_first_of("/\\") != std::string_view::npos ||
                      name.find('\0') != std::string_view::npos;
  if (leaves) return Error("refusing artifact name \"" + std::string(name) + "\": not a file name");
  return success();
}

std::string formatArtifacts(const std::vector<forgejo::RunArtifact>& artifacts) {
  std::string table;
  // The size is generic because the heading passes text and the rows pass a number.
  auto line = [&table](std::string_view name, auto size, std::string_view expires) {
    appendPadded(table, name, 40);
    table += ' ';
    appendPadded(table, size, 12);
    table.append(" ").append(expires).append("\n");
  };
  line("NAME", std::string_view("SIZE"), "EXPIRES");
  table.append(70, '-').append("\n");
  for (const auto& artifact : artifacts) {
    line(artifact.Name, artifact.SizeInBytes, artifact.Expired ? "expired" : artifact.ExpiresAt);
  }
  return table;
}

std::string artifactsJson(const std::vector<forgejo::RunArtifact>& artifacts) {
  json::Writer out;
  out.beginArray();
  for (const auto& artifact : artifacts) {
    out.beginObject();
    out.key("id").integer(artifact.ID);
    out.key("name").string(artifact.Name);
    out.key("size").integer(artifact.SizeInBytes);
    out.key("expired").boolean(artifact.Expired);
    out.key("created").string(artifact.Created);
    out.key("expires").string(artifact.ExpiresAt);
    out.endObject();
  }
  return out.endArray().take() + "\n";
}

Status download(const forgejo::forgejoClient& client,
                const std::vector<forgejo::RunArtifact>& artifacts,
                const RunActionOptions& options) {
  // The name is checked before the search, so an unfit name is refused even when the run has an
  // artifact called that.
  KELBO_TRY(checkArtifactName(options.download));
  const auto found = std::find_if(artifacts.begin(), artifacts.end(), [&](const auto& artifact) {
    return artifact.Name == options.download;
  });
  if (found == artifacts.end()) {
    return Error(concat("run #", options.run, " has no artifact \"", options.download, "\""));
  }
  // The whole archive is held in memory before anything is written, so a failed request leaves no
  // file behind.
  KELBO_TRY_ASSIGN(
      const std::string zip,
      client.getBody(concat("repos/", client.repo, "/actions/artifacts/", found->ID, "/zip")));
  // Without an output folder the current one is used: the artifact "site" goes to "./site.zip". An
  // existing file of that name is overwritten.
  const std::string path = (options.output_dir.empty() ? std::string(".") : options.output_dir) +
                           "/" + options.download + ".zip";
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(zip.data(), static_cast<std::streamsize>(zip.size()));
  // Closing flushes the buffer, so the stream is tested afterwards; otherwise a disk that fills up
  // at the end would go unnoticed. The same test catches a file that could not be opened.
  file.close();
  if (!file) return Error("writing " + path + ": failed");
  platform::writeStdout(concat("Wrote ", path, " (", zip.size(), " bytes)\n"));
  return success();
}

}  // namespace

Status cancelRun(const RunActionOptions& options) {
  KELBO_TRY_ASSIGN(const forgejo::forgejoClient client, clientFor(options));
  auto run = runByIndex(client, options.run);
  if (!run) return wrapError("fetching run", run.error());
  if (Status cancelled = client.cancelRun(run->ID); !cancelled) {
    // The run was found just before, so a 404 is taken to mean that the server has no cancel
    // endpoint. The test relies on the error message starting with exactly this text.
    if (cancelled.error().message().starts_with("HTTP 404:")) {
      return needsForgejo16("cancelling run");
    }
    return wrapError("cancelling run", cancelled.error());
  }
  platform::writeStdout(concat("Cancelled run #", options.run, "\n"));
  return success();
}

Status runArtifacts(const RunActionOptions& options) {
  KELBO_TRY_ASSIGN(const forgejo::forgejoClient client, clientFor(options));
  auto run = runByIndex(client, options.run);
  if (!run) return wrapError("fetching run", run.error());
  std::vector<forgejo::RunArtifact> artifacts;
  auto served = client.getIfServed(runPath(client, *run) + "/artifacts", artifacts);
  if (!served) return wrapError("listing artifacts", served.error());
  // getIfServed reports an absent endpoint as false and not as an error, which keeps it apart from
  // a run without artifacts.
  if (!*served) return needsForgejo16("listing artifacts");
  // A download takes precedence over the JSON option, which concerns the listing alone.
  if (!options.download.empty()) return download(client, artifacts, options);
  if (options.json) {
    platform::writeStdout(artifactsJson(artifacts));
  } else if (artifacts.empty()) {
    platform::writeStdout(concat("no artifacts for run ", options.run, "\n"));
  } else {
    platform::writeStdout(formatArtifacts(artifacts));
  }
  return success();
}

}  // namespace kelbo::ci
