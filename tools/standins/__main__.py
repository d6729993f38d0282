"""Runs one stand-in on its own until interrupted:  python3 -m standins relay|forgejo [--port N]

`python3 -m standins webhook …` sends one signed webhook as Forgejo would (see webhooks.py)."""

import sys

from standins import forgejo, relay, webhooks

SERVICES = {"relay": relay.main, "forgejo": forgejo.main, "webhook": webhooks.main}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in SERVICES:
        sys.exit(f"usage: python3 -m standins {'|'.join(SERVICES)} [--port N]")
    service = sys.argv.pop(1)
    sys.exit(SERVICES[service]())
