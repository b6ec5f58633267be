"""tests/service/start and tests/service/stop."""

import argparse
import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import time

from . import certs, prosody

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"
DOMAIN = "tavro.test"
PUBSUB = "pubsub." + DOMAIN
PROXY = "proxy." + DOMAIN
READY_TIMEOUT = 40.0
STOP_TIMEOUT = 5.0

WORKSTATIONS = [
    # user, display name, connection code, institution, online
    ("ws1", "Radiology A", "1111-2222", "Tavro Radiology A", True),
    ("ws2", "Cardiology B", "3333-4444", "Tavro Cardiology B", True),
    ("ws3", "Archive C", "5555-6666", "Tavro Archive C", False),
]
TARGETS = [("PACS_MAIN", "Main PACS"), ("WS_3D", "3D Workstation"), ("ARCHIVE", "Long-term Archive")]


def default_dir():
    return os.path.join(os.environ.get("TMPDIR", "/tmp"), "tavro-service-%d" % os.getuid())


def _write(path, obj, mode=0o644):
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as f:
        json.dump(obj, f, indent=2)
        f.write("\n")
    os.replace(tmp, path)


def _ours(pid, folder):
    """True when `pid` is a process this folder's start made (its command
    line names the folder), so a reused PID is never signalled."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return folder.encode() in f.read()
    except OSError:
        return False


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def stop_folder(folder):
    """Ends the processes that start recorded for `folder`; True when any ran."""
    path = os.path.join(folder, "pids.json")
    try:
        with open(path) as f:
            pids = json.load(f)
    except (OSError, ValueError):
        pids = {}
    ran = False
    # The service process first, so its clients leave before the server goes.
    for name in ("daemon", "prosody"):
        pid = pids.get(name)
        if not isinstance(pid, int) or not _alive(pid) or not _ours(pid, folder):
            continue
        ran = True
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_TIMEOUT
        while _alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if _alive(pid):
            os.kill(pid, signal.SIGKILL)
            deadline = time.monotonic() + STOP_TIMEOUT
            while _alive(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
    for name in ("pids.json", "ready.json", "service.json"):
        try:
            os.unlink(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    return ran


def _tail(path, lines=20):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def _parse_fault(text):
    """WS:MODE[:key=value,...] -> dict."""
    parts = text.split(":", 2)
    if len(parts) < 2:
        raise argparse.ArgumentTypeError("--fault takes WORKSTATION:MODE[:key=value,...]")
    params = {}
    if len(parts) == 3 and parts[2]:
        for kv in parts[2].split(","):
            k, _, v = kv.partition("=")
            params[k.strip()] = v.strip()
    ws = parts[0] if "@" in parts[0] else "%s@%s" % (parts[0], DOMAIN)
    return {"workstation": ws.lower(), "mode": parts[1], "params": params}


def summary(info):
    """service.json as start prints it: without the control token."""
    return json.dumps({k: v for k, v in info.items() if k != "control_token"}, indent=2)


def start(argv):
    parser = argparse.ArgumentParser(prog="tests/service/start",
                                     description="Starts the local test service on 127.0.0.1.")
    parser.add_argument("--dir", default=default_dir(), help="service folder (default %(default)s)")
    parser.add_argument("--demo", action="store_true",
                        help="keep accounts between runs and print a summary for people")
    parser.add_argument("--fault", action="append", default=[], type=_parse_fault,
                        help="WORKSTATION:MODE[:key=value,...] for every device (repeatable)")
    args = parser.parse_args(argv)
    folder = os.path.abspath(args.dir)
    os.makedirs(folder, mode=0o700, exist_ok=True)

    from .faults import FaultError, normalise
    try:
        for f in args.fault:
            normalise(f["mode"], f["params"])
    except FaultError as exc:
        print("start: %s" % exc, file=sys.stderr)
        return 2

    stop_folder(folder)
    if prosody.port_in_use(prosody.C2S_PORT):
        print("start: port %d on 127.0.0.1 is in use: is another test service running?"
              " (tests/service/stop --dir DIR ends it)" % prosody.C2S_PORT, file=sys.stderr)
        return 1

    t0 = time.monotonic()
    pdir = os.path.join(folder, "prosody")
    if not args.demo:
        shutil.rmtree(pdir, ignore_errors=True)
        for name in ("accounts.json",):
            try:
                os.unlink(os.path.join(folder, name))
            except FileNotFoundError:
                pass
    for name in ("service.log",):
        try:
            os.unlink(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    os.makedirs(pdir, mode=0o700, exist_ok=True)
    paths = certs.make_certificates(os.path.join(folder, "certs"), DOMAIN, [PUBSUB, PROXY])

    bot = {"jid": "bot@" + DOMAIN, "password": secrets.token_urlsafe(16)}
    workstations = [{"jid": "%s@%s" % (u, DOMAIN), "password": secrets.token_urlsafe(16), "name": name,
                     "code": code, "institution": inst, "online": online, "targets": TARGETS}
                    for u, name, code, inst, online in WORKSTATIONS]
    accounts = {"bot": bot["password"]}
    accounts.update({w["jid"].split("@")[0]: w["password"] for w in workstations})
    proxy_port = prosody.free_port()
    config = prosody.write_config(pdir, {"domain": DOMAIN, "pubsub": PUBSUB, "proxy": PROXY,
                                         "proxy_port": proxy_port, "certs": paths, "accounts": accounts,
                                         "admin": bot["jid"]})

    pids = {}
    pids_path = os.path.join(folder, "pids.json")

    def spawn(name, cmd, log_name, env=None):
        with open(os.path.join(folder, log_name), "ab") as out:
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out, cwd=folder,
                                    start_new_session=True, env=env)
        pids[name] = proc.pid
        _write(pids_path, pids, 0o600)
        return proc

    def fail(message, log_path):
        print("start: %s" % message, file=sys.stderr)
        tail = _tail(log_path)
        if tail:
            print(tail, file=sys.stderr)
        stop_folder(folder)
        return 1

    server = spawn("prosody", ["prosody", "-F", "--config", config], os.path.join("prosody", "prosody.out"))
    if not prosody.wait_ready(DOMAIN, time.monotonic() + 10.0, lambda: server.poll() is None):
        return fail("the XMPP server did not start", os.path.join(pdir, "prosody.log"))

    token = secrets.token_hex(16)
    _write(os.path.join(folder, "daemon.json"), {
        "domain": DOMAIN, "pubsub": PUBSUB, "proxy": PROXY, "proxy_port": proxy_port,
        "ca": paths["ca"], "https_cert": paths["https_cert"], "https_key": paths["https_key"],
        "bot": bot, "workstations": workstations, "token": token, "faults": args.fault,
        "prosody_pid": server.pid}, 0o600)
    env = dict(os.environ, PYTHONPATH=HERE, PYTHONDONTWRITEBYTECODE="1")
    daemon = spawn("daemon", [PYTHON, "-m", "tavro_service.daemon", "--dir", folder], "service.out", env)
    ready_path = os.path.join(folder, "ready.json")
    deadline = time.monotonic() + READY_TIMEOUT
    while not os.path.exists(ready_path):
        if daemon.poll() is not None or time.monotonic() > deadline:
            return fail("the service process did not come up", os.path.join(folder, "service.log"))
        time.sleep(0.05)
    with open(ready_path) as f:
        ready = json.load(f)

    urls = ["https://127.0.0.1:%d/jabber" % p for p in ready["registration_ports"]]
    client_config = {
        "TAVRO_REGISTRATION_URL_AMERICA": urls[0],
        "TAVRO_REGISTRATION_URL_EUROPE": urls[1],
        "TAVRO_XMPP_DOMAIN": DOMAIN,
        "TAVRO_PUBSUB_HOST": PUBSUB,
        "TAVRO_HELP_URL": "https://127.0.0.1:%d/help" % ready["registration_ports"][0],
        "TAVRO_CA_CERTIFICATE": paths["ca"],
    }
    config_path = os.path.join(folder, "service-config.json")
    _write(config_path, client_config)
    info = {
        "dir": folder,
        "domain": DOMAIN,
        "xmpp_host": "127.0.0.1",
        "xmpp_port": prosody.C2S_PORT,
        "pubsub_host": PUBSUB,
        "proxy_jid": PROXY,
        "proxy_port": proxy_port,
        "bot_jid": bot["jid"],
        "ca_certificate": paths["ca"],
        "service_config": config_path,
        "registration_url": urls[0],
        "registration_urls": {"America": urls[0], "Europe": urls[1]},
        "help_url": client_config["TAVRO_HELP_URL"],
        "control_url": "http://127.0.0.1:%d" % ready["control_port"],
        "control_token": token,
        "workstations": [{"jid": w["jid"], "name": w["name"], "code": w["code"], "online": w["online"],
                          "stream_host_port": ready["stream_hosts"].get(w["jid"])}
                         for w in workstations],
        "pids": pids,
        "demo": args.demo,
    }
    # service.json holds the control token: readable by its owner only. What
    # is printed may end up in a log others can read, so it leaves the token out.
    _write(os.path.join(folder, "service.json"), info, 0o600)
    print(summary(info))
    if args.demo:
        print("\nTavro test service is up in %.1f s. In the app, create an account (any e-mail address and"
              " a password of 4+ characters, either region), then add a workstation with one of these codes:"
              % (time.monotonic() - t0), file=sys.stderr)
        for w in info["workstations"]:
            print("  %-14s code %s%s" % (w["name"], w["code"], "" if w["online"] else "  (stays offline)"),
                  file=sys.stderr)
    return 0


def stop(argv):
    parser = argparse.ArgumentParser(prog="tests/service/stop",
                                     description="Stops the test service started in DIR.")
    parser.add_argument("--dir", default=default_dir())
    args = parser.parse_args(argv)
    stop_folder(os.path.abspath(args.dir))
    return 0
