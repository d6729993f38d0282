"""What the stand-in services share: a threaded HTTP server on 127.0.0.1 that records every
request and answers through a responder, and a command-line main()."""

import argparse
import http.server
import json
import threading


class RecordedRequest:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)

    def text(self):
        return self.body.decode("utf-8", "replace")


class StandInServer:
    """An HTTP server on 127.0.0.1 that records every request and answers through `responder`.

    responder(request) returns (status, headers dict, body bytes); the default answers 200.
    Use as a context manager, or call start() and stop().
    """

    def __init__(self, responder=None, port=0):
        self.requests = []
        self.lock = threading.Lock()
        self.responder = responder or (lambda request: (200, {}, b""))
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_one(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = RecordedRequest(self.command, self.path, dict(self.headers), body)
                with outer.lock:
                    outer.requests.append(request)
                status, headers, reply = outer.responder(request)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                try:
                    self.wfile.write(reply)
                except OSError:
                    pass  # the caller has gone

            do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = handle_one

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def serve_until_interrupted(description, name, make_service):
    """Command-line entry: runs make_service(port=…, echo=True) until interrupted."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    service = make_service(port=args.port, echo=True).start()
    print(f"{name} listening on :{service.port}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        service.stop()
    return 0
