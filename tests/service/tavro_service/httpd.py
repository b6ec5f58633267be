"""The registration endpoint (HTTPS, "/jabber"), the help page, and the
control endpoint through which tests choose fault modes and make accounts.
Both listen on 127.0.0.1 only; request URLs are never logged with their
query, so no password reaches the log."""

import asyncio
import hmac
import json
import os
import re
import secrets
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

from .client import log
from .faults import FaultError

SLOW_SECONDS = 15.0
CALL_TIMEOUT = 15.0
MAX_BODY = 64 * 1024
REGISTRATION_MODES = ("slow", "error", "garbage", "status500", "oversize", "normal")
DEFAULT_PREFIXES = {"slow-": "slow", "fail-": "error", "garbage-": "garbage", "status500-": "status500",
                    "oversize-": "oversize"}
OVERSIZE_BYTES = 3 * 1024 * 1024

HELP_PAGE = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tavro help</title></head>
<body><h1>Tavro</h1><p>This is the help page of the local test service.</p></body></html>
"""


def answer_xml(state, message, username="", password="", server="", bot=""):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<response state="%s">' % escape(state, {'"': "&quot;"})]
    for tag, text in (("message", message), ("username", username), ("password", password),
                      ("xmppServer", server), ("xmppBot", bot)):
        parts.append("<%s>%s</%s>" % (tag, escape(text), tag))
    parts.append("</response>\n")
    return "".join(parts).encode("utf-8")


class Accounts:
    """Registration user names (e-mail addresses) and the XMPP account user
    each one was given. Passwords live only in the XMPP server."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        try:
            with open(path) as f:
                self.names = json.load(f)
        except (OSError, ValueError):
            self.names = {}

    def lookup(self, username):
        with self.lock:
            return self.names.get(username.strip().lower())

    def propose(self, username):
        base = re.sub(r"[^a-z0-9._-]", "_", username.strip().lower())[:48].strip("._-") or "user"
        with self.lock:
            taken = set(self.names.values())
        node, n = base, 1
        while node in taken:
            n += 1
            node = "%s-%d" % (base, n)
        return node

    def add(self, username, node):
        with self.lock:
            self.names[username.strip().lower()] = node
            tmp = self.path + ".tmp"
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                json.dump(self.names, f)
            os.replace(tmp, self.path)


class Service:
    """What the HTTP handlers need: the event loop that runs the XMPP
    clients, the bot (which does the account work), and the settings."""

    def __init__(self, loop, bot, faults, cfg, accounts, workstations):
        self.loop, self.bot, self.faults, self.cfg = loop, bot, faults, cfg
        self.accounts, self.workstations = accounts, workstations
        self.prefixes = dict(DEFAULT_PREFIXES)
        self.prefix_lock = threading.Lock()

    def call(self, coro):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(CALL_TIMEOUT)

    def mode_for(self, username):
        name = username.strip().lower()
        with self.prefix_lock:
            for prefix, mode in sorted(self.prefixes.items(), key=lambda kv: -len(kv[0])):
                if name.startswith(prefix):
                    return mode
        return "normal"

    def success(self, message, node, password):
        return answer_xml("success", message, node, password, "127.0.0.1", self.cfg["bot"]["jid"])

    def register(self, params):
        """(HTTP status, body, delay in seconds) for one registration request."""
        username = params.get("username", "")
        password = params.get("password", "")
        create = params.get("create", "").strip().lower() == "true"
        mode = self.mode_for(username)
        if mode == "slow":
            return 200, answer_xml("error", "The service did not answer in time."), SLOW_SECONDS
        if mode == "garbage":
            return 200, b"this is not <xml", 0
        if mode == "oversize":
            return 200, answer_xml("error", "x" * OVERSIZE_BYTES), 0
        if mode == "error":
            return 200, answer_xml("error", "The registration service is unavailable."), 0
        if mode == "status500":
            return 500, answer_xml("error", "Internal server error."), 0
        if create:
            if not username.strip() or len(password) < 4:
                return 200, answer_xml("error", "Please give a user name and a password of at least 4 characters."), 0
            if self.accounts.lookup(username):
                return 200, answer_xml("error", "This user name is already taken."), 0
            node = self.accounts.propose(username)
            err = self.call(self.bot.admin(action="create", user=node, password=password))
            if err == "conflict":
                return 200, answer_xml("error", "This user name is already taken."), 0
            if err:
                return 200, answer_xml("error", "The account could not be made. Please try again."), 0
            self.accounts.add(username, node)
            log.info("registration: made account %s", node)
            return 200, self.success("Your account was created.", node, password), 0
        node = self.accounts.lookup(username) or username.strip().lower()
        err = self.call(self.bot.admin(action="check", user=node, password=password)) if node else "item-not-found"
        if err:
            return 200, answer_xml("error", "The user name or the password is not correct."), 0
        return 200, self.success("Welcome back.", node, password), 0

    def new_account(self, prefix="t"):
        node = "%s%s" % (re.sub(r"[^a-z0-9]", "", prefix.lower())[:16] or "t", secrets.token_hex(6))
        password = secrets.token_urlsafe(12)
        err = self.call(self.bot.admin(action="create", user=node, password=password))
        if err:
            raise RuntimeError("account creation failed: %s" % err)
        self.accounts.add(node, node)
        return {"username": node, "password": password, "jid": "%s@%s" % (node, self.cfg["domain"])}


