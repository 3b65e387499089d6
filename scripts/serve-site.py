#!/usr/bin/env python3
"""Serves the reference studio (site/), or a page of your own, over http on 127.0.0.1.

    scripts/serve-site.py [--port N] [--fake-host] [--dir FOLDER] [--inject SCRIPT]

The editor's web view loads ES modules only over http(s), not from file:// addresses, so
the studio needs a server; point KEYVANE_URL at the address this prints. --port 0 (the
default) takes a free port. --fake-host is for looking at the page in an ordinary browser:
it puts a made-up framework channel and the real bridge script at the start of every HTML
page, the way the editor runs the bridge at document start, and serves the built-in
offline page (resources/offline.html) the same way at /offline. Without it the pages are
served unchanged. --dir serves another folder than site/ (your own pages).
--inject puts one more script (a file) at the start of every HTML page's head, as the page's
first script; the editor cost benchmark puts its probe there (benchmarks/editor/probe.js).
"""

import argparse
import functools
import http.server
import os
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SITE = ROOT / "site"
PREVIEW_SITE_ORIGIN = "https://keyvane.example"
PREVIEW_SCRIPTS = '<script src="/__preview__/fake-juce.js"></script><script src="/__preview__/bridge.js"></script>'


INJECT_PATH = "/__inject__.js"


class Handler(http.server.SimpleHTTPRequestHandler):
    fake_host = False
    inject = None  # a script file put at the start of the page's head
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".js": "text/javascript"}

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass

    def send_text(self, text, mime):
        body = text.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", f"{mime}; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def html_page(self, path):
        """The HTML file a request names (a folder's index.html), or None."""
        if path == "/offline":
            return ROOT / "resources" / "offline.html"
        file = pathlib.Path(self.translate_path(path))
        if file.is_dir():
            file = file / "index.html"
        return file if file.suffix in (".html", ".htm") and file.is_file() else None

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        if self.inject is not None:
            page = self.html_page(path)
            if page is not None:
                text = page.read_text("utf-8")
                m = re.search(r"<head\b[^>]*>", text, re.I) or re.search(r"<html\b[^>]*>", text, re.I)
                at = m.end() if m else 0
                tag = f'<script src="{INJECT_PATH}"></script>'
                return self.send_text(text[:at] + "\n" + tag + text[at:], "text/html")
            if path == INJECT_PATH:
                return self.send_text(self.inject.read_text("utf-8"), "text/javascript")
        if self.fake_host:
            page = self.html_page(path)
            if page is not None:
                text = page.read_text("utf-8")
                # First thing in <head> (or the document), before any of the page's scripts.
                m = re.search(r"<head\b[^>]*>", text, re.I) or re.search(r"<html\b[^>]*>", text, re.I)
                at = m.end() if m else 0
                return self.send_text(text[:at] + "\n" + PREVIEW_SCRIPTS + text[at:], "text/html")
            if path == "/__preview__/bridge.js":
                bridge = (ROOT / "resources" / "bridge.js").read_text("utf-8")
                return self.send_text(bridge.replace("@KEYVANE_SITE_ORIGIN@", PREVIEW_SITE_ORIGIN), "text/javascript")
            if path == "/__preview__/fake-juce.js":
                fake = (ROOT / "tests" / "site-preview" / "fake-juce.js").read_text("utf-8")
                return self.send_text(fake, "text/javascript")
        return super().do_GET()



def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--fake-host", action="store_true", help="preview with a made-up plug-in (never for the product)")
    parser.add_argument("--dir", default=str(SITE), help="folder to serve (default: the reference studio, site/)")
    parser.add_argument("--inject", type=pathlib.Path, help="a script file to run first in the page (benchmark probes)")
    args = parser.parse_args()
    if args.inject is not None and args.fake_host:
        parser.error("--inject and --fake-host cannot be combined")
    if args.inject is not None and not args.inject.is_file():
        parser.error(f"--inject: no such file: {args.inject}")
    if not 0 <= args.port <= 65535:
        parser.error(f"--port must be 0 to 65535, not {args.port}")
    if not os.path.isdir(args.dir):
        parser.error(f"--dir: no such folder: {args.dir}")
    Handler.fake_host = args.fake_host
    Handler.inject = args.inject
    handler = functools.partial(Handler, directory=os.path.abspath(args.dir))
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as e:
        sys.exit(f"serve-site: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")
    print(f"serving http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
