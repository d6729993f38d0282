/*
 * Builds the dispatcher's status page and answers requests for it. The handler draws a fresh
 * nonce, copies the dispatcher's state into a snapshot and hands both to the renderer, which
 * writes the slot, queue and history tables one after another and then fills the HTML template.
 * The tables share one output buffer, so each must take its rows before the next begins. Outside
 * text is escaped on its way into that buffer or just before it goes into the template, because
 * filling the template escapes nothing itself.
 */
#include "dispatcher/status_page.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/deployment.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "dispatcher/listings.hpp"
#include "dispatcher/status_page_assets.hpp"
#include "json/writer.hpp"
#include "platform/secure_random.hpp"
#include "wire/repo_name.hpp"

namespace kelbo::dispatcher {
namespace {

constexpr std::size_t kNonceBytes = 16;
constexpr std::string_view kNone = "\xE2\x80\x94";  // an em dash: nothing to show

// The Forgejo URL the page links below, without trailing slashes; "" when it is not http(s).
std::string issueLinkBase(std::string_view forgejo_url) {
  // The match is case-sensitive and covers only these two prefixes. With any other scheme the base
  // is empty and the page shows issue numbers without links.
  if (!forgejo_url.starts_with("https://") && !forgejo_url.starts_with("http://")) return "";
  while (forgejo_url.ends_with('/')) forgejo_url.remove_suffix(1);
  return std::string(forgejo_url);
}

std::string rfc3339(TimePoint when) { return json::formatTime(when); }

// "2026-12-17 10:24:39" in the dispatcher's local time.
std::string shownTime(TimePoint when) {
  // Relies on the text beginning like "2026-12-17T10:24:39": 19 characters, with the "T" at index
  // 10. The cut drops any fraction and the zone offset.
  std::string text = rfc3339(when).substr(0, 19);
  text[10] = ' ';
  return text;
}

// Rounds down to whole seconds, so 59.9 s counts as 59. A start slightly after the end gives a
// negative span, which formatSpan() shows as "0s".
std::string spanBetween(TimePoint from, TimePoint to) {
  return formatSpan(std::chrono::floor<std::chrono::seconds>(to - from));
}

// Collects HTML in one buffer. It keeps a reference to the snapshot, so the snapshot must outlive
// it; the link base is its own copy.
class Page {
 public:
  Page(const StatusSnapshot& snapshot, const StatusPageSettings& settings)
      : snapshot_(snapshot), link_base_(issueLinkBase(settings.forgejoURL)) {}

  // For everything that comes from outside, in element content and in quoted attributes alike.
  // Text passed to markup() instead reaches the browser as HTML.
  void text(std::string_view outside) { out_ += htmlEscaped(outside); }
  void markup(std::string_view own) { out_ += own; }

  void cell(std::string_view label, std::string_view content, std::string_view css_class = {}) {
    openCell(label, css_class);
    text(content);
    markup("</td>");
  }

  // Leaves the cell open: the caller adds the content and must write the closing tag itself.
  void openCell(std::string_view label, std::string_view css_class = {}) {
    markup("<td data-label=\"");
    text(label);
    if (!css_class.empty()) {
      markup("\" class=\"");
      text(css_class);
    }
    markup("\">");
  }

  // With a status comment, the link goes to that comment on the issue's page.
  void issueCell(std::string_view repo, std::int64_t issue, std::int64_t status_comment = 0) {
    // The cell is written even when there is no issue, so the row keeps its number of columns.
    openCell("Issue");
    if (issue > 0) {
      std::string url = issueURL(link_base_, repo, issue);
      // Added only to a URL that exists; otherwise the fragment alone would become a link within
      // the status page. Comment 57 on issue 12 gives "/issues/12#issuecomment-57" below the
      // repository.
      if (!url.empty() && status_comment > 0) url += concat("#issuecomment-", status_comment);
      if (!url.empty()) {
        markup("<a href=\"");
        text(url);
        markup("\">");
      }
      text(concat("#", issue));
      if (!url.empty()) markup("</a>");
    }
    markup("</td>");
  }

