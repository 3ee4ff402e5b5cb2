#!/usr/bin/env python3
"""A minimal HTTPS server for the Windows client's tests: answers every GET with 200 and a small
JSON body (with Content-Length) on 127.0.0.1, on a port of the system's choosing, which it
writes to PORT_FILE once it listens.
   https_server.py CERT_PEM KEY_PEM PORT_FILE"""
import http.server
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = b'{"ok":true}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


cert, key, port_file = sys.argv[1:4]
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
import os  # noqa: E402  (rename last: the port file appears whole)
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
