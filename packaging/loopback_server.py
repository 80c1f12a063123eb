#!/usr/bin/env python3
"""Serves DIR as static files on 127.0.0.1, on PORT or on a port the kernel
picks, which it prints on the first line. For the tests that meet the
release and the repositories as a download; the test that starts it stops
it. (A fixed PORT is for a network namespace of the test's own.)

    loopback_server.py [--port PORT] DIR [HOOK]

HOOK, a script, stands for a publication that lands while a client
updates: when a client asks for a file named InRelease or repomd.xml while
HOOK exists, the server reads the file, runs HOOK once (removing it
first), and only then sends what it read. What the client asks for next
comes from the tree as HOOK left it.

Two answers stand for a hostile server: a file that is not there, for
which NAME.endless is, comes as a chunked answer that never ends; one for
which NAME.stalled is gets its status line and headers, then nothing,
until the client goes. The endless answer's log line says how many bytes
the client took before it went.
"""
import functools
import http.server
import io
import os
import subprocess
import sys
import threading

top_files = ("InRelease", "repomd.xml")
hook_lock = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, hook=None, **kwargs):
        self.hook = hook
        super().__init__(*args, **kwargs)

    def send_head(self):
        path = self.translate_path(self.path)
        if self.hook and os.path.basename(path) in top_files and os.path.isfile(path):
            with hook_lock:
                if os.path.exists(self.hook):
                    with open(path, "rb") as f:
                        before = f.read()
                        modified = os.fstat(f.fileno()).st_mtime
                    hook = self.hook + ".running"
                    os.rename(self.hook, hook)
                    subprocess.run(["bash", hook], check=True, stdout=sys.stderr)
                    self.send_response(200)
                    self.send_header("Content-Type", self.guess_type(path))
                    self.send_header("Content-Length", str(len(before)))
                    self.send_header("Last-Modified", self.date_time_string(modified))
                    self.end_headers()
                    return io.BytesIO(before)
        return super().send_head()

    def do_GET(self):
        path = self.translate_path(self.path)
        if not os.path.exists(path) and os.path.exists(path + ".endless"):
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"x" * 65536
            sent = 0
            try:
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    sent += len(chunk)
            except OSError:
                # How much the client took before it went, for the tests
                # of a download's cap.
                self.log_message("endless answer: %d bytes sent before the client went", sent)
            return
        if not os.path.exists(path) and os.path.exists(path + ".stalled"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            self.rfile.read(1)
            return
        super().do_GET()


args = sys.argv[1:]
port = 0
if args[:1] == ["--port"]:
    port = int(args[1])
    args = args[2:]
hook = os.path.abspath(args[1]) if len(args) > 1 else None
handler = functools.partial(Handler, directory=args[0], hook=hook)
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
