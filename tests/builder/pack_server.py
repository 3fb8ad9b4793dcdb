"""HTTPS server for the builder-pack tests: serves the files of a folder over TLS on 127.0.0.1.

Usage: pack_server.py ROOT CERT KEY. Prints its port on the first line of stdout. For a file NAME,
an optional NAME.json changes the answer: {"length": n | null} announces another Content-Length
(null: none, the body ends when the connection closes), {"extra": n} sends n more bytes after the
body, {"redirect": url} answers 302 to url, {"rate": n} sends the body n bytes a second (0: nothing
after the headers, the connection held for a minute). Every request path is appended to
ROOT/requests.log.
"""
import http.server
import json
import os
import ssl
import sys
import time

root, cert, key = sys.argv[1:4]
sys.stderr = open(os.devnull, "w")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # one request per connection: a body without a length ends at close

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        name = self.path.lstrip("/")
        options = {}
        if os.path.isfile(os.path.join(root, name + ".json")):
            with open(os.path.join(root, name + ".json")) as f:
                options = json.load(f)
        if "redirect" in options:
            self.send_response(302)
            self.send_header("Location", options["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        length = options.get("length", len(body))
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        data = body + b"x" * options.get("extra", 0)
        rate = options.get("rate")
        try:
            if rate is None:
                self.wfile.write(data)
            elif rate == 0:
                time.sleep(60)
            else:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    time.sleep(1 / rate)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
