#!/usr/bin/env python3
"""Camera stand-in for the tests: a small HTTP (or HTTPS) server on loopback that answers
like a network camera. Python standard library only.

    python3 CameraStub.py [options]

It binds 127.0.0.1 on a free port (or --port), prints the port as one line on standard
output, writes it to --port-file when given (atomically: the file appears complete), and
then serves until it ends by itself: after --lifetime seconds (default 120), when its
standard input reaches end of file (with --until-eof), or on SIGTERM. With --cameras N it
stands in for N cameras alike, each on a free port of its own, and prints (and writes) N
ports, one a line.

Options:
  --port N                  port to bind; 0 (default) picks a free one
  --port-file PATH          also write the port there
  --cameras N               cameras to stand in for, each on a port of its own (default 1;
                            more only with --port 0)
  --auth digest|basic|none  authentication the camera asks for (default digest)
  --user NAME               account the camera accepts (default admin)
  --password TEXT           its password (default admin123)
  --name NAME               camera name, shown in the generated parameter reply (default Cam)
  --params-file PATH        serve these bytes as the parameter reply instead of the generated one
  --mode MODE               how the parameter page answers (default ok):
                              ok       the parameter reply
                              crlf     the parameter reply with every line ending in CR LF
                              missing  404 (the page does not exist)
                              hang     reads the request and never answers
                              close    closes the connection without answering
                              stall    sends the headers and the first 1500 bytes, then nothing
                              error    500
  --delay SECONDS           the parameter page answers (as --mode says) only after this long
  --tls-cert PEM --tls-key PEM  serve HTTPS with this certificate and key
  --log PATH                append one line per request: "<path> <status>" (status 0: no answer)
  --lifetime SECONDS        bound on the stub's life (default 120)
  --until-eof               also end when standard input closes (the starting test died)

Pages; every one sits behind the authentication:
  /cgi-bin/admin/getparam.cgi?system&di&do&camctrl&videoin&capability
                            the parameter page (see --mode); the generated reply is about
                            6 KB of lines "name='value'" ending in LF, the first one
                            "system_hostname='<name>'"
  /bytes?n=N[&zero=K]       N bytes of pattern text: byte i is '\\n' when i % 64 == 63,
                            otherwise chr(ord('a') + i % 26); with zero=K byte K is 0
  /crlf                     "line1\\r\\nline2\\r\\n"
  /hang                     never answers
  /close                    closes the connection without answering
  /stall?n=N                announces 2N bytes, sends the first N of /bytes, then nothing
  /status?code=N            answers with HTTP status N and a short body
  anything else             404
"""

import argparse
import base64
import hashlib
import http.server
import os
import re
import secrets
import ssl
import sys
import threading
import urllib.parse

PARAM_PATH = "/cgi-bin/admin/getparam.cgi?system&di&do&camctrl&videoin&capability"
REALM = "Camera"

stopping = threading.Event()
log_lock = threading.Lock()
nonces = set()
nonces_lock = threading.Lock()


