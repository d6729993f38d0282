"""What the stand-in services share: start/stop around a threaded HTTP server, and a main()."""

import argparse
import http.server
import threading


class StandInService:
    """Subclasses call listen() with their request handler class, then start() serves it."""

    def listen(self, handler, port=0):
        """Binds a threaded HTTP server on 127.0.0.1 (port 0: any free port)."""
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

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
