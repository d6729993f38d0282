#include "dispatcher/status_page.hpp"

#include <algorithm>

#include "base/deployment.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "dispatcher/status_page_assets.hpp"
#include "json/writer.hpp"
#include "platform/secure_random.hpp"

namespace kelbo::dispatcher {
namespace {

constexpr std::size_t kNonceBytes = 16;
constexpr std::string_view kNone = "\xE2\x80\x94";  // an em dash: nothing to show

bool isRepoNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool isNameSegment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." &&
         std::ranges::all_of(segment, isRepoNameCharacter);
}

bool isOwnerSlashName(std::string_view repo) {
  const std::size_t slash = repo.find('/');
  return slash != std::string_view::npos && isNameSegment(repo.substr(0, slash)) &&
         isNameSegment(repo.substr(slash + 1));
}

// The Forgejo URL the page links below, without trailing slashes; "" when it is not http(s).
std::string issueLinkBase(std::string_view forgejo_url) {
  if (!forgejo_url.starts_with("https://") && !forgejo_url.starts_with("http://")) return "";
  while (forgejo_url.ends_with('/')) forgejo_url.remove_suffix(1);
  return std::string(forgejo_url);
}

std::string rfc3339(TimePoint when) { return json::formatTime(when); }

// "2026-12-17 10:24:39" in the dispatcher's local time.
std::string shownTime(TimePoint when) {
  std::string text = rfc3339(when).substr(0, 19);
  text[10] = ' ';
  return text;
}

std::string spanBetween(TimePoint from, TimePoint to) {
  return formatSpan(std::chrono::floor<std::chrono::seconds>(to - from));
}

class Page {
 public:
  Page(const StatusSnapshot& snapshot, const StatusPageSettings& settings)
      : snapshot_(snapshot), link_base_(issueLinkBase(settings.forgejoURL)) {}

  void text(std::string_view outside) { out_ += htmlEscaped(outside); }
  void markup(std::string_view own) { out_ += own; }

  void cell(std::string_view label, std::string_view content, std::string_view css_class = {}) {
    openCell(label, css_class);
    text(content);
    markup("</td>");
  }

  void openCell(std::string_view label, std::string_view css_class = {}) {
    markup("<td data-label=\"");
    text(label);
    if (!css_class.empty()) {
      markup("\" class=\"");
      text(css_class);
    }
    markup("\">");
  }

