"""Prosody's configuration for the test service, and the readiness check."""

import os
import socket
import time

PLUGIN_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "prosody")
C2S_PORT = 5222


def _lua(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
    if isinstance(value, (list, tuple)):
        return "{ " + "; ".join(_lua(v) for v in value) + " }"
    if isinstance(value, dict):
        return "{ " + "; ".join("[%s] = %s" % (_lua(k), _lua(v)) for k, v in value.items()) + " }"
    raise TypeError(value)


def write_config(folder, cfg):
    """cfg: domain, pubsub, proxy, proxy_port, certs, accounts {user: password}, admin."""
    data = os.path.join(folder, "data")
    os.makedirs(data, mode=0o700, exist_ok=True)
    ssl_opts = {"key": cfg["certs"]["xmpp_key"], "certificate": cfg["certs"]["xmpp_cert"]}
    lines = [
        "-- Written by tests/service/start; every run writes it anew.",
        "run_as_root = true",
        "pidfile = %s" % _lua(os.path.join(folder, "prosody.pid")),
        "data_path = %s" % _lua(data),
        "plugin_paths = %s" % _lua([PLUGIN_DIR]),
        "interfaces = { \"127.0.0.1\" }",
        "local_interfaces = { \"127.0.0.1\" }",
        "c2s_ports = { %d }" % C2S_PORT,
        "c2s_interfaces = { \"127.0.0.1\" }",
        "s2s_ports = { }",
        "http_ports = { }",
        "https_ports = { }",
        "proxy65_ports = { %d }" % cfg["proxy_port"],
        "proxy65_interfaces = { \"127.0.0.1\" }",
        "network_settings = { nagle = false }",
        "log = { { levels = { min = \"info\" }, to = \"file\", filename = %s } }"
        % _lua(os.path.join(folder, "prosody.log")),
        "modules_enabled = { \"roster\"; \"saslauth\"; \"tls\"; \"disco\"; \"ping\"; \"posix\"; \"presence\";"
        " \"message\"; \"iq\"; \"tavro_admin\" }",
        "modules_disabled = { \"s2s\"; \"offline\"; \"register\"; \"http\" }",
        "allow_registration = false",
        "c2s_require_encryption = true",
        "s2s_require_encryption = true",
        "authentication = \"internal_hashed\"",
        "storage = \"internal\"",
        "certificates = %s" % _lua(os.path.dirname(cfg["certs"]["ca"])),
        "ssl = %s" % _lua(ssl_opts),
        "c2s_stanza_size_limit = 4 * 1024 * 1024",
        "",
        "VirtualHost %s" % _lua(cfg["domain"]),
        "    ssl = %s" % _lua(ssl_opts),
        "    tavro_admin = %s" % _lua(cfg["admin"]),
        "    tavro_accounts = %s" % _lua(cfg["accounts"]),
        "",
        "Component %s \"pubsub\"" % _lua(cfg["pubsub"]),
        "    ssl = %s" % _lua(ssl_opts),
        "    modules_enabled = { \"tavro_pubkey\" }",
        "    tavro_user_host = %s" % _lua(cfg["domain"]),
        "",
        "Component %s \"proxy65\"" % _lua(cfg["proxy"]),
        "    ssl = %s" % _lua(ssl_opts),
        "    proxy65_address = \"127.0.0.1\"",
        "",
    ]
    path = os.path.join(folder, "prosody.cfg.lua")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(lines))
    return path


def port_in_use(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_ready(domain, deadline, alive):
    """Ready means a client that opens a stream gets its features back (the
    port is bound earlier than that). `alive()` stops the wait when Prosody
    has exited."""
    header = ("<?xml version='1.0'?><stream:stream to='%s' version='1.0' xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams'>" % domain).encode()
    while time.monotonic() < deadline:
        if not alive():
            return False
        try:
            with socket.create_connection(("127.0.0.1", C2S_PORT), timeout=1.0) as s:
                s.sendall(header)
                got = b""
                while b"</stream:features>" not in got and len(got) < 65536:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    got += chunk
                if b"</stream:features>" in got:
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