  void timeCell(std::string_view label, std::optional<TimePoint> when) {
    if (!when) return cell(label, kNone);
    openCell(label);
    markup("<time datetime=\"");
    text(rfc3339(*when));
    markup("\">");
    text(shownTime(*when));
    markup("</time></td>");
  }

  // A span up to now that the page's script keeps counting.
  void ageCell(std::string_view label, std::optional<TimePoint> since) {
    // Without a start there is no data-since attribute, so the cell holds a dash and no time to
    // count from.
    if (!since) return cell(label, kNone, "age");
    markup("<td data-label=\"");
    text(label);
    markup("\" class=\"age\" data-since=\"");
    text(rfc3339(*since));
    markup("\">");
    // Measured against the snapshot's time rather than the clock, so all ages in one rendering
    // refer to the same moment.
    text(spanBetween(*since, snapshot_.now));
    markup("</td>");
  }

  // `columns` must equal the number of cells in the table's ordinary rows, or the message does not
  // span the table's width.
  void emptyRow(int columns, std::string_view message) {
    markup(concat("<tr class=\"empty\"><td colspan=\"", columns, "\">"));
    text(message);
    markup("</td></tr>\n");
  }

  [[nodiscard]] const std::string& linkBase() const { return link_base_; }
  [[nodiscard]] const StatusSnapshot& snapshot() const { return snapshot_; }
  // Hands over the rows and leaves the buffer empty for the next table.
  std::string take() { return std::exchange(out_, {}); }

 private:
  const StatusSnapshot& snapshot_;
  const std::string link_base_;
  std::string out_;
};

// The badge's class: the status with spaces as hyphens, or "other" for one the page does not know.
std::string badgeClass(const std::string& status) {
  // The result goes into the class attribute unescaped, so it must stay one of a fixed set of
  // words. A space, as in "passed over", would split it into two classes.
  if (status == kStatusBusy || status == kStatusFree || status == "lost") return status;
  if (status == "passed over") return "passed-over";
  return "other";
}

void writeStatusBadge(Page& page, const std::string& status) {
  page.openCell("Status");
  page.markup(concat("<span class=\"status status-", badgeClass(status), "\">"));
  page.text(status);
  page.markup("</span></td>");
}

// A table's rows and the count shown above it, as the template takes them.
struct Table {
  std::string count;
  std::string rows;
};

Table slotTable(Page& page) {
  const std::vector<slotState>& slots = page.snapshot().slots.slots;
  // Counts by the stored Status, while the badge below shows what shownStatus() makes of the slot.
  const auto busy = std::ranges::count(slots, std::string(kStatusBusy), &slotState::Status);
  for (const slotState& slot : slots) {
    page.markup("<tr>");
    page.cell("Slot", slot.Config.Name, "name");
    writeStatusBadge(page, shownStatus(slot));
    page.issueCell(slot.AssignedRepo, slot.AssignedIssue, slot.StatusCommentID);
    page.cell("Repository", slot.AssignedRepo);
    page.timeCell("Since", slot.AssignedAt);
    page.ageCell("For", slot.AssignedAt);
    page.markup("</tr>\n");
  }
  return {
      concat(static_cast<std::int64_t>(busy), " busy of ", static_cast<std::int64_t>(slots.size())),
      page.take()};
}

Table queueTable(Page& page) {
  const StatusSnapshot& snapshot = page.snapshot();
  for (const queuedWork& work : snapshot.queue) {
    page.markup("<tr data-key=\"");
    // Names the row by repository and issue, in the form "owner/name#12".
    page.text(concat(work.Evt.Repo, "#", work.Evt.Issue));
    page.markup("\">");
    page.issueCell(work.Evt.Repo, work.Evt.Issue);
    page.cell("User", work.Evt.User);
    page.cell("Intent", work.Intent, "intent");
    // Shows a dash when the history could not be read, and also when the request's "queued" entry
    // is older than the entries read.
    page.ageCell("Waiting", snapshot.history ? queuedSince(*snapshot.history, work) : std::nullopt);
    page.markup("</tr>\n");
  }
  if (snapshot.queue.empty()) page.emptyRow(4, "Nothing is waiting.");
  return {concat(static_cast<std::int64_t>(snapshot.queue.size()), " waiting"), page.take()};
}

Table historyTable(Page& page) {
  const std::optional<std::vector<HistoryEntry>>& history = page.snapshot().history;
  // An unreadable history counts as zero rows here; the two messages after the loop tell it apart
  // from an empty one.
  const std::size_t shown =
      history ? std::min(history->size(), kStatusPageHistoryShown) : std::size_t{0};
  for (std::size_t i = 0; i < shown; ++i) {
    const HistoryEntry& entry = (*history)[i];
    page.markup("<tr>");
    page.timeCell("Time", entry.time);
    page.cell("Decision", entry.kind, "kind");
    page.issueCell(entry.repo, entry.issue);
    page.cell("Slot", entry.slot);
    page.cell("User", entry.user);
    page.cell("Intent", entry.intent, "intent");
    page.cell("Detail", entry.detail, "detail");
    page.markup("</tr>\n");
  }
  if (!history) page.emptyRow(7, "The history could not be read.");
  if (history && history->empty()) page.emptyRow(7, "Nothing has happened yet.");
  return {concat(static_cast<std::int64_t>(shown), " shown"), page.take()};
}

// The text with each "{{name}}" replaced by the value named so, inserted as it is (not scanned
// again); a name without a value stays as written.
std::string fillTemplate(std::string_view text,
                         std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find("{{", at);
    const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open);
    // Reached when no "{{" is left and when one is never closed; either way the rest is copied as
    // it stands.
    if (close == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    // In "a {{x}} b", open is 2 and close is 5, so the name is the one character at 4, and
    // scanning goes on at 7, after the braces.
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const auto* value =
        std::ranges::find(values, name, &std::pair<std::string_view, std::string>::first);
    out += text.substr(at, open - at);
    out += value != values.end() ? std::string_view(value->second)
                                 : text.substr(open, close + 2 - open);
    at = close + 2;
  }
  return out;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    // char may be signed: without the cast, a byte such as 0xA7 could be negative and index
    // outside the digits. It becomes "a7".
    const auto value = static_cast<unsigned char>(byte);
    hex += kDigits[value >> 4U];
    hex += kDigits[value & 0x0FU];
  }
  return hex;
}