  void issueCell(std::string_view repo, std::int64_t issue) {
    openCell("Issue");
    if (issue > 0) {
      const std::string url = issueURL(link_base_, repo, issue);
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
    if (!since) return cell(label, kNone, "age");
    markup("<td data-label=\"");
    text(label);
    markup("\" class=\"age\" data-since=\"");
    text(rfc3339(*since));
    markup("\">");
    text(spanBetween(*since, snapshot_.now));
    markup("</td>");
  }

  void emptyRow(int columns, std::string_view message) {
    markup(concat("<tr class=\"empty\"><td colspan=\"", columns, "\">"));
    text(message);
    markup("</td></tr>\n");
  }

  [[nodiscard]] const std::string& linkBase() const { return link_base_; }
  [[nodiscard]] const StatusSnapshot& snapshot() const { return snapshot_; }
  std::string take() { return std::move(out_); }

 private:
  const StatusSnapshot& snapshot_;
  const std::string link_base_;
  std::string out_;
};

void writeHead(Page& page, std::string_view nonce) {
  page.markup(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>kelbo dispatcher \xC2\xB7 ");
  page.text(page.snapshot().repo);
  page.markup("</title>\n<style nonce=\"");
  page.text(nonce);
  page.markup("\">");
  page.markup(kStatusPageStyle);
  page.markup("</style>\n</head>\n");
}

void writeHeader(Page& page, const StatusPageSettings& settings) {
  const StatusSnapshot& snapshot = page.snapshot();
  page.markup("<body data-forgejo=\"");
  page.text(page.linkBase());
  page.markup("\" data-now=\"");
  page.text(rfc3339(snapshot.now));
  page.markup("\">\n<header>\n<h1>kelbo dispatcher <span class=\"repo\">");
  page.text(snapshot.repo);
  page.markup("</span></h1>\n<p class=\"facts\">version <b id=\"version\">");
  page.text(snapshot.version);
  page.markup("</b> \xC2\xB7 up <b id=\"uptime\" data-since=\"");
  page.text(rfc3339(settings.startedAt));
  page.markup("\">");
  page.text(spanBetween(settings.startedAt, snapshot.now));
  page.markup("</b> \xC2\xB7 <span id=\"live\">snapshot of ");
  page.text(shownTime(snapshot.now));
  page.markup("</span></p>\n</header>\n<main>\n");
}

void writeTableStart(Page& page, std::string_view id, std::string_view title,
                     std::string_view count, std::initializer_list<std::string_view> columns) {
  page.markup(concat("<section>\n<h2>", title, " <span class=\"count\" id=\"", id, "-count\">"));
  page.text(count);
  page.markup(concat("</span></h2>\n<table id=\"", id, "\">\n<thead><tr>"));
  for (const std::string_view column : columns) page.markup(concat("<th>", column, "</th>"));
  page.markup("</tr></thead>\n<tbody>\n");
}

void writeTableEnd(Page& page) { page.markup("</tbody>\n</table>\n</section>\n"); }

void writeStatusBadge(Page& page, const std::string& status) {
  const bool known = status == kStatusBusy || status == kStatusFree;
  page.openCell("Status");
  page.markup(concat("<span class=\"status status-", known ? status : "other", "\">"));
  page.text(status);
  page.markup("</span></td>");
}

void writeSlots(Page& page) {
  const std::vector<slotState>& slots = page.snapshot().slots.slots;
  const auto busy = std::ranges::count(slots, std::string(kStatusBusy), &slotState::Status);
  writeTableStart(
      page, "slots", "Slots",
      concat(static_cast<std::int64_t>(busy), " busy of ", static_cast<std::int64_t>(slots.size())),
      {"Slot", "Status", "Issue", "Repository", "Since", "For"});
  for (const slotState& slot : slots) {
    page.markup("<tr>");
    page.cell("Slot", slot.Config.Name, "name");
    writeStatusBadge(page, slot.Status);
    page.issueCell(slot.AssignedRepo, slot.AssignedIssue);
    page.cell("Repository", slot.AssignedRepo);
    page.timeCell("Since", slot.AssignedAt);
    page.ageCell("For", slot.AssignedAt);
    page.markup("</tr>\n");
  }
  writeTableEnd(page);
}

void writeQueue(Page& page) {
  const StatusSnapshot& snapshot = page.snapshot();
  writeTableStart(page, "queue", "Queue",
                  concat(static_cast<std::int64_t>(snapshot.queue.size()), " waiting"),
                  {"Issue", "User", "Intent", "Waiting"});
  for (const queuedWork& work : snapshot.queue) {
    page.markup("<tr data-key=\"");
    page.text(concat(work.Evt.Repo, "#", work.Evt.Issue));
    page.markup("\">");
    page.issueCell(work.Evt.Repo, work.Evt.Issue);
    page.cell("User", work.Evt.User);
    page.cell("Intent", work.Intent, "intent");
    page.ageCell("Waiting", snapshot.history ? queuedSince(*snapshot.history, work) : std::nullopt);
    page.markup("</tr>\n");
  }
  if (snapshot.queue.empty()) page.emptyRow(4, "Nothing is waiting.");
  writeTableEnd(page);
}

void writeHistory(Page& page) {
  const std::optional<std::vector<HistoryEntry>>& history = page.snapshot().history;
  const std::size_t shown =
      history ? std::min(history->size(), kStatusPageHistoryShown) : std::size_t{0};
  writeTableStart(page, "history", "Latest decisions",
                  concat(static_cast<std::int64_t>(shown), " shown"),
                  {"Time", "Decision", "Issue", "Slot", "User", "Intent", "Detail"});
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
  writeTableEnd(page);
}

void writeScript(Page& page, std::string_view nonce) {
  page.markup("</main>\n<script nonce=\"");
  page.text(nonce);
  page.markup("\">");
  page.markup(kStatusPageScript);
  page.markup("</script>\n</body>\n</html>\n");
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    hex += kDigits[value >> 4U];
    hex += kDigits[value & 0x0FU];
  }
  return hex;
}

std::string contentSecurityPolicy(std::string_view nonce) {
  return concat("default-src 'none'; style-src 'nonce-", nonce, "'; script-src 'nonce-", nonce,
                "'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'");
}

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
  if (base.empty() || !isOwnerSlashName(repo) || issue <= 0) return "";
  return concat(base, "/", repo, "/issues/", issue);
}

std::string formatSpan(std::chrono::seconds span) {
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
  writeHead(page, nonce);
  writeHeader(page, settings);
  writeSlots(page);
  writeQueue(page);
  writeHistory(page);
  writeScript(page, nonce);
  return page.take();
}

net::ServerResponse HandleStatusPage(Dispatcher& dispatcher, const StatusPageSettings& settings,
                                     const net::ServerRequest& request) {
  if (request.method != "GET") return net::plainTextError(405, "method not allowed");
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
