/*
 * Checks the HTML status page of the dispatcher and the route that serves it. Most tests render a
 * fixed snapshot and search the page for exact pieces of markup, so a change to the page's
 * attributes or wording has to be made here as well. Others cover the rules the page rests on:
 * which issues may be linked, how time spans are written, and that nothing is loaded from outside.
 * The last test goes through the router with a running dispatcher and looks at the response
 * headers too.
 */
#include "dispatcher/status_page.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "base/deployment.hpp"
#include "dispatcher/listings.hpp"
#include "dispatcher/router.hpp"
#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Serves as the intent of a queued request. It must reach the page as escaped text, so a literal
// "<img" anywhere in the output is a failure.
constexpr const char* kHostile = "<img src=x onerror=alert(1)>";

// Day 20000 after the epoch is 2024-10-04, so at(3600) reads 2024-10-04 01:00:00 UTC. Fixed times
// let the tests spell out dates and ages in full.
TimePoint at(int second_of_day) {
  return TimePoint(std::chrono::hours(24 * 20000) + seconds(second_of_day));
}

class StatusPage : public ::testing::Test {
 protected:
  // Sets the zone to UTC so that the expected times do not depend on the machine; tzset makes the
  // C library take up the new value. The setting holds for the whole process and is not put back.
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }

  // The event keeps the full command text while the intent is held without the prefix. The event
  // has to be built first, because the intent is moved away in the return statement.
  static queuedWork queued(std::int64_t issue, std::string user, std::string intent) {
    wire::wakeupEvent event = testing::commentEvent(issue, "/claude " + intent);
    event.User = std::move(user);
    return {event, std::move(intent), {}};
  }

  // Two slots, one busy with o/r#7 for 3 minutes; two queued requests; a short history.
  static StatusSnapshot knownState() {
    StatusSnapshot snapshot;
    slotState busy;
    busy.Config = {"slot-1", "http://a"};
    busy.Status = kStatusBusy;
    busy.AssignedIssue = 7;
    busy.AssignedRepo = "o/r";
    busy.AssignedAt = at(3600);
    slotState free;
    free.Config = {"slot-<2>", "http://b"};
    snapshot.slots = {{busy, free}, 2};
    snapshot.queue = {queued(8, "eve\"", kHostile), queued(9, "ana", "tidy up")};
    // Newest first, as the page shows it. Issue 8 was queued at 3640 and updated at 3700, and its
    // wait must count from the older entry: 3780 - 3640 = 140 s, or "2m 20s".
    snapshot.history = std::vector<HistoryEntry>{
        {at(3700), history_kind::kQueued, "o/r", 8, "eve\"", "", kHostile, "updated"},
        {at(3660), history_kind::kQueued, "o/r", 9, "ana", "", "tidy up", ""},
        {at(3640), history_kind::kQueued, "o/r", 8, "eve\"", "", "first", ""},
        {at(3600), history_kind::kAssigned, "o/r", 7, "bob", "slot-1", "go", ""},
    };
    snapshot.repo = "o/r";
    snapshot.version = "1.2.3";
    snapshot.now = at(3780);
    return snapshot;
  }

  // The start time at(0) gives an uptime of 3780 s, "1h 03m", for the known state. The nonce is
  // fixed so that the expected style and script tags can be written out.
  static std::string render(const StatusSnapshot& snapshot, std::string forgejo_url) {
    return renderStatusPage(snapshot, {std::move(forgejo_url), at(0)}, "n0nce");
  }
};