// Style and script run only with this nonce, so it must be the one written into the same
// response's page. 'self' in connect-src is what lets the script fetch its refreshes.
std::string contentSecurityPolicy(std::string_view nonce) {
  return concat("default-src 'none'; style-src 'nonce-", nonce, "'; script-src 'nonce-", nonce,
                "'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'");
}

// The parts come from separate calls, and nothing here ties them to one moment. A failed history
// read leaves that field empty and the rest of the page still renders.
StatusSnapshot snapshotOf(Dispatcher& dispatcher) {
  StatusSnapshot snapshot;
  snapshot.slots = dispatcher.listSlots();
  snapshot.queue = dispatcher.listQueue();
  if (Result<std::vector<HistoryEntry>> history = dispatcher.history(kStatusPageHistoryRead)) {
    snapshot.history = std::move(history).value();
  }
  snapshot.repo = dispatcher.repo();
  snapshot.version = deployment::kVersion;
  snapshot.now = std::chrono::system_clock::now();
  return snapshot;
}

}  // namespace

std::string issueURL(std::string_view forgejo_url, std::string_view repo, std::int64_t issue) {
  const std::string base = issueLinkBase(forgejo_url);
  if (base.empty() || !wire::isPlainRepoName(repo) || issue <= 0) return "";
  return concat(base, "/", repo, "/issues/", issue);
}

