#!/usr/bin/env python3
"""Serves DIR as static files on 127.0.0.1, on a port the kernel picks,
which it prints on the first line. For the tests that meet the release and
the repositories as a download; the test that starts it stops it.

    loopback_server.py DIR
"""
import functools
import http.server
import sys

handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
