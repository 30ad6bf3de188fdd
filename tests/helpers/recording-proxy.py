#!/usr/bin/env python3
"""recording-proxy.py LOG NAME=PORT...: an HTTP proxy on 127.0.0.1 for the
tests, which records every request it is given and knows the given names: a
request for http://NAME/... goes to 127.0.0.1:PORT, so that a name that
resolves nowhere else is reached only through it. CONNECT to NAME:443 is
tunnelled to 127.0.0.1:PORT as well. Prints "listening on PORT" when ready.
"""
import http.client
import http.server
import select
import socket
import sys
import threading
import urllib.parse

log_path = sys.argv[1]
names = dict(arg.split("=", 1) for arg in sys.argv[2:])
lock = threading.Lock()


def record(line):
    with lock, open(log_path, "a", encoding="utf-8") as log:
        log.write(line + "\n")


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def refuse(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def forward(self):
        record(f"{self.command} {self.path}")
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http" or url.hostname not in names:
            return self.refuse(502)
        body = self.rfile.read(int(self.headers.get("Content-Length", 0) or 0))
        upstream = http.client.HTTPConnection("127.0.0.1", int(names[url.hostname]), timeout=60)
        target = url.path + ("?" + url.query if url.query else "")
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-connection", "connection")}
        upstream.request(self.command, target, body=body or None, headers=headers)
        answer = upstream.getresponse()
        data = answer.read()
        self.send_response(answer.status, answer.reason)
        for key, value in answer.getheaders():
            if key.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        upstream.close()

    do_GET = forward
    do_POST = forward

    def do_CONNECT(self):
        record(f"CONNECT {self.path}")
        host = self.path.rsplit(":", 1)[0]
        if host not in names:
            return self.refuse(502)
        upstream = socket.create_connection(("127.0.0.1", int(names[host])))
        self.send_response(200, "Connection established")
        self.end_headers()
        sockets = [self.connection, upstream]
        while True:
            ready, _, _ = select.select(sockets, [], [], 60)
            if not ready:
                break
            for s in ready:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)
        upstream.close()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
print(f"listening on {server.server_address[1]}", flush=True)
server.serve_forever()
