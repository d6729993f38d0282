"""Peers the dispatcher benchmarks start on 127.0.0.1."""

import shutil
import socket
import subprocess

from standins import free_port, wait_until


def connects(port):
    """Whether something accepts connections on the loopback port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def comment_sink():
    """A fast stand-in for Forgejo's comment API (Node.js when present): the process and its
    URL, or (None, None)."""
    if not shutil.which("node"):
        return None, None
    port = free_port()
    node = subprocess.Popen(["node", "-e", "require('http').createServer((q,s)=>{q.resume();"
                             "q.on('end',()=>{s.statusCode=201;s.end('{}')})})"
                             f".listen({port},'127.0.0.1')"])
    wait_until(lambda: connects(port), 15, "node")
    return node, f"http://127.0.0.1:{port}"
