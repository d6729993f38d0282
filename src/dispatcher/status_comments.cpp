/*
 * Shows each request's progress in a comment on its issue. The event methods, from queued to
 * timedOut, go through update, which changes a record under the lock and saves it at once but
 * posts nothing. flush has to be called repeatedly: it renders the records, picks those whose text
 * differs from the posted one, and has write do the calls without the lock and settle book each
 * result. Requests are numbered, and a second map leads from an issue to its latest request, so an
 * ended request can still get its last text after the next one has begun.
 */
#include "dispatcher/status_comments.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"
#include "dispatcher/status_page.hpp"

namespace kelbo::dispatcher {
namespace {

// "2026-12-18 12:40 UTC": a comment is read later, so it names the time rather than an age.
std::string utcMinute(TimePoint when) {
  // Splits the time into a day and the time within it; minute 760 of a day prints as 12:40.
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  const auto minutes = std::chrono::floor<std::chrono::minutes>(when - day).count();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld UTC", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return text;
}

bool hasEnded(const StatusCommentRecord& request) {
  const std::string& stage = request.stage;
  return stage == status_stage::kFinished || stage == status_stage::kStopped ||
         stage == status_stage::kTimedOut;
}

// An empty stage marks an entry that update has just made and not yet filled. A lost request
// counts as under way, since it is waiting for a slot again.
bool isUnderWay(const StatusCommentRecord& request) {
  return !request.stage.empty() && !hasEnded(request);
}

std::string spanBetween(const std::optional<TimePoint>& from, const std::optional<TimePoint>& to) {
  if (!from || !to) return "";
  return formatSpan(std::chrono::floor<std::chrono::seconds>(*to - *from));
}

// Where a waiting request stands: "position 2 of 3 in the queue, 2 of 2 slots busy".
std::string queuePlace(const StatusCommentRecord& request, const QueueView& queue) {
  const auto found = std::ranges::find(
      queue.queued, std::pair<std::string, std::int64_t>{request.repo, request.issue});
  const std::string slots = concat(queue.busySlots, " of ", queue.slots, " slots busy");
  // The queue view is taken before the records are read, so a waiting request can be missing from
  // it; then only the slots are told.
  if (found == queue.queued.end()) return "waiting for a free slot, " + slots;
  return concat("position ", found - queue.queued.begin() + 1, " of ", queue.queued.size(),
                " in the queue, ", slots);
}

std::string headline(const StatusCommentRecord& request, const QueueView& queue) {
  const std::string& stage = request.stage;
  const std::string slot = "**" + request.slot + "**";
  if (stage == status_stage::kQueued) return "**Queued** — " + queuePlace(request, queue) + ".";
  if (stage == status_stage::kWorking) {
    return concat("**Working** — ", slot, " since ", request.since ? utcMinute(*request.since) : "",
                  ".");
  }
  if (stage == status_stage::kFinished) {
    return concat("**Finished** — ", slot, " took ", spanBetween(request.since, request.ended),
                  ".");
  }
  if (stage == status_stage::kStopped) {
    // stopped clears the slot of a request that was not being worked on, so an empty slot means it
    // was still waiting.
    if (request.slot.empty()) return concat("**Stopped** by ", request.endedBy, " while queued.");
    return concat("**Stopped** by ", request.endedBy, " — ", slot, " worked ",
                  spanBetween(request.since, request.ended), ".");
  }
  if (stage == status_stage::kLost) {
    return concat("**Requeued** — ", slot, " stopped answering; ", queuePlace(request, queue), ".");
  }
  // Reached by a timed-out request, and by a stage that no branch above has matched.
  return concat("**Timed out** — ", slot, " worked ", spanBetween(request.since, request.ended),
                " without reporting done.");
}

// Keeps a line of outside text on one line of the comment.
std::string oneLine(std::string_view text) {
  // Trimmed first, so breaks at the ends vanish instead of becoming spaces. The store joins lines
  // with line breaks, so a break left inside would split the line in two on the next load.
  std::string line(trimSpace(text));
  std::ranges::replace(line, '\n', ' ');
  std::ranges::replace(line, '\r', ' ');
  return line;
}

}  // namespace

// The text depends on the arguments alone and holds no age or current time. flush and settle rely
// on that when they compare it with a written text to see whether anything is left to do.
std::string renderStatusComment(const StatusCommentRecord& request, const QueueView& queue) {
  std::string text = headline(request, queue) + "\n\n";
  text += concat("Request by @", request.user, ": ", oneLine(request.intent), "\n");
  if (!request.lines.empty()) {
    text += "\n";
    for (const std::string& line : request.lines) text += "- " + line + "\n";
  }
  if (!request.summary.empty()) {
    text += "\nSummary from the agent:\n\n";
    std::string_view rest = trimSpace(request.summary);
    // Quotes the summary line by line. An empty line gets a bare quote mark, because in Markdown a
    // blank line would end the quote.
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      text += line.empty() ? ">\n" : concat("> ", line, "\n");
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return text;
}

StatusComments::StatusComments(Services services, std::chrono::milliseconds edit_interval)
    : services_(std::move(services)), editInterval_(edit_interval) {}

// A quarter of the edit interval, kept between 50 ms and 1 s: 2 s gives 500 ms, 10 s gives 1 s and
// 100 ms gives 50 ms. flush itself holds back comments written too recently, so the shorter period
// adds no edits.
std::chrono::milliseconds StatusComments::flushEvery() const {
  return std::clamp(editInterval_ / 4, std::chrono::milliseconds(50),
                    std::chrono::milliseconds(1000));
}

// A failed save is logged and goes no further: the record in memory stands, and its comment is
// still written.
void StatusComments::commit(const StateChanges& changes) {
  if (const Status stored = services_.store->commit(changes); !stored) {
    services_.log(logEvent(LogLevel::kError, "dispatcher: saving status comment failed: ",
                           field("error", stored.error().message())));
  }
}

void StatusComments::saveRecord(const StatusCommentRecord& record) {
  StateChanges changes;
  changes.statusComments.push_back(record);
  commit(changes);
}

// Call with the lock held, and do not keep the pointer past it. A number in current has to exist
// in entries, or at throws.
StatusComments::Entry* StatusComments::Requests::currentOf(const IssueKey& issue) {
  const auto found = current.find(issue);
  return found == current.end() ? nullptr : &entries.at(found->second);
}

// The stored row belongs to the issue's current request. If request 4 has ended and 5 has begun on
// the same issue, forgetting 4 erases only its entry, and 5 keeps its row.
void StatusComments::forget(Requests& requests, std::uint64_t request) {
  const StatusCommentRecord& record = requests.entries.at(request).record;
  const IssueKey issue{record.repo, record.issue};
  const auto current = requests.current.find(issue);
  if (current != requests.current.end() && current->second == request) {
    StateChanges changes;
    changes.droppedStatusComments.push_back(issue);
    commit(changes);
    requests.current.erase(current);
  }
  requests.entries.erase(request);
}

// Saves before the lock is released, so the saves keep the order of the changes. kUnderWay needs a
// request that has not ended and otherwise returns false; kStarting carries on with such a request
// or begins a new one.
bool StatusComments::update(const std::string& repo, std::int64_t issue, Target target,
                            const std::function<void(StatusCommentRecord&)>& change) {
  auto requests = requests_.lock();
  Entry* entry = requests->currentOf({repo, issue});
  if (target == Target::kUnderWay && (entry == nullptr || !isUnderWay(entry->record))) return false;
  if (entry == nullptr || (target == Target::kStarting && hasEnded(entry->record))) {
    // A new number leaves the ended entry in place for its last text. The new record has no
    // comment id yet, so flush will create a comment for it.
    const std::uint64_t request = requests->next++;
    entry = &requests->entries[request];
    requests->current[{repo, issue}] = request;
  }
  entry->record.repo = repo;
  entry->record.issue = issue;
  change(entry->record);
  saveRecord(entry->record);
  return true;
}

void StatusComments::queued(const std::string& repo, std::int64_t issue, const std::string& user,
                            const std::string& intent) {
  update(repo, issue, Target::kStarting, [&](StatusCommentRecord& request) {
    // A filled stage means the request was already under way: a changed intent is noted as a line,
    // and whoever asked first stays its user.
    if (!request.stage.empty() && request.intent != intent)
      request.lines.push_back(concat("Intent updated by @", user, ": ", oneLine(intent)));
    if (request.stage.empty()) request.user = user;
    request.stage = status_stage::kQueued;
    request.intent = intent;
  });
}

void StatusComments::working(const std::string& repo, std::int64_t issue, const std::string& user,
                             const std::string& intent, const std::string& slot) {
  const TimePoint now = services_.now();
  update(repo, issue, Target::kStarting, [&](StatusCommentRecord& request) {
    if (request.stage.empty()) request.user = user;
    request.stage = status_stage::kWorking;
    request.intent = intent;
    request.slot = slot;
    // Set anew each time a slot takes the request, so after a loss the span counts from the latest
    // slot.
    request.since = now;
  });
}

bool StatusComments::addLine(const std::string& repo, std::int64_t issue, const std::string& line) {
  // Cuts the time of day out of utcMinute's text: in "2026-12-18 12:40 UTC" the five characters
  // from index 11 are 12:40.
  const std::string at = utcMinute(services_.now()).substr(11, 5);
  return update(repo, issue, Target::kUnderWay, [&](StatusCommentRecord& request) {
    request.lines.push_back(concat(at, " ", oneLine(line)));
  });
}

// Changes nothing unless a request is under way, so a late report cannot overwrite how a request
// ended.
void StatusComments::finished(const std::string& repo, std::int64_t issue,
                              const std::string& summary) {
  const TimePoint now = services_.now();
  update(repo, issue, Target::kUnderWay, [&](StatusCommentRecord& request) {
    request.stage = status_stage::kFinished;
    request.ended = now;
    request.summary = summary;
  });
}

bool StatusComments::stopped(const std::string& repo, std::int64_t issue, const std::string& by) {
  const TimePoint now = services_.now();
  return update(repo, issue, Target::kUnderWay, [&](StatusCommentRecord& request) {
    // Has to look at the stage before it is overwritten. A lost request still names its old slot,
    // and headline would otherwise say that the slot worked until the stop.
    if (request.stage != status_stage::kWorking) request.slot.clear();
    request.stage = status_stage::kStopped;
    request.ended = now;
    request.endedBy = by;
  });
}

// The request stays under way, so a later call of working gives it a new slot in the same comment.
void StatusComments::lost(const std::string& repo, std::int64_t issue, const std::string& slot) {
  update(repo, issue, Target::kUnderWay, [&](StatusCommentRecord& request) {
    request.stage = status_stage::kLost;
    request.slot = slot;
  });
}

void StatusComments::timedOut(const std::string& repo, std::int64_t issue,
                              const std::string& slot) {
  const TimePoint now = services_.now();
  update(repo, issue, Target::kUnderWay, [&](StatusCommentRecord& request) {
    request.stage = status_stage::kTimedOut;
    request.slot = slot;
    request.ended = now;
  });
}

// 0 stands for an unknown or forgotten request as well as for one whose comment is not written
// yet.
std::int64_t StatusComments::commentOf(const std::string& repo, std::int64_t issue) {
  auto requests = requests_.lock();
  const Entry* entry = requests->currentOf({repo, issue});
  return entry == nullptr ? 0 : entry->record.commentID;
}

// The posted text comes back with each record, so the first flush writes only what has changed
// since.
void StatusComments::restore(const std::vector<StatusCommentRecord>& saved) {
  auto requests = requests_.lock();
  for (const StatusCommentRecord& record : saved) {
    const std::uint64_t request = requests->next++;
    requests->entries[request].record = record;
    requests->current[{record.repo, record.issue}] = request;
  }
}

// Returns the id of the comment that now holds the text, or nothing on failure. Only an edit that
// finds the comment gone goes on to create one; after a failed edit the old comment may still be
// there, and a new one would stand beside it.
std::optional<std::int64_t> StatusComments::write(const Write& write) {
  const auto& [repo, issue] = write.issue;
  if (write.commentID != 0) {
    const Result<bool> edited = services_.commenter->editComment(repo, write.commentID, write.body);
    if (edited && *edited) return write.commentID;
    if (!edited) {
      if (services_.metrics != nullptr) services_.metrics->countCommentFailure();
      services_.log(logEvent(LogLevel::kWarn, "dispatcher: edit status comment failed: ",
                             field("error", edited.error().message()))
                        .with("repo", repo)
                        .with("issue", issue)
                        .with("comment_id", write.commentID));
      return std::nullopt;
    }
    services_.log(logEvent(LogLevel::kInfo, "dispatcher: status comment ",
                           field("comment_id", write.commentID), " was deleted; writing it anew")
                      .with("repo", repo)
                      .with("issue", issue));
  }
  const Result<std::int64_t> created = services_.commenter->createComment(repo, issue, write.body);
  if (created) return *created;
  if (services_.metrics != nullptr) services_.metrics->countCommentFailure();
  services_.log(logEvent(LogLevel::kWarn, "dispatcher: post status comment failed: ",
                         field("error", created.error().message()))
                    .with("repo", repo)
                    .with("issue", issue));
  return std::nullopt;
}

// Call with the lock held. The entry still exists, because flush passes over entries marked as
// writing and so does not forget them. After a failed write the posted text stays as it was, so a
// flush after the edit interval tries again.
void StatusComments::settle(Requests& requests, const Write& write,
                            std::optional<std::int64_t> written, const QueueView& queue) {
  Entry& entry = requests.entries.at(write.request);
  entry.writing = false;
  if (!written) return;
  StatusCommentRecord& record = entry.record;
  record.commentID = *written;
  record.postedBody = write.body;
  // A newer text may have come while this one was on its way.
  if (hasEnded(record) && renderStatusComment(record, queue) == write.body) {
    forget(requests, write.request);
  } else if (requests.currentOf(write.issue) == &entry) {
    // Rows are kept per issue, so an older request must not save here: it would overwrite the
    // newer one's row.
    saveRecord(record);
  }
}

// Holds the lock while it picks the texts and again for each result, but not during the calls, so
// events can change records meanwhile.
void StatusComments::flush() {
  const QueueView queue = services_.queue();
  std::vector<Write> writes;
  {
    auto requests = requests_.lock();
    const SteadyTime now = services_.steadyNow();
    std::vector<std::uint64_t> done;  // ended, with their last text out (after a restart)
    for (auto& [request, entry] : requests->entries) {
      if (entry.writing) continue;
      if (entry.lastWrite && now - *entry.lastWrite < editInterval_) continue;
      const StatusCommentRecord& record = entry.record;
      std::string body = renderStatusComment(record, queue);
      if (body == record.postedBody && record.commentID != 0) {
        if (hasEnded(record)) done.push_back(request);
        continue;
      }
      // Set under the same lock that picked the entry, so a second flush running meanwhile skips
      // it and does not post the text twice.
      entry.writing = true;
      entry.lastWrite = now;
      writes.push_back({request, {record.repo, record.issue}, record.commentID, std::move(body)});
    }
    // Kept apart from the loop above, because forget erases from the map which that loop walks.
    for (const std::uint64_t request : done) forget(*requests, request);
  }
  for (const Write& each : writes) {
    const std::optional<std::int64_t> written = write(each);
    // The object that lock returns lives until the end of this statement, so settle runs under the
    // lock.
    settle(*requests_.lock(), each, written, queue);
  }
}

}  // namespace kelbo::dispatcher
