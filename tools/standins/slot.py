"""A stand-in for a slot's wakeup listener, and a journal of what every slot received."""

import json
import threading

from standins.service import StandInServer


class Journal:
    """One ordered record of what every slot received, and of the releases a test sends."""

    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []  # (slot name, body or RELEASE)

    RELEASE = "(release)"

    def add(self, slot, body):
        with self.lock:
            self.entries.append((slot, body))

    def violations(self):
        """Dispatches of a new issue to a slot that holds another one, and issues held by two
        slots. A release is journaled before it is sent and lands some time later, so each
        release journaled for a slot excuses one change of issue on it."""
        holds, releases, found = {}, {}, []
        for slot, body in list(self.entries):
            if body == self.RELEASE:
                releases[slot] = releases.get(slot, 0) + 1
                continue
            message = json.loads(body)
            if message.get("event") == "stop":
                holds.pop(slot, None)
            elif message.get("event") == "dispatch":
                issue = (message["repo"], message["issue"])
                if holds.get(slot) == issue:
                    continue  # a follow-up
                if slot in holds:
                    if releases.get(slot, 0) > 0:
                        releases[slot] -= 1
                    else:
                        found.append(f"{slot} got {issue} while holding {holds[slot]}")
                for other, held in holds.items():
                    if other != slot and held == issue and not releases.get(other, 0):
                        found.append(f"{slot} got {issue} held by {other}")
                holds[slot] = issue
        return found


class StandInSlot(StandInServer):
    """A slot's wakeup listener on 127.0.0.1. health: "ok" (names itself), "wrong" (names
    another slot), "empty" (200, no body), "204"; wakeup_status: the /wakeup reply status;
    delay: seconds to wait before every reply; secret: when set, /wakeup without
    "Authorization: Bearer <secret>" is answered 401."""

    def __init__(self, name, health="ok", wakeup_status=200, delay=0.0, journal=None, secret=None):
        self.name = name
        self.secret = secret
        self.journal = journal
        self.health = health
        self.wakeup_status = wakeup_status
        self.delay = delay
        self.events = []  # ("wakeup", body) and ("healthz", "") in order of answer
        self.release = threading.Event()
        super().__init__(self.answer)

    def answer(self, request):
        if self.delay:
            self.release.wait(self.delay)
        if request.path == "/healthz" and request.method in ("GET", "POST"):
            kind = "healthz"
            status, reply = self._health_reply()
        elif request.path == "/wakeup" and request.method == "POST":
            if self.secret and request.headers.get("Authorization") != f"Bearer {self.secret}":
                return 401, {}, b"unauthorized\n"
            kind = "wakeup"
            status, reply = self.wakeup_status, b""
        else:
            return 404, {}, b"404 page not found\n"
        with self.lock:
            self.events.append((kind, request.text()))
        if self.journal is not None and kind == "wakeup":
            self.journal.add(self.name, request.text())
        return status, {}, reply

    def _health_reply(self):
        if self.health == "ok":
            return 200, json.dumps({"slot": self.name, "status": "ok"}).encode() + b"\n"
        if self.health == "wrong":
            return 200, json.dumps({"slot": self.name + "-other", "status": "ok"}).encode() + b"\n"
        if self.health == "empty":
            return 200, b""
        return int(self.health), b""

    def events_seen(self):
        """Requests that have arrived, answered or not."""
        return len(self.recorded())

    def messages(self):
        """Bodies received on /wakeup, in order."""
        with self.lock:
            return [body for kind, body in self.events if kind == "wakeup"]

    def stop(self):
        self.release.set()
        super().stop()
