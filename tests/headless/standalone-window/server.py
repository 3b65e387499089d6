#!/usr/bin/env python3
"""The page server of tests/headless/standalone-window.sh: serves this folder on a free port of
127.0.0.1 and appends the body of every POST to /report, one line each, to the log file given
as the only argument. Prints "serving <address>" once it listens."""

import functools
import http.server
import pathlib
import signal
import sys

# Stopped with SIGINT when the check ends: quietly.
signal.signal(signal.SIGINT, signal.SIG_DFL)

HERE = pathlib.Path(__file__).resolve().parent


class Handler(http.server.SimpleHTTPRequestHandler):
    log_file = None

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        if self.path != "/report":
            self.send_error(404)
            return
        length = min(int(self.headers.get("Content-Length") or 0), 65536)
        body = self.rfile.read(length).decode("utf-8", "replace").replace("\n", " ")
        with open(self.log_file, "a", encoding="utf-8") as log:
            log.write(body + "\n")
        self.send_response(204)
        self.end_headers()


def main():
    Handler.log_file = sys.argv[1]
    handler = functools.partial(Handler, directory=str(HERE))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(f"serving http://127.0.0.1:{server.server_address[1]}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
