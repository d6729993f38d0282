/*
 * Cuts a byte stream down to its last lines on the way to another sink. Bytes enter through
 * write() in pieces of whatever size, gather in the line being filled, and join the kept ones at
 * each line break. Nothing goes on to the next sink until finish(), so it must be called after the
 * last write; withTail does that around a fetch.
 */
#include "ci/tail_sink.hpp"

namespace kelbo::ci {

TailSink::TailSink(std::size_t lines, platform::OutputSink& next)
    : lines_(lines), next_(next), ring_(1) {}

void TailSink::completeLine() {
  if (count_ < lines_) {
    ++count_;
    // The ring grows only as lines arrive, up to lines_ + 1 slots: the kept lines plus the one
    // being filled. With lines_ = 2, "a\nb\nc\n" fills three slots; completing c moves first_ to
    // 1, and slot 0, holding a, is cleared for reuse.
    if (count_ == ring_.size()) ring_.emplace_back();
  } else {
    first_ = (first_ + 1) % ring_.size();  // the oldest line becomes the one to fill
  }
  current().clear();
}

Status TailSink::write(std::string_view bytes) {
  if (lines_ == 0) return success();
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      current().append(bytes);
      return success();
    }
    current().append(bytes.substr(0, end + 1));
    completeLine();
    bytes.remove_prefix(end + 1);
  }
  return success();
}

Status TailSink::finish() {
  if (lines_ == 0) return success();
  const bool partial = !current().empty();
  const std::size_t held = count_ + (partial ? 1 : 0);
  // An unfinished last line counts, so a full ring gives up its oldest line: for lines_ = 2,
  // "a\nb\nc" holds 3, skips 1 and writes "b\n" and "c".
  const std::size_t skip = held > lines_ ? held - lines_ : 0;
  for (std::size_t i = skip; i < held; ++i) {
    if (Status written = next_.write(ring_[(first_ + i) % ring_.size()]); !written) return written;
  }
  return success();
}

Status withTail(std::int64_t tail_lines, platform::OutputSink& out,
                const std::function<Status(platform::OutputSink&)>& fetch) {
  if (tail_lines <= 0) return fetch(out);
  TailSink tail(static_cast<std::size_t>(tail_lines), out);
  // The fetch result is held back until finish() has written the kept lines, which often show why
  // the fetch broke off.
  Status fetched = fetch(tail);
  Status shown = tail.finish();
  if (!fetched) return fetched;
  return shown;
}

Status streamTaskLog(platform::ProcessRunner& runner, const LogStorage& storage,
                     std::string_view repo, std::int64_t task_id, std::int64_t tail_lines,
                     platform::OutputSink& out) {
  return withTail(tail_lines, out, [&](platform::OutputSink& sink) {
    return fetchTaskLogs(runner, storage, repo, task_id, sink);
  });
}

}  // namespace kelbo::ci
