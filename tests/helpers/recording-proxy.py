#!/usr/bin/env python3
"""recording-proxy.py LOG [--demand SCHEME USER PASSWORD] NAME=PORT...: an
HTTP proxy on 127.0.0.1 for the tests, which records every request it is
given and knows the given names: a request for http://NAME/... goes to
127.0.0.1:PORT, so that a name that resolves nowhere else is reached only
through it. CONNECT to NAME:443 is tunnelled to 127.0.0.1:PORT as well.
Prints "listening on PORT" when ready.

With --demand it answers 407 until a request carries the right credentials
for USER and PASSWORD in SCHEME:
- basic;
- digest-md5, digest-sha256, or digest-both (RFC 7616: a SHA-256 challenge
  first, then an MD5 one), with qop=auth;
- ntlm: the NTLMv2 response is checked against the password; a connection
  stays authenticated once it passed, as NTLM proxies keep it;
- negotiate: Negotiate and NTLM offered, as office proxies do, both taking
  NTLM's messages (Negotiate's own when there is no Kerberos);
- negotiate-only: Negotiate alone.
Each 407 is recorded as "407 REQUEST", each refused set of credentials as
"refused SCHEME USER", each accepted one as "accepted SCHEME USER", and a
request that carries credentials for the server (Authorization) as
"Authorization for the server: REQUEST".
"""
import base64
import hashlib
import hmac
import http.client
import http.server
import os
import re
import select
import socket
import struct
import sys
import threading
import urllib.parse

REALM = "loomi proxy"

arguments = sys.argv[1:]
log_path = arguments.pop(0)
demand = None
if arguments and arguments[0] == "--demand":
    demand = {"scheme": arguments[1], "user": arguments[2], "password": arguments[3]}
    arguments = arguments[4:]
names = dict(arg.split("=", 1) for arg in arguments)
lock = threading.Lock()
nonces = set()  # the Digest challenges' nonces given out so far
# The schemes offered for each demand that NTLM's messages answer.
NTLM_NAMES = {"ntlm": ["NTLM"], "negotiate": ["Negotiate", "NTLM"], "negotiate-only": ["Negotiate"]}


def record(line):
    with lock, open(log_path, "a", encoding="utf-8") as log:
        log.write(line + "\n")


def md4(data):
    """MD4 (RFC 1320), which NTLM's password hash needs and OpenSSL 3 hides."""
    def rotate(x, n):
        x &= 0xFFFFFFFF
        return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF

    message = data + b"\x80" + b"\0" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for chunk in range(0, len(message), 64):
        x = struct.unpack("<16I", message[chunk:chunk + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in (0, 4, 8, 12):
            a = rotate(a + ((b & c) | (~b & d)) + x[i], 3)
            d = rotate(d + ((a & b) | (~a & c)) + x[i + 1], 7)
            c = rotate(c + ((d & a) | (~d & b)) + x[i + 2], 11)
            b = rotate(b + ((c & d) | (~c & a)) + x[i + 3], 19)
        for i in (0, 1, 2, 3):
            a = rotate(a + ((b & c) | (b & d) | (c & d)) + x[i] + 0x5A827999, 3)
            d = rotate(d + ((a & b) | (a & c) | (b & c)) + x[i + 4] + 0x5A827999, 5)
            c = rotate(c + ((d & a) | (d & b) | (a & b)) + x[i + 8] + 0x5A827999, 9)
            b = rotate(b + ((c & d) | (c & a) | (d & a)) + x[i + 12] + 0x5A827999, 13)
        for i in (0, 2, 1, 3):
            a = rotate(a + (b ^ c ^ d) + x[i] + 0x6ED9EBA1, 3)
            d = rotate(d + (a ^ b ^ c) + x[i + 8] + 0x6ED9EBA1, 9)
            c = rotate(c + (d ^ a ^ b) + x[i + 4] + 0x6ED9EBA1, 11)
            b = rotate(b + (c ^ d ^ a) + x[i + 12] + 0x6ED9EBA1, 15)
        a, b, c, d = (a + aa) & 0xFFFFFFFF, (b + bb) & 0xFFFFFFFF, (c + cc) & 0xFFFFFFFF, (d + dd) & 0xFFFFFFFF
    return struct.pack("<4I", a, b, c, d)


def ntlm_challenge(server_challenge):
    """A type 2 message: target "LOOMI", NTLMv2 with target information."""
    target = "LOOMI".encode("utf-16-le")
    info = struct.pack("<HH", 2, len(target)) + target + struct.pack("<HH", 0, 0)
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000
    offset = 48
    return (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), offset)
            + struct.pack("<I", flags) + server_challenge + b"\0" * 8
            + struct.pack("<HHI", len(info), len(info), offset + len(target)) + target + info)


def ntlm_user(message):
    """The user and domain a type 3 message names, and its NT response."""
    def field(at):
        length, _, offset = struct.unpack("<HHI", message[at:at + 8])
        return message[offset:offset + length]
    flags = struct.unpack("<I", message[60:64])[0]
    encoding = "utf-16-le" if flags & 1 else "latin-1"
    return field(36).decode(encoding), field(28).decode(encoding), field(20)