TEST_F(StatusPage, ShowsSlotsQueueHistoryUptimeAndVersion) {
  // The URL is given with a slash at its end, and the expected links and the data-forgejo
  // attribute show that it is dropped before paths are added.
  const std::string page = render(knownState(), "https://forgejo.test/");
  const std::vector<std::string> fragments = {
      // the busy slot: its issue linked on Forgejo, since when and for how long
      R"(<td data-label="Slot" class="name">slot-1</td><td data-label="Status"><span class="status status-busy">busy</span></td>)"
      R"(<td data-label="Issue"><a href="https://forgejo.test/o/r/issues/7">#7</a></td><td data-label="Repository">o/r</td>)"
      R"(<td data-label="Since"><time datetime="2024-10-04T01:00:00Z">2024-10-04 01:00:00</time></td>)"
      R"(<td data-label="For" class="age" data-since="2024-10-04T01:00:00Z">3m 00s</td></tr>)",
      // the free slot: no issue, no time
      R"(<td data-label="Slot" class="name">slot-&lt;2&gt;</td><td data-label="Status"><span class="status status-free">free</span></td>)"
      R"(<td data-label="Issue"></td><td data-label="Repository"></td><td data-label="Since">—</td>)"
      R"(<td data-label="For" class="age">—</td></tr>)",
      R"(<span class="count" id="slots-count">1 busy of 2</span>)",
      // queued requests, escaped, waiting since their first "queued" decision
      R"(<tr data-key="o/r#8"><td data-label="Issue"><a href="https://forgejo.test/o/r/issues/8">#8</a></td>)"
      R"(<td data-label="User">eve&quot;</td><td data-label="Intent" class="intent">&lt;img src=x onerror=alert(1)&gt;</td>)"
      R"(<td data-label="Waiting" class="age" data-since="2024-10-04T01:00:40Z">2m 20s</td></tr>)",
      R"(<td data-label="Waiting" class="age" data-since="2024-10-04T01:01:00Z">2m 00s</td></tr>)",
      R"(<span class="count" id="queue-count">2 waiting</span>)",
      // the history, newest first
      R"(<tr><td data-label="Time"><time datetime="2024-10-04T01:01:40Z">2024-10-04 01:01:40</time></td>)"
      R"(<td data-label="Decision" class="kind">queued</td>)",
      R"(<td data-label="Slot">slot-1</td><td data-label="User">bob</td>)",
      R"(<span class="count" id="history-count">4 shown</span>)",
      // the header
      R"(<title>kelbo dispatcher · o/r</title>)",
      R"(version <b id="version">1.2.3</b> · up <b id="uptime" data-since="2024-10-04T00:00:00Z">1h 03m</b>)",
      R"(<body data-forgejo="https://forgejo.test" data-now="2024-10-04T01:03:00Z">)",
      R"(<style nonce="n0nce">)",
      R"(<script nonce="n0nce">)",
  };
  for (const std::string& fragment : fragments) {
    EXPECT_NE(page.find(fragment), std::string::npos) << fragment << "\n--- in ---\n" << page;
  }
  // The intent does appear on the page, as "&lt;img", so this holds only as long as it is escaped
  // wherever it is printed.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
}

TEST_F(StatusPage, ShowsALostOrPassedOverSlotAsSuch) {
  StatusSnapshot snapshot = knownState();
  slotState lost = snapshot.slots.slots[1];
  lost.lost = true;
  slotState passed_over = snapshot.slots.slots[1];
  passed_over.Config.Name = "slot-3";
  passed_over.passedOver = true;
  snapshot.slots = {{snapshot.slots.slots[0], lost, passed_over}, 2};
  const std::string page = render(snapshot, "https://forgejo.test/");
  for (const std::string fragment :
       {R"(<span class="status status-lost">lost</span>)",
        R"(<span class="status status-passed-over">passed over</span>)",
        R"(<span class="count" id="slots-count">1 busy of 3</span>)"}) {
    EXPECT_NE(page.find(fragment), std::string::npos) << fragment;
  }
  // The page's refreshes learn the same from /slots/watch, since /slots lists both as free.
  EXPECT_EQ(encodeSlotWatch(snapshot.slots),
            R"({"slot-\u003c2\u003e":"lost","slot-3":"passed over"})");
}

// The script links issues of the served repository alone, and only where the page itself
// links: the renderer tells it which, so that it holds no rule of its own.
TEST_F(StatusPage, TellsTheScriptWhichRepositoryItLinks) {
  // The first case alone gives a repository the script may link. The others fail on the URL
  // scheme, on ".." as a name and on a quote mark, and the constant must then be blank.
  const struct {
    std::string forgejo;
    std::string repo;
    std::string linked;
  } cases[] = {
      {"https://forgejo.test", "o/r", R"(const LINKED_REPO = "o/r";)"},
      {"javascript:alert(1)", "o/r", R"(const LINKED_REPO = "";)"},
      {"https://forgejo.test", "o/../x", R"(const LINKED_REPO = "";)"},
      {"https://forgejo.test", "o/r\"", R"(const LINKED_REPO = "";)"},
  };
  for (const auto& c : cases) {
    StatusSnapshot snapshot = knownState();
    snapshot.repo = c.repo;
    const std::string page = render(snapshot, c.forgejo);
    EXPECT_NE(page.find(c.linked), std::string::npos) << c.forgejo << " " << c.repo;
    EXPECT_EQ(page.find("{{"), std::string::npos) << "a placeholder left unfilled";
  }
}

