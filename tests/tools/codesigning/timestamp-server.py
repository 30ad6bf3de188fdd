#!/usr/bin/env python3
"""timestamp-server.py CONFIG PORTFILE: an RFC 3161 time-stamp server on
127.0.0.1 for the signing tests. Every POST is a time-stamp query, answered
by `openssl ts -reply` with the [tsa] section of CONFIG. Writes its port
to PORTFILE when ready.
"""
import http.server
import os
import subprocess
import sys
import tempfile

config, port_file = sys.argv[1], sys.argv[2]


class TimeStamps(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "query.tsq"), "wb") as out:
                out.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", config,
                                   "-queryfile", os.path.join(work, "query.tsq"),
                                   "-out", os.path.join(work, "reply.tsr")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            reply = b""
            if made.returncode == 0:
                with open(os.path.join(work, "reply.tsr"), "rb") as answer:
                    reply = answer.read()
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
with open(port_file + ".tmp", "w", encoding="utf-8") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
