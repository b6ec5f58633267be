"""Fault modes, scoped to one device account and one peer (a workstation or
the bot), so that tests running in parallel against one service never see
each other's faults. The device "*" stands for every device (the --fault
option of start)."""

import threading

KINDS = {"query", "targets", "dicommove", "ack", "offer", "images", "register"}

# mode -> default parameters. A parameter given by a test must be one of these.
MODES = {
    # Replies and image stanzas (kinds: comma list of KINDS, or "all").
    "bad-signature": {"kinds": "all"},
    "plain": {"kinds": "all"},
    "wrong-sender": {"kinds": "all"},
    "slow": {"kinds": "all", "seconds": 12.0},
    "no-reply": {"kinds": "all"},
    # Command results.
    "targets-failure": {"text": "DICOM targets are not available."},
    "targets-empty": {},
    "move-failure": {"text": "The DICOM station did not accept the study."},
    "no-status": {},
    "status": {"value": "FAILURE", "text": "Registration refused."},
    # The bytestream of a file move.
    "stall": {"bytes": 1000, "seconds": 120.0},
    "close-mid-stanza": {"bytes": 0},
    "drip": {"bytes": 200, "interval": 10.0, "seconds": 600.0},
    "silence-after-last": {"seconds": 120.0},
    "unknown-move-id": {"after": 0},
    "garbage": {"after": 0},
    "non-utf8": {"after": 0},
    "oversize": {"after": 0, "bytes": 40 * 1024 * 1024},
    "series-escape": {"value": "../x"},
    "streamhost": {"use": "both"},
}


class FaultError(ValueError):
    pass


def normalise(mode, params):
    if mode not in MODES:
        raise FaultError("unknown mode %r" % mode)
    merged = dict(MODES[mode])
    for key, value in (params or {}).items():
        if key not in merged:
            raise FaultError("mode %s has no parameter %r" % (mode, key))
        default = merged[key]
        try:
            merged[key] = type(default)(value) if not isinstance(default, str) else str(value)
        except (TypeError, ValueError):
            raise FaultError("parameter %s of %s must be a %s" % (key, mode, type(default).__name__))
    if "kinds" in merged and merged["kinds"] != "all":
        kinds = {k.strip() for k in merged["kinds"].split(",") if k.strip()}
        if not kinds or not kinds <= KINDS:
            raise FaultError("kinds must be 'all' or a comma list of %s" % ", ".join(sorted(KINDS)))
    if mode == "streamhost" and merged["use"] not in ("both", "direct", "proxy"):
        raise FaultError("streamhost use must be both, direct or proxy")
    return merged


class Active:
    """The modes in force for one device and one peer."""

    def __init__(self, modes):
        self.modes = modes

    def get(self, mode):
        return self.modes.get(mode)

    def applies(self, mode, kind):
        params = self.modes.get(mode)
        if params is None:
            return None
        kinds = params.get("kinds", "all")
        if kinds == "all" or kind in {k.strip() for k in kinds.split(",")}:
            return params
        return None


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.table = {}

    def set(self, device, peer, mode, params=None):
        merged = normalise(mode, params)
        with self.lock:
            self.table.setdefault((device, peer), {})[mode] = merged
        return merged

    def clear(self, device, peer=None):
        with self.lock:
            for key in [k for k in self.table if k[0] == device and (peer is None or k[1] == peer)]:
                del self.table[key]

    def active(self, device, peer):
        with self.lock:
            modes = dict(self.table.get(("*", peer), {}))
            modes.update(self.table.get((device, peer), {}))
        return Active(modes)

    def snapshot(self):
        with self.lock:
            return [{"device": d, "peer": p, "modes": m} for (d, p), m in self.table.items()]
