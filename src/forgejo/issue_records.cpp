/*
 * Binds the replies about comments, issues and pull requests to their records, and converts
 * between the server's time texts and SystemTime. Parsing works by fixed character positions up to
 * the seconds, then walks an index over the optional fraction and the zone, and accepts the text
 * only if that index ends exactly at its end. Formatting goes the other way but drops any part of
 * a second.
 */
#include "forgejo/issue_records.hpp"

#include <charconv>
#include <cstdio>

#include "base/text.hpp"

namespace kelbo::forgejo {
namespace {

// The digits at text[at, at + count) as a number, or nullopt.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Checked before any pointer is formed, so callers may ask for positions past the end of a short
  // text and simply get nullopt.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  const char* first = text.data() + at;
  const auto [stop, error] = std::from_chars(first, first + count, value);
  // from_chars stops quietly at the first character it cannot use, so "2x" would read as 2;
  // comparing stop with the end demands the full width.
  if (error != std::errc() || stop != first + count) return std::nullopt;
  return value;
}

bool hasAt(std::string_view text, std::size_t at, char expected) {
  return at < text.size() && text[at] == expected;
}

}  // namespace

// An address ending in "/pulls/12" gives 12. With both addresses empty no slash is found and the
// result is 0, which callers must treat as "no number".
std::int64_t issueNumberOf(const IssueComment& comment) {
  const std::string& url = comment.IssueURL.empty() ? comment.PullRequestURL : comment.IssueURL;
  const std::size_t slash = url.rfind('/');
  if (slash == std::string::npos) return 0;
  const std::optional<std::int64_t> number = wholeNumber(std::string_view(url).substr(slash + 1));
  return number && *number > 0 ? *number : 0;
}

void describeFields(json::Fields& fields, CommentAuthor& author) {
  fields.string("login", author.Login);
}

void describeFields(json::Fields& fields, IssueComment& comment) {
  fields.integer("id", comment.ID);
  fields.string("issue_url", comment.IssueURL);
  fields.string("pull_request_url", comment.PullRequestURL);
  fields.object("user", comment.User);
  fields.string("body", comment.Body);
  fields.string("created_at", comment.Created);
  fields.string("updated_at", comment.Updated);
}

void describeFields(json::Fields& fields, PullRequestMeta& meta) {
  fields.boolean("merged", meta.Merged);
  fields.string("html_url", meta.HTMLURL);
}

void describeFields(json::Fields& fields, IssueFacts& issue) {
  fields.integer("number", issue.Number);
  fields.string("title", issue.Title);
  fields.string("state", issue.State);
  fields.object("pull_request", issue.PullRequest);
}

void describeFields(json::Fields& fields, PullRequestFacts& pull) {
  fields.integer("number", pull.Number);
  fields.string("state", pull.State);
  fields.boolean("merged", pull.Merged);
}

std::string utcSecond(SystemTime time) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, where a plain cast would round towards zero.
  // This keeps second - day between 0 and 86399: 1.5 s before the epoch becomes second -2, shown
  // as 23:59:58 on 1969-12-31.
  const auto second = floor<seconds>(time);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{second - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  return buffer;
}

std::optional<SystemTime> parseRfc3339(std::string_view text) {
  using namespace std::chrono;
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // The optionals are tested first, since the range checks further on dereference them. Second 60
  // is let through for leap seconds and later carries into the next minute.
  if (!year || !month || !day || !hour || !minute || !second || !hasAt(text, 4, '-') ||
      !hasAt(text, 7, '-') || (!hasAt(text, 10, 'T') && !hasAt(text, 10, 't')) ||
      !hasAt(text, 13, ':') || !hasAt(text, 16, ':') || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                            std::chrono::day{unsigned(*day)}};
  // The digits alone would admit 2023-02-30, which sys_days would turn into 2 March.
  if (!date.ok()) return std::nullopt;
  // The length of "YYYY-MM-DDTHH:MM:SS"; from here on the position depends on the text.
  std::size_t at = 19;
  nanoseconds fraction{0};
  if (hasAt(text, at, '.')) {
    // The first fraction digit is worth 100,000,000 ns, each later one a tenth of that: ".25" adds
    // 200,000,000 and 50,000,000. After nine digits scale is 0, so further digits are consumed
    // without effect.
    std::int64_t scale = 100000000;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      fraction += nanoseconds((text[at] - '0') * scale);
      scale /= 10;
    }
  }
  minutes offset{0};
  if (hasAt(text, at, 'Z') || hasAt(text, at, 'z')) {
    ++at;
  } else if (hasAt(text, at, '+') || hasAt(text, at, '-')) {
    const auto offset_hours = digits(text, at + 1, 2);
    const auto offset_minutes = digits(text, at + 4, 2);
    if (!offset_hours || !offset_minutes || !hasAt(text, at + 3, ':')) return std::nullopt;
    offset = hours(*offset_hours) + minutes(*offset_minutes);
    // at still points to the sign here; it moves past the six characters of "+hh:mm" only
    // afterwards.
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The written clock time is ahead of UTC by the offset, so the offset is subtracted:
  // 12:00:00+02:00 is 10:00:00 UTC.
  const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
  return time_point_cast<SystemTime::duration>(local - offset + fraction);
}

}  // namespace kelbo::forgejo
