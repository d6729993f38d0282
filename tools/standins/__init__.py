"""Stand-ins for kelbo's peers on 127.0.0.1, shared by the black-box tests, the benchmarks and
the demo: the relay, Forgejo's comment API, slot listeners, a request recorder, and a runner for
`kelbo dispatcher run`. Put this folder's parent (tools/) on PYTHONPATH to import it."""

from standins.dispatcher import DispatcherProcess
from standins.forgejo import StandInForgejo
from standins.loopback import free_port, request, wait_for_port, wait_until
from standins.relay import StandInRelay, post_to_loopback
from standins.service import RecordedRequest, StandInServer
from standins.slot import Journal, StandInSlot

__all__ = [
    "DispatcherProcess", "Journal", "RecordedRequest", "StandInForgejo", "StandInRelay",
    "StandInServer", "StandInSlot", "free_port", "post_to_loopback", "request", "wait_for_port",
    "wait_until",
]
