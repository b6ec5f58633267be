"""The service process: the bot, the workstations and the HTTP endpoints on
one event loop. Started by tests/service/start, which waits for ready.json."""

import argparse
import asyncio
import concurrent.futures
import json
import logging
import os
import signal
import sys

from . import data, httpd
from .bot import Bot
from .client import log
from .faults import Faults
from .workstation import Workstation

ONLINE_TIMEOUT = 30.0


def _write_json(path, obj):
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(obj, f, indent=2)
    os.replace(tmp, path)


def _prewarm(store, databases):
    """Encodes every thumbnail ahead of use (cheap), so series lists fill at once."""
    for db in databases:
        for series in db.series_by_uid.values():
            try:
                store.get(series, 0, True)
            except Exception:
                log.exception("pre-encoding a thumbnail failed")


async def run(folder):
    with open(os.path.join(folder, "daemon.json")) as f:
        cfg = json.load(f)
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)

    faults = Faults()
    for fault in cfg.get("faults", []):
        faults.set("*", fault["workstation"], fault["mode"], fault.get("params"))
    store = data.ImageStore(os.path.join(folder, "cache"))
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=4)
    workstations = {}
    service = {"pubsub": cfg["pubsub"], "proxy": cfg["proxy"], "proxy_port": cfg["proxy_port"],
               "workstations": workstations}
    databases = []
    for i, w in enumerate(cfg["workstations"]):
        if not w.get("online", True):
            continue
        db = data.Database(data.build(i, w["institution"]))
        databases.append(db)
        workstations[w["jid"]] = Workstation(w, cfg["ca"], db, store, faults, service, pool)
    bot = Bot(cfg["bot"]["jid"], cfg["bot"]["password"], cfg["ca"], cfg["workstations"], faults)
    clients = [bot] + list(workstations.values())
    for c in clients:
        c.start()
    try:
        await asyncio.wait_for(asyncio.gather(*(c.online for c in clients)), ONLINE_TIMEOUT)
    except Exception as exc:
        log.error("clients did not come online: %s", exc)
        return 1

    svc = httpd.Service(loop, bot, faults, cfg, httpd.Accounts(os.path.join(folder, "accounts.json")),
                        workstations)
    regions = [httpd.https_server(svc, cfg["https_cert"], cfg["https_key"]) for _ in range(2)]
    control = httpd.control_server(svc, cfg["token"])
    for server in regions + [control]:
        server.run_in_thread()
    loop.run_in_executor(pool, _prewarm, store, databases)
    _write_json(os.path.join(folder, "ready.json"), {
        "registration_ports": [s.port for s in regions], "control_port": control.port,
        "stream_hosts": {j: w.host.port for j, w in workstations.items()}})
    log.info("service ready")

    prosody_pid = cfg.get("prosody_pid")
    while not stop.is_set():
        try:
            await asyncio.wait_for(stop.wait(), 2.0)
        except asyncio.TimeoutError:
            # Without the server there is nothing to serve: end with it.
            if prosody_pid and not os.path.exists("/proc/%d" % prosody_pid):
                log.error("the XMPP server has gone; stopping")
                break
    log.info("stopping")
    for server in regions + [control]:
        server.shutdown()
        server.server_close()
    await asyncio.gather(*(c.stop() for c in clients), return_exceptions=True)
    await asyncio.sleep(0.2)
    pool.shutdown(wait=False, cancel_futures=True)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args(argv)
    logging.basicConfig(filename=os.path.join(args.dir, "service.log"), level=logging.INFO,
                        format="%(asctime)s %(message)s")
    logging.getLogger("slixmpp").setLevel(logging.WARNING)
    return asyncio.run(run(args.dir))


if __name__ == "__main__":
    sys.exit(main())
