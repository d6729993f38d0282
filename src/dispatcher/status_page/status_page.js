"use strict";
(() => {
  const REFRESH_MS = 5000;
  const HISTORY_READ = 200;
  const HISTORY_SHOWN = 20;
  // The repository whose issues are linked, as the dispatcher checked it; "" for none.
  const LINKED_REPO = "{{linked_repo}}";
  const body = document.body;
  const forgejo = body.dataset.forgejo;
  const skew = Date.parse(body.dataset.now) - Date.now();
  const now = () => Date.now() + skew;
  const live = document.getElementById("live");
  // When each queued issue was queued, from the history; seeded by the rendered page.
  const queuedSince = new Map();
  for (const row of document.querySelectorAll("#queue tr[data-key]")) {
    const age = row.querySelector("[data-since]");
    if (age) queuedSince.set(row.dataset.key, age.dataset.since);
  }

  const two = (n) => String(n).padStart(2, "0");
  function span(ms) {
    const total = Math.max(0, Math.floor(ms / 1000));
    const days = Math.floor(total / 86400), hours = Math.floor(total / 3600) % 24;
    const minutes = Math.floor(total / 60) % 60, seconds = total % 60;
    if (days > 0) return days + "d " + hours + "h";
    if (hours > 0) return hours + "h " + two(minutes) + "m";
    if (minutes > 0) return minutes + "m " + two(seconds) + "s";
    return seconds + "s";
  }
  function stamp(date) {
    return date.getFullYear() + "-" + two(date.getMonth() + 1) + "-" + two(date.getDate()) +
        " " + two(date.getHours()) + ":" + two(date.getMinutes()) + ":" + two(date.getSeconds());
  }
  const assignedAt = (text) => (text && !text.startsWith("0001-") ? text : "");

  function node(tag, text, className) {
    const made = document.createElement(tag);
    if (text !== undefined) made.textContent = text;
    if (className) made.className = className;
    return made;
  }
  function cell(label, content, className) {
    const td = node("td");
    td.dataset.label = label;
    if (className) td.className = className;
    if (content instanceof Node) td.append(content);
    else td.textContent = content === undefined ? "" : String(content);
    return td;
  }
  // The dispatcher takes events of its repository in any ASCII letter case.
  const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  const isLinked = (repo) =>
      LINKED_REPO !== "" && asciiLower(repo || "") === asciiLower(LINKED_REPO);
  // With a status comment, the link goes to that comment on the issue's page.
  function issueCell(repo, issue, statusComment) {
    if (!(issue > 0)) return cell("Issue", "");
    const text = "#" + issue;
    if (!forgejo || !isLinked(repo)) return cell("Issue", text);
    const link = node("a", text);
    link.href = forgejo + "/" + repo + "/issues/" + issue +
        (statusComment > 0 ? "#issuecomment-" + statusComment : "");
    return cell("Issue", link);
  }
  function timeCell(label, when) {
    if (!when) return cell(label, "\u2014");
    const time = node("time", stamp(new Date(when)));
    time.dateTime = when;
    return cell(label, time);
  }
  function ageCell(label, since) {
    const td = cell(label, since ? span(now() - Date.parse(since)) : "\u2014", "age");
    if (since) td.dataset.since = since;
    return td;
  }
  const BADGES = { busy: "busy", free: "free", lost: "lost", "passed over": "passed-over" };
  function statusCell(status) {
    return cell("Status", node("span", status, "status status-" + (BADGES[status] || "other")));
  }
  function row(cells) {
    const tr = node("tr");
    tr.append(...cells);
    return tr;
  }
  function emptyRow(columns, message) {
    const td = node("td", message);
    td.colSpan = columns;
    const tr = node("tr", undefined, "empty");
    tr.append(td);
    return tr;
  }
  function fill(id, count, rows) {
    document.getElementById(id + "-count").textContent = count;
    document.querySelector("#" + id + " tbody").replaceChildren(...rows);
  }

  // `watch` names the slots set aside as lost or passed over; /slots alone shows them free.
  function showSlots(listing, watch) {
    const slots = Object.values(listing.slots || {})
        .sort((a, b) => (a.Config.Name < b.Config.Name ? -1 : 1));
    const busy = slots.filter((slot) => slot.status === "busy").length;
    fill("slots", busy + " busy of " + slots.length, slots.map((slot) => row([
      cell("Slot", slot.Config.Name, "name"), statusCell(watch[slot.Config.Name] || slot.status),
      issueCell(slot.assigned_repo, slot.assigned_issue, slot.status_comment_id),
      cell("Repository", slot.assigned_repo),
      timeCell("Since", assignedAt(slot.assigned_at)),
      ageCell("For", assignedAt(slot.assigned_at))])));
  }
  function noteQueued(history) {
    for (const entry of [...history].reverse()) {
      if (entry.kind === "queued" && entry.detail !== "updated") {
        queuedSince.set(entry.repo + "#" + entry.issue, entry.time);
      }
    }
  }
  function showQueue(queue) {
    const rows = queue.map((work) => {
      const key = work.evt.repo + "#" + work.evt.issue;
      const tr = row([issueCell(work.evt.repo, work.evt.issue), cell("User", work.evt.user),
        cell("Intent", work.intent, "intent"), ageCell("Waiting", queuedSince.get(key))]);
      tr.dataset.key = key;
      return tr;
    });
    if (rows.length === 0) rows.push(emptyRow(4, "Nothing is waiting."));
    fill("queue", queue.length + " waiting", rows);
  }
  function showHistory(history) {
    const rows = history.slice(0, HISTORY_SHOWN).map((entry) => row([
      timeCell("Time", entry.time), cell("Decision", entry.kind, "kind"),
      issueCell(entry.repo, entry.issue), cell("Slot", entry.slot), cell("User", entry.user),
      cell("Intent", entry.intent, "intent"), cell("Detail", entry.detail, "detail")]));
    if (rows.length === 0) rows.push(emptyRow(7, "Nothing has happened yet."));
    fill("history", Math.min(history.length, HISTORY_SHOWN) + " shown", rows);
  }

  // Same-origin requests carry whatever credentials the page was loaded with: a header that
  // a proxy in front adds, or the browser's own HTTP authentication.
  async function fetchJSON(path) {
    const reply = await fetch(path, { cache: "no-store", credentials: "same-origin" });
    if (!reply.ok) throw new Error(path + " answered HTTP " + reply.status);
    return reply.json();
  }
  let refreshes = 0;
  async function refresh() {
    try {
      const [slots, queue, history, watch] = await Promise.all([fetchJSON("/slots"),
        fetchJSON("/queue"), fetchJSON("/history?limit=" + HISTORY_READ).catch(() => null),
        fetchJSON("/slots/watch").catch(() => ({}))]);
      if (history) {
        noteQueued(history);
        showHistory(history);
      }
      showSlots(slots, watch);
      showQueue(queue);
      refreshes += 1;
      body.dataset.refreshes = String(refreshes);
      live.textContent = "live, updated " + stamp(new Date());
    } catch (error) {
      live.textContent = "not updated: " + error.message;
    }
    setTimeout(refresh, REFRESH_MS);
  }
  function tick() {
    for (const counting of document.querySelectorAll("[data-since]")) {
      counting.textContent = span(now() - Date.parse(counting.dataset.since));
    }
  }
  for (const time of document.querySelectorAll("time[datetime]")) {
    time.textContent = stamp(new Date(time.dateTime));
  }
  setInterval(tick, 1000);
  refresh();
})();
