#!/bin/sh
# Renders the status comment examples of README.md ("Status comments") as Forgejo shows a
# comment, and takes the screenshot docs/status_comments.png with headless Chromium in a
# network namespace that has loopback only. Needs libtext-markdown-discount-perl and chromium.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

comment() {  # $1: the stage, as the comment's header shows it; the Markdown on standard input
  printf '<div class="comment"><div class="header"><b>kelbo-bot</b> commented · %s</div><div class="body">' "$1"
  perl -MText::Markdown::Discount -0777 -ne 'print Text::Markdown::Discount::markdown($_)'
  printf '</div></div>\n'
}

{
  cat <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { font: 14px/1.5 -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
       color: #1f2328; background: #f6f7f9; margin: 0; padding: 16px; width: 720px; }
.comment { background: #fff; border: 1px solid #d0d7de; border-radius: 6px; margin-bottom: 14px; }
.header { background: #f1f3f5; border-bottom: 1px solid #d0d7de; padding: 6px 12px; color: #57606a;
          border-radius: 6px 6px 0 0; }
.body { padding: 4px 14px; }
blockquote { margin: 0; padding: 0 12px; color: #57606a; border-left: 4px solid #d0d7de; }
code { background: #eff1f3; padding: 1px 4px; border-radius: 4px; font-size: 90%; }
ul { padding-left: 22px; }
</style></head><body>
HTML
  comment "queued" <<'MD'
**Queued** — position 2 of 3 in the queue, 2 of 2 slots busy.

Request by @ana: fix the login check
MD
  comment "working, after a follow-up" <<'MD'
**Working** — **kelbo-slot-1** since 2026-12-18 12:40 UTC.

Request by @ana: fix the login check

- 12:52 Follow-up by @ana: also add a test
MD
  comment "finished" <<'MD'
**Finished** — **kelbo-slot-1** took 24m 10s.

Request by @ana: fix the login check

- 12:52 Follow-up by @ana: also add a test

Summary from the agent:

> Fixed the session check in `auth/login.cpp`.
>
> Added `login_test.cpp`; CI run #862 passed.
MD
  printf '</body></html>\n'
} >"$work/status_comments.html"

unshare -rn chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --window-size=752,620 --screenshot="$work/status_comments.png" \
  "file://$work/status_comments.html" >/dev/null 2>&1
cp "$work/status_comments.png" "$here/status_comments.png"
echo "wrote $here/status_comments.png"