TEST_F(StatusPage, LoadsNothingFromElsewhere) {
  const std::string page = render(knownState(), "https://forgejo.test");
  // Only the issue links point off the page; nothing is fetched from anywhere.
  const std::regex reference(R"((src|href|action|url\(|@import|//[a-z]))", std::regex::icase);
  std::vector<std::string> seen;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), reference);
       it != std::sregex_iterator(); ++it) {
    // Looks at the 40 characters from each match on. An issue link matches twice, at href and at
    // its "//", so both forms are let through, along with the script's own link building, the
    // data-forgejo value and "src=x" from the escaped intent. Anything else is collected and fails
    // the test, so a new reference must be added here on purpose.
    const std::string context = page.substr(it->position(), 40);
    if (context.starts_with("href=\"https://forgejo.test/o/r/issues/") ||
        context.starts_with("//forgejo.test/o/r/issues/") || context.starts_with("src=x") ||
        context.starts_with("href = forgejo + \"/\"") || context.starts_with("//forgejo.test\""))
      continue;
    seen.push_back(context);
  }
  EXPECT_EQ(seen, std::vector<std::string>{});
}

TEST_F(StatusPage, EmptyQueueUnreadableHistoryAndOddForgejoUrls) {
  StatusSnapshot snapshot = knownState();
  snapshot.queue.clear();
  // A history without a value means that it could not be read. That differs from the empty list
  // set further down, which means that nothing has happened yet, and the page words the two
  // differently.
  snapshot.history.reset();
  // With a URL that is not http or https the issue is shown as bare text, "#7", and the attribute
  // the script reads is left blank, so the URL does not appear anywhere on the page.
  const std::string page = render(snapshot, "javascript:alert(1)//");
  EXPECT_NE(page.find(R"(<tr class="empty"><td colspan="4">Nothing is waiting.</td></tr>)"),
            std::string::npos);
  EXPECT_NE(page.find(R"(<td colspan="7">The history could not be read.</td>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<td data-label="Issue">#7</td>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<body data-forgejo="" )"), std::string::npos);
  EXPECT_EQ(page.find("javascript:"), std::string::npos);

  snapshot.history = std::vector<HistoryEntry>{};
  EXPECT_NE(render(snapshot, "").find(R"(<td colspan="7">Nothing has happened yet.</td>)"),
            std::string::npos);
}

struct LinkCase {
  std::string forgejo;
  std::string repo;
  std::int64_t issue;
  std::string url;
};

// A path below the host is kept and its extra slashes are dropped, so "/git//" becomes "/git/".
// The issue must be above zero and the repository exactly two plain names; in all other cases no
// URL is given, and the caller shows text instead of a link.
TEST(IssueUrl, LinksOnlyOwnerSlashNameBelowAnHttpForgejo) {
  const std::vector<LinkCase> cases = {
      {"https://forgejo.test", "o/r", 7, "https://forgejo.test/o/r/issues/7"},
      {"http://10.0.0.2:3000/git//", "Team-1/my_repo.v2", 12,
       "http://10.0.0.2:3000/git/Team-1/my_repo.v2/issues/12"},
      {"https://forgejo.test", "o/r", 0, ""},
      {"https://forgejo.test", "o/r", -3, ""},
      {"javascript:alert(1)", "o/r", 7, ""},
      {"forgejo.test", "o/r", 7, ""},
      {"https://forgejo.test", "o/r/x", 7, ""},
      {"https://forgejo.test", "o/r\" onclick=\"x", 7, ""},
      {"https://forgejo.test", "/r", 7, ""},
      {"https://forgejo.test", "o/", 7, ""},
      {"https://forgejo.test", "", 7, ""},
      {"https://forgejo.test", "../admin", 7, ""},
  };
  for (const LinkCase& c : cases) {
    EXPECT_EQ(issueURL(c.forgejo, c.repo, c.issue), c.url) << c.forgejo << " " << c.repo;
  }
}