class _Quiet(BaseHTTPRequestHandler):
    timeout = 10
    protocol_version = "HTTP/1.1"
    server_version = "TavroTestService/1"

    def log_message(self, fmt, *args):
        pass

    def send(self, status, body, ctype):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True


class RegistrationHandler(_Quiet):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        log.info("https: GET %s", url.path)
        if url.path == "/help":
            self.send(200, HELP_PAGE, "text/html; charset=utf-8")
            return
        if url.path != "/jabber":
            self.send(404, b"not found\n", "text/plain")
            return
        params = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        try:
            status, body, delay = self.server.service.register(params)
        except Exception as exc:
            log.info("registration failed: %s", type(exc).__name__)
            status, body, delay = 200, answer_xml("error", "The service had a problem. Please try again."), 0
        if delay:
            time.sleep(delay)
        self.send(status, body, "text/xml; charset=utf-8")


class ControlHandler(_Quiet):
    def do_GET(self):
        if not self.authorised():
            return
        if self.path == "/status":
            svc = self.server.service
            status = {"workstations": [{"jid": j, "online": w.online.done() and w.online.exception() is None}
                                       for j, w in svc.workstations.items()],
                      "faults": svc.faults.snapshot()}
            self.reply(200, status)
        else:
            self.reply(404, {"error": "not found"})

    def do_POST(self):
        if not self.authorised():
            return
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self.reply(400, {"error": "bad body"})
            return
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
            if not isinstance(body, dict):
                raise ValueError
        except ValueError:
            self.reply(400, {"error": "body must be a JSON object"})
            return
        handler = {"/fault": self.fault, "/clear": self.clear, "/account": self.account,
                   "/link": self.link, "/kick": self.kick, "/registration": self.registration}.get(self.path)
        if handler is None:
            self.reply(404, {"error": "not found"})
            return
        try:
            self.reply(200, handler(self.server.service, body))
        except (FaultError, KeyError, TypeError, ValueError) as exc:
            self.reply(400, {"error": str(exc)})
        except Exception as exc:
            self.reply(500, {"error": "%s: %s" % (type(exc).__name__, exc)})

    def authorised(self):
        token = self.headers.get("X-Tavro-Token") or ""
        if not hmac.compare_digest(token.encode(), self.server.token.encode()):
            self.reply(403, {"error": "missing or wrong X-Tavro-Token"})
            return False
        return True

    def reply(self, status, obj):
        self.send(status, (json.dumps(obj) + "\n").encode(), "application/json")

    @staticmethod
    def _jid(body, key):
        value = body[key]
        if not isinstance(value, str) or not value.strip():
            raise ValueError("%s must be a JID" % key)
        return value.strip().split("/", 1)[0].lower()

    def fault(self, svc, body):
        device = "*" if body.get("device") == "*" else self._jid(body, "device")
        peer = self._jid(body, "workstation")
        params = body.get("params") or {}
        if not isinstance(params, dict):
            raise ValueError("params must be an object")
        merged = svc.faults.set(device, peer, str(body["mode"]), params)
        log.info("control: %s for %s at %s", body["mode"], device, peer)
        return {"ok": True, "params": merged}

    def clear(self, svc, body):
        device = "*" if body.get("device") == "*" else self._jid(body, "device")
        peer = self._jid(body, "workstation") if body.get("workstation") else None
        svc.faults.clear(device, peer)
        return {"ok": True}

    def account(self, svc, body):
        return svc.new_account(str(body.get("prefix") or "t"))

    def link(self, svc, body):
        err = svc.call(svc.bot.admin(action="link", device=self._jid(body, "device"),
                                     workstation=self._jid(body, "workstation"),
                                     name=str(body.get("name") or "Workstation")))
        if err:
            raise ValueError("link failed: %s" % err)
        return {"ok": True}

    def kick(self, svc, body):
        err = svc.call(svc.bot.admin(action="kick", device=self._jid(body, "device")))
        if err:
            raise ValueError("kick failed: %s" % err)
        return {"ok": True}

    def registration(self, svc, body):
        prefix, mode = str(body["prefix"]).strip().lower(), str(body["mode"])
        if not prefix or mode not in REGISTRATION_MODES:
            raise ValueError("prefix must be given and mode one of %s" % ", ".join(REGISTRATION_MODES))
        with svc.prefix_lock:
            if mode == "normal":
                svc.prefixes.pop(prefix, None)
            else:
                svc.prefixes[prefix] = mode
        return {"ok": True}


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler, service, tls=None, token=None):
        super().__init__(("127.0.0.1", 0), handler)
        self.service, self.tls, self.token = service, tls, token

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the request's own thread, under its time-out.
        request.settimeout(10)
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        self.RequestHandlerClass(request, client_address, self)

    @property
    def port(self):
        return self.server_address[1]

    def run_in_thread(self):
        t = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
        t.start()
        return t


def https_server(service, cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return _Server(RegistrationHandler, service, tls=ctx)


def control_server(service, token):
    return _Server(ControlHandler, service, token=token)
