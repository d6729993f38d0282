/*
 * Carries out `agent done`: readSummary produces the text to send, and markSlotDone settles the
 * slot name, loads the shared secret and notifies the dispatcher. A failing step returns its error
 * at once, so the success line appears only after the dispatcher call succeeded.
 */
#include "agent/slot_completion.hpp"

#include <fstream>
#include <iostream>
#include <iterator>

#include "agent/slot_identity.hpp"
#include "peers/dispatcher_client.hpp"
#include "peers/shared_secret.hpp"
#include "platform/console.hpp"

namespace kelbo::agent {
namespace {

Result<std::string> slotName(const std::string& given) {
  // A given name is used as it stands; detection runs only when it is empty.
  if (!given.empty()) return given;
  auto detected = currentSlotInfo();
  if (!detected) {
    return wrapError("--slot not set and could not auto-detect from path", detected.error());
  }
  return detected->name;
}

// Reads at most one byte past the limit, so that standard input cannot fill memory.
Result<std::string> readBounded(std::istream& in) {
  std::string content(kMaxSummaryBytes + 1, '\0');
  // Input shorter than the buffer sets eofbit and failbit, which is normal here; only badbit is an
  // error. The resize to gcount then drops the zero padding: 10 bytes read leave a 10-byte string.
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return Error("read failed");
  content.resize(static_cast<std::size_t>(in.gcount()));
  return content;
}

}  // namespace

Result<std::string> readSummary(const std::string& text, const std::string& file) {
  // An empty string counts as not given, so --summary "" may go with a file.
  if (!text.empty() && !file.empty()) return Error("give --summary or --summary-file, not both");
  std::string summary = text;
  if (file == "-") {
    KELBO_TRY_ASSIGN(summary, readBounded(std::cin));
  } else if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error("reading --summary-file " + file + ": cannot open file");
    Result<std::string> read = readBounded(in);
    if (!read) return wrapError("reading --summary-file " + file, read.error());
    summary = std::move(read).value();
  }
  // Applies to --summary as well. For a file, the extra byte readBounded allows makes an oversized
  // one show up here instead of passing as cut-off text.
  if (summary.size() > kMaxSummaryBytes) {
    return Error("summary too long: at most 65536 bytes (64 KiB) are sent");
  }
  return summary;
}

Status markSlotDone(const std::string& slot, const std::string& dispatcher_url,
                    const std::string& summary) {
  // Name and secret are resolved before the client exists, so a failure in either sends nothing.
  KELBO_TRY_ASSIGN(const std::string name, slotName(slot));
  KELBO_TRY_ASSIGN(const std::optional<std::string> secret, peers::loadSharedSecret());
  const peers::DispatcherClient dispatcher(dispatcher_url, net::defaultHttpClient(),
                                           peers::secretHeaders(secret));
  if (Status notified = dispatcher.notifyDispatcherDone(name, summary); !notified) {
    return wrapError("notifying dispatcher", notified.error());
  }
  platform::writeStdout("slot " + name + " marked free\n");
  return success();
}

}  // namespace kelbo::agent
