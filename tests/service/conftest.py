"""The service for the service's own tests: the running one named by
TAVRO_SERVICE_DIR when there is one, else a private one for this session."""

import json
import os
import subprocess
import sys
import urllib.request

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)


class Service:
    def __init__(self, info):
        self.info = info

    def __getitem__(self, key):
        return self.info[key]

    def control(self, path, body=None, timeout=20):
        req = urllib.request.Request(self.info["control_url"] + path, method="POST" if body is not None else "GET",
                                     data=json.dumps(body).encode() if body is not None else None,
                                     headers={"X-Tavro-Token": self.info["control_token"],
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            return json.load(resp)

    def workstation(self, index):
        return self.info["workstations"][index]


@pytest.fixture(scope="session")
def service(tmp_path_factory):
    shared = os.environ.get("TAVRO_SERVICE_DIR")
    if shared and os.path.exists(os.path.join(shared, "service.json")):
        with open(os.path.join(shared, "service.json")) as f:
            yield Service(json.load(f))
        return
    folder = str(tmp_path_factory.mktemp("service"))
    out = subprocess.run([os.path.join(HERE, "start"), "--dir", folder], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    try:
        # The printed summary leaves the control token out; the file has it.
        with open(os.path.join(folder, "service.json")) as f:
            yield Service(json.load(f))
    finally:
        subprocess.run([os.path.join(HERE, "stop"), "--dir", folder], timeout=60)
