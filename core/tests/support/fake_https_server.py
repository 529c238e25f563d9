#!/usr/bin/env python3
"""A small HTTPS server for the tests, on 127.0.0.1 only.

Started by core/tests/support/fake_https.cpp. It prints "PORT <n>" once it listens, reads its
routes from a JSON file on every request (so a test can change them between requests), appends
one JSON line per request to a log file before it answers, and stops by itself when its
standard input closes (the test ended) or its lifetime runs out.

Routes file: {"routes": [route, ...]}; the first route whose "path" (and "host" and "query",
when given) match answers. A route may hold:
  status        answer status (default 200)
  body          inline body text
  body_file     body read from this file instead
  repeat        send the body this many times (large answers without a large file)
  headers       [[name, value], ...] extra answer headers
  location      value of a Location header (redirects)
  delay_ms      wait this long before answering (slow server)
  truncate_to   declare the whole length but send only this many bytes, then close
  no_length     send no Content-Length (the body ends when the connection closes)
Requests that match no route get 404 "no route".
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOG_LOCK = threading.Lock()


def load_routes(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            return json.load(f).get("routes", [])
    except (OSError, ValueError):
        return []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "FakeHTTPS"
    sys_version = ""

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def _record(self, host, path, query):
        entry = {
            "method": self.command,
            "host": host,
            "path": path,
            "query": query,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        with LOG_LOCK:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
                f.flush()

    def _route(self, host, path, query):
        for r in load_routes(self.server.routes_path):
            if r.get("path") != path:
                continue
            if r.get("host") is not None and r.get("host") != host:
                continue
            if r.get("query") is not None and r.get("query") != query:
                continue
            return r
        return None

    def _answer(self):
        parts = urlsplit(self.path)
        host = (self.headers.get("Host") or "").split(":")[0]
        self._record(host, parts.path, parts.query)
        route = self._route(host, parts.path, parts.query)
        if route is None:
            route = {"status": 404, "body": "no route"}
        delay = route.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        body = route.get("body", "").encode("utf-8")
        if route.get("body_file"):
            with open(route["body_file"], "rb") as f:
                body = f.read()
        repeat = int(route.get("repeat", 1))
        total = len(body) * repeat
        self.send_response(int(route.get("status", 200)))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        if route.get("location"):
            self.send_header("Location", route["location"])
        if not route.get("no_length"):
            self.send_header("Content-Length", str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        limit = route.get("truncate_to")
        sent = 0
        try:
            for _ in range(repeat):
                chunk = body
                if limit is not None:
                    chunk = chunk[: max(0, int(limit) - sent)]
                if chunk:
                    self.wfile.write(chunk)
                    sent += len(chunk)
                if limit is not None and sent >= int(limit):
                    break
            self.wfile.flush()
        except OSError:
            pass  # the client gave up (size cap, time-out): nothing to do
        self.close_connection = True

    do_GET = _answer
    do_HEAD = _answer
    do_POST = _answer


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a refused certificate
        # never stalls the listening loop.
        try:
            request.settimeout(30)
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--lifetime", type=float, default=300.0)
    args = ap.parse_args()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)

    server = Server(("127.0.0.1", 0), Handler)
    server.ssl_context = ctx
    server.routes_path = args.routes
    server.log_path = args.log
    open(args.log, "a").close()

    def stop_when_orphaned():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=stop_when_orphaned, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()

    print("PORT", server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