def pattern_bytes(n, zero=None):
    period = bytes(10 if i % 64 == 63 else ord("a") + i % 26 for i in range(64 * 13))  # 64 * 13 = lcm(64, 26)
    out = bytearray((period * (n // len(period) + 1))[:n])
    if zero is not None and 0 <= zero < n:
        out[zero] = 0
    return bytes(out)


def generated_params(name):
    lines = [f"system_hostname='{name}'", "system_firmwareversion='CS-1.0.4'", "system_serialnumber='00A0B1C2D3E4'"]
    for i in range(2):
        lines += [f"di_i{i}_normalstate='high'", f"di_i{i}_status='0'"]
        lines += [f"do_i{i}_normalstate='open'", f"do_i{i}_status='0'"]
    for key in ("pan", "tilt", "zoom", "focus", "iris"):
        lines += [f"camctrl_c0_{key}speed='0'", f"camctrl_c0_{key}range='-100,100'"]
    for s in range(4):
        for key, value in (("codectype", "h264"), ("resolution", "1920x1080"), ("maxframe", "30"),
                           ("intraperiod", "1000"), ("ratecontrolmode", "vbr"), ("quant", "3"),
                           ("bitrate", "4000000"), ("maxvbrbitrate", "8000000"), ("profile", "high"),
                           ("gop", "30"), ("dintraperiod_enable", "0"), ("smartfps_enable", "0")):
            lines.append(f"videoin_c0_s{s}_{s}_{key}='{value}'")
    for key in ("nvideoin", "nvideoinprofile", "nmediastream", "nvideosetting", "naudioin", "naudioout",
                "devicetype", "ptzenabled", "windowless", "protocol_https", "protocol_rtsp", "protocol_sip",
                "videoin_type", "videoin_resolution", "videoin_maxframerate", "videoin_codec", "image_wdrpro",
                "image_iristype", "image_focusassist", "camctrl_privilege", "eptz", "supportsd", "localstorage_seamless",
                "fisheye", "mechanicalpt", "smartstream", "tampering", "motion_window", "pir", "wireless"):
        lines.append(f"capability_{key}='0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20'")
    while sum(len(x) + 1 for x in lines) < 6000:
        lines.append(f"capability_reserved_{len(lines)}='0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15'")
    return ("\n".join(lines) + "\n").encode()


class CameraHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CameraStub/1.0"
    options = None  # set in main()
    params = b""

    def log_message(self, *args):  # the stub's own chatter stays off the test's output
        pass

    def record(self, status):
        if self.options.log:
            with log_lock, open(self.options.log, "a", encoding="utf-8") as f:
                f.write(f"{self.path} {status}\n")

    def reply(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.record(status)

    def never_answer(self):
        self.record(0)
        stopping.wait()

    def close_without_answer(self):
        self.record(0)
        self.close_connection = True

    def stall(self, n):
        body = pattern_bytes(n)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(2 * n))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.record(200)
        stopping.wait()

    def authorized(self):
        o = self.options
        if o.auth == "none":
            return True
        header = self.headers.get("Authorization", "")
        if o.auth == "basic" and header.startswith("Basic "):
            try:
                given = base64.b64decode(header[6:].strip()).decode("utf-8")
            except ValueError:
                return False
            return given == f"{o.user}:{o.password}"
        if o.auth == "digest" and header.startswith("Digest "):
            fields = {m.group(1).lower(): m.group(2) if m.group(2) is not None else m.group(3)
                      for m in re.finditer(r'(\w+)=(?:"([^"]*)"|([^\s,]*))', header[7:])}
            with nonces_lock:
                known = fields.get("nonce") in nonces
            if not known or fields.get("username") != o.user or fields.get("uri") != self.path:
                return False

            def md5(text):
                return hashlib.md5(text.encode("utf-8")).hexdigest()

            ha1 = md5(f"{o.user}:{REALM}:{o.password}")
            ha2 = md5(f"GET:{fields['uri']}")
            if fields.get("qop"):
                expected = md5(f"{ha1}:{fields['nonce']}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:"
                               f"{fields['qop']}:{ha2}")
            else:
                expected = md5(f"{ha1}:{fields['nonce']}:{ha2}")
            return secrets.compare_digest(expected, fields.get("response", ""))
        return False

    def challenge(self):
        body = b"401 Unauthorized\n"
        self.send_response(401)
        if self.options.auth == "basic":
            self.send_header("WWW-Authenticate", f'Basic realm="{REALM}"')
        else:
            nonce = secrets.token_hex(16)
            with nonces_lock:
                nonces.add(nonce)
            self.send_header("WWW-Authenticate", f'Digest realm="{REALM}", nonce="{nonce}", qop="auth", algorithm=MD5')
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.record(401)

    def do_GET(self):
        if not self.authorized():
            self.challenge()
            return
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)

        def number(name, default=None):
            try:
                return int(query[name][0])
            except (KeyError, ValueError):
                return default

        if self.path == PARAM_PATH:
            mode = self.options.mode
            if self.options.delay > 0:
                stopping.wait(self.options.delay)
            if mode == "ok":
                self.reply(200, self.params)
            elif mode == "crlf":
                self.reply(200, self.params.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
            elif mode == "missing":
                self.reply(404, b"404 Not Found\n")
            elif mode == "hang":
                self.never_answer()
            elif mode == "close":
                self.close_without_answer()
            elif mode == "stall":
                self.stall(1500)
            else:
                self.reply(500, b"500 Internal Server Error\n")
        elif url.path == "/bytes":
            self.reply(200, pattern_bytes(max(0, number("n", 0)), number("zero")))
        elif url.path == "/crlf":
            self.reply(200, b"line1\r\nline2\r\n")
        elif url.path == "/hang":
            self.never_answer()
        elif url.path == "/close":
            self.close_without_answer()
        elif url.path == "/stall":
            self.stall(max(1, number("n", 1500)))
        elif url.path == "/status":
            code = number("code", 500)
            self.reply(code, f"status {code}\n".encode())
        else:
            self.reply(404, b"404 Not Found\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        pass  # clients that drop TLS or the connection are part of the tests


def main():
    parser = argparse.ArgumentParser(description="Camera stand-in for tests.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--cameras", type=int, default=1)
    parser.add_argument("--auth", choices=("digest", "basic", "none"), default="digest")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="admin123")
    parser.add_argument("--name", default="Cam")
    parser.add_argument("--params-file")
    parser.add_argument("--mode", choices=("ok", "crlf", "missing", "hang", "close", "stall", "error"), default="ok")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--log")
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--until-eof", action="store_true")
    options = parser.parse_args()
    if options.cameras < 1 or (options.cameras > 1 and options.port != 0):
        parser.error("--cameras needs a count of 1 or more, and free ports (--port 0) for more than 1")

    CameraHandler.options = options
    if options.params_file:
        with open(options.params_file, "rb") as f:
            CameraHandler.params = f.read()
    else:
        CameraHandler.params = generated_params(options.name)

    servers = [Server(("127.0.0.1", options.port), CameraHandler) for _ in range(options.cameras)]
    for server in servers:
        if options.tls_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(options.tls_cert, options.tls_key)
            # The handshake runs in the request's thread, so a silent client blocks no one else.
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    ports = "".join(f"{server.server_address[1]}\n" for server in servers)
    if options.port_file:
        tmp = options.port_file + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write(ports)
        os.replace(tmp, options.port_file)
    print(ports, end="", flush=True)

    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    done = threading.Event()
    if options.until_eof:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            done.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    done.wait(options.lifetime)
    stopping.set()
    sys.stdout.flush()
    os._exit(0)  # requests that never answer must not keep the process alive


if __name__ == "__main__":
    main()