def ntlmv2_right(message, server_challenge, user, password):
    try:
        if message[:8] != b"NTLMSSP\0" or struct.unpack("<I", message[8:12])[0] != 3:
            return False, "?"
        given_user, domain, response = ntlm_user(message)
    except (struct.error, UnicodeDecodeError):
        return False, "?"
    if given_user.upper() != user.upper() or len(response) < 24:
        return False, given_user
    key = hmac.new(md4(password.encode("utf-16-le")), (given_user.upper() + domain).encode("utf-16-le"),
                   hashlib.md5).digest()
    proof = hmac.new(key, server_challenge + response[16:], hashlib.md5).digest()
    return hmac.compare_digest(proof, response[:16]), given_user


def parameters(text):
    return {key.lower(): quoted or plain for key, quoted, plain in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', text)}


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def refuse(self, status, headers=()):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def digest_challenges(self):
        algorithms = {"digest-md5": ["MD5"], "digest-sha256": ["SHA-256"],
                      "digest-both": ["SHA-256", "MD5"]}[demand["scheme"]]
        nonce = base64.b64encode(os.urandom(16)).decode()
        with lock:
            nonces.add(nonce)
        return [("Proxy-Authenticate", f'Digest realm="{REALM}", qop="auth", algorithm={algorithm}, '
                 f'nonce="{nonce}", opaque="loomi"') for algorithm in algorithms]

    def digest_right(self, given):
        p = parameters(given)
        hashes = {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}
        algorithm = p.get("algorithm", "MD5").upper()
        if algorithm not in hashes or p.get("nonce") not in nonces:
            return False, p.get("username", "?")
        h = lambda text: hashes[algorithm](text.encode()).hexdigest()
        ha1 = h(f'{demand["user"]}:{REALM}:{demand["password"]}')
        ha2 = h(f'{self.command}:{p.get("uri", "")}')
        expected = h(f'{ha1}:{p.get("nonce")}:{p.get("nc")}:{p.get("cnonce")}:{p.get("qop")}:{ha2}')
        right = p.get("username") == demand["user"] and hmac.compare_digest(expected, p.get("response", ""))
        return right, p.get("username", "?")

    def authorised(self):
        """True when the request may pass; otherwise it has been answered 407."""
        if demand is None or getattr(self, "ntlm_passed", False):
            return True
        scheme = demand["scheme"]
        given = self.headers.get("Proxy-Authorization", "")
        kind, _, value = given.partition(" ")
        kind = kind.lower()
        challenges = []
        if scheme == "basic":
            challenges = [("Proxy-Authenticate", f'Basic realm="{REALM}"')]
            if kind == "basic":
                try:
                    user, _, password = base64.b64decode(value).decode().partition(":")
                except (ValueError, UnicodeDecodeError):
                    user, password = "?", None
                if user == demand["user"] and password == demand["password"]:
                    record(f"accepted basic {user}")
                    return True
                record(f"refused basic {user}")
        elif scheme.startswith("digest"):
            if kind == "digest":
                right, user = self.digest_right(value)
                if right:
                    record(f"accepted {scheme} {user}")
                    return True
                record(f"refused {scheme} {user}")
            challenges = self.digest_challenges()
        elif scheme in NTLM_NAMES:
            offered = NTLM_NAMES[scheme]
            challenges = [("Proxy-Authenticate", name) for name in offered]
            used = next((name for name in offered if name.lower() == kind), None)
            try:
                token = base64.b64decode(value) if used and value else b""
            except ValueError:
                token = b""
            if token[8:12] == struct.pack("<I", 1):
                self.server_challenge = os.urandom(8)
                challenges = [("Proxy-Authenticate",
                               f"{used} " + base64.b64encode(ntlm_challenge(self.server_challenge)).decode())]
            elif token[8:12] == struct.pack("<I", 3) and getattr(self, "server_challenge", None):
                right, user = ntlmv2_right(token, self.server_challenge, demand["user"], demand["password"])
                self.server_challenge = None
                if right:
                    record(f"accepted {scheme} {user}")
                    self.ntlm_passed = True
                    return True
                record(f"refused {scheme} {user}")
        record(f"407 {self.command} {self.path}")
        self.rfile.read(int(self.headers.get("Content-Length", 0) or 0))
        self.refuse(407, challenges)
        return False

    def forward(self):
        if not self.authorised():
            return
        record(f"{self.command} {self.path}")
        if "Authorization" in self.headers:
            record(f"Authorization for the server: {self.command} {self.path}")
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http" or url.hostname not in names:
            return self.refuse(502)
        body = self.rfile.read(int(self.headers.get("Content-Length", 0) or 0))
        upstream = http.client.HTTPConnection("127.0.0.1", int(names[url.hostname]), timeout=60)
        target = url.path + ("?" + url.query if url.query else "")
        # The credentials are the proxy's: they go no further, as with any proxy.
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("proxy-connection", "connection", "proxy-authorization")}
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
        if not self.authorised():
            return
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