std::string formatSpan(std::chrono::seconds span) {
  // Shows the two largest units and drops the rest: 7385 s has 2 hours, 3 minutes and 5 seconds
  // and becomes "2h 03m". Hours after days are not padded.
  const std::int64_t total = std::max<std::int64_t>(span.count(), 0);
  const std::int64_t days = total / 86400;
  const std::int64_t hours = total / 3600 % 24;
  const std::int64_t minutes = total / 60 % 60;
  const std::int64_t seconds = total % 60;
  auto two = [](std::int64_t n) { return concat(n < 10 ? "0" : "", n); };
  if (days > 0) return concat(days, "d ", hours, "h");
  if (hours > 0) return concat(hours, "h ", two(minutes), "m");
  if (minutes > 0) return concat(minutes, "m ", two(seconds), "s");
  return concat(seconds, "s");
}

std::optional<TimePoint> queuedSince(const std::vector<HistoryEntry>& history,
                                     const queuedWork& work) {
  // The first match is the newest because the history runs newest first. Skipping "updated"
  // entries keeps a changed intent from restarting the wait: queued at 10:00 and updated at 10:20
  // still counts from 10:00.
  const auto found = std::ranges::find_if(history, [&work](const HistoryEntry& entry) {
    return entry.kind == history_kind::kQueued && entry.detail != "updated" &&
           work.matches(entry.repo, entry.issue);
  });
  if (found == history.end()) return std::nullopt;
  return found->time;
}

std::string renderStatusPage(const StatusSnapshot& snapshot, const StatusPageSettings& settings,
                             std::string_view nonce) {
  Page page(snapshot, settings);
  const Table slots = slotTable(page);
  const Table queue = queueTable(page);
  const Table history = historyTable(page);
  // The script links issues of the served repository alone, and only when the page may.
  const bool linked = !page.linkBase().empty() && wire::isPlainRepoName(snapshot.repo);
  // The script is filled before it goes into the page, since inserted values are not scanned for
  // names. The repository name enters it unescaped, which is why it must first pass
  // isPlainRepoName().
  const std::string script =
      fillTemplate(kStatusPageScript, {{"linked_repo", linked ? snapshot.repo : ""}});
  // The rows are already HTML, and escaping them again would show their tags as text. Style and
  // script go in raw because browsers do not decode character references inside those elements.
  return fillTemplate(kStatusPageHtml,
                      {{"nonce", htmlEscaped(nonce)},
                       {"repo", htmlEscaped(snapshot.repo)},
                       {"style", std::string(kStatusPageStyle)},
                       {"forgejo", htmlEscaped(page.linkBase())},
                       {"now", htmlEscaped(rfc3339(snapshot.now))},
                       {"version", htmlEscaped(snapshot.version)},
                       {"started", htmlEscaped(rfc3339(settings.startedAt))},
                       {"uptime", htmlEscaped(spanBetween(settings.startedAt, snapshot.now))},
                       {"snapshot_time", htmlEscaped(shownTime(snapshot.now))},
                       {"slots_count", htmlEscaped(slots.count)},
                       {"slot_rows", slots.rows},
                       {"queue_count", htmlEscaped(queue.count)},
                       {"queue_rows", queue.rows},
                       {"history_count", htmlEscaped(history.count)},
                       {"history_rows", history.rows},
                       {"script", script}});
}

net::ServerResponse HandleStatusPage(Dispatcher& dispatcher, const StatusPageSettings& settings,
                                     const net::ServerRequest& request) {
  // Any other method gets 405, HEAD included.
  if (request.method != "GET") return net::plainTextError(405, "method not allowed");
  // Drawn anew for each response. If no random bytes can be had, the request fails with 500
  // instead of sending a page without a fresh nonce.
  const Result<std::string> random = platform::secureRandomBytes(kNonceBytes);
  if (!random) return net::plainTextError(500, "status page: " + random.error().message());
  const std::string nonce = hexOf(*random);
  net::ServerResponse response;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Security-Policy", contentSecurityPolicy(nonce)},
                      {"Cache-Control", "no-store"},
                      {"Referrer-Policy", "no-referrer"}};
  response.body = renderStatusPage(snapshotOf(dispatcher), settings, nonce);
  return response;
}

}  // namespace kelbo::dispatcher