// 123 minutes read "2h 03m", and the rest is cut off rather than rounded. Minutes and seconds in
// second place are padded to two digits, hours after days are not, and days are the largest unit,
// as in "400d 5h". A negative span counts as zero.
TEST(FormatSpan, ShowsTheTwoLargestUnits) {
  const std::vector<std::pair<seconds, std::string>> cases = {
      {seconds(-5), "0s"},
      {seconds(0), "0s"},
      {seconds(59), "59s"},
      {seconds(60), "1m 00s"},
      {minutes(3) + seconds(5), "3m 05s"},
      {minutes(123), "2h 03m"},
      {std::chrono::hours(24), "1d 0h"},
      {std::chrono::hours(24 * 400 + 5), "400d 5h"},
  };
  for (const auto& [span, text] : cases) EXPECT_EQ(formatSpan(span), text) << span.count();
}

// Compares names exactly, upper and lower case included, and returns the first match. A header
// that is absent gives an empty text, so the comparisons in the test below fail instead of
// crashing.
std::string header(const net::ServerResponse& response, const std::string& name) {
  for (const auto& entry : response.headers) {
    if (entry.name == name) return entry.value;
  }
  return "";
}

TEST_F(StatusPage, HandlerServesTheDispatchersStateWithAFreshNonceEachTime) {
  // One slot for two issues: 7 takes it and 8 has to wait, so the page has both a busy slot and a
  // queue entry with the hostile intent.
  testing::Harness harness{{{"slot-1", "http://a"}}};
  harness.dispatcher->dispatchIssue(testing::commentEvent(7, "/claude go"), "go");
  harness.dispatcher->dispatchIssue(testing::commentEvent(8, "/claude x"), kHostile);
  const std::vector<net::Route> routes = Router(*harness.dispatcher, {"https://f.test", at(0)});
  // The reference points into routes, which must therefore live to the end of the test. The check
  // of the path below stops the test if another route is ever placed last.
  const net::Route& ui = routes.back();
  ASSERT_EQ(ui.path, "/ui");

  net::ServerRequest get;
  get.method = "GET";
  const net::ServerResponse first = ui.handler(get);
  const net::ServerResponse second = ui.handler(get);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(header(first, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(first, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(first, "Cache-Control"), "no-store");
  std::smatch nonce;
  // The match results point into this string, so it needs a name and must outlive them; a
  // temporary would leave nonce[1] dangling.
  const std::string policy = header(first, "Content-Security-Policy");
  // The \1 in the pattern demands that the script nonce equals the style nonce, which is 32 hex
  // digits long. Without a match there is no nonce to look for, so the test stops here.
  ASSERT_TRUE(std::regex_match(
      policy, nonce,
      std::regex("default-src 'none'; style-src 'nonce-([0-9a-f]{32})'; script-src "
                 "'nonce-\\1'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                 "frame-ancestors 'none'")))
      << policy;
  // A browser runs an inline script under this policy only if the tag carries the nonce from the
  // header, so the two must agree within one response.
  EXPECT_NE(first.body.find("<script nonce=\"" + nonce[1].str() + "\">"), std::string::npos);
  EXPECT_NE(header(second, "Content-Security-Policy"), policy);

  EXPECT_NE(first.body.find(R"(<a href="https://f.test/o/r/issues/7">#7</a>)"), std::string::npos);
  EXPECT_NE(first.body.find("&lt;img src=x onerror=alert(1)&gt;</td><td data-label=\"Waiting\""),
            std::string::npos);
  EXPECT_NE(first.body.find("<b id=\"version\">" + std::string(deployment::kVersion) + "</b>"),
            std::string::npos);

  // The same request with another method is refused, which shows that the handler checks the
  // method itself.
  net::ServerRequest post = get;
  post.method = "POST";
  EXPECT_EQ(ui.handler(post).status, 405);
  EXPECT_EQ(ui.handler(post).body, "method not allowed\n");
}

}  // namespace
}  // namespace kelbo::dispatcher
