"""The service's bot: adds a workstation to a user's roster for its
connection code ("nick" and "id"), removes it again ("deregister"), and does
the account work of the registration endpoint through the server plugin."""

import asyncio
import xml.etree.ElementTree as ET

from . import envelope
from .client import Client, find_root, log


class Bot(Client):
    def __init__(self, jid, password, ca, workstations, faults):
        super().__init__(jid, password, ca, "bot")
        # code -> workstation bare JID; bare JID -> display name
        self.by_code = {w["code"]: w["jid"] for w in workstations}
        self.known = {w["jid"] for w in workstations}
        self.faults = faults

    def on_root_message(self, msg):
        root = find_root(msg.xml)
        sender = msg["from"]
        if root is None or not sender.user or sender.domain != self.boundjid.domain:
            return
        asyncio.ensure_future(self._handle(root, sender))

    async def _handle(self, root, sender):
        try:
            await self._answer(root, sender)
        except Exception:
            log.exception("bot: handling a command from %s failed", sender.bare)

    async def _answer(self, root, sender):
        device = sender.bare
        faults = self.faults.active(device, self.boundjid.bare)
        nick, code, dereg = root.find("nick"), root.find("id"), root.find("deregister")
        if dereg is not None:
            status, text = await self._deregister(device, (dereg.text or "").strip())
        elif nick is not None or code is not None:
            status, text = await self._register(device, (nick.text if nick is not None else "") or "",
                                                (code.text if code is not None else "") or "")
        else:
            return
        if faults.applies("no-reply", "register"):
            return
        slow = faults.applies("slow", "register")
        if slow:
            await asyncio.sleep(slow["seconds"])
        forced = faults.get("status")
        if forced:
            status, text = forced["value"], forced["text"]
        response = ET.Element("registerResponse")
        if faults.get("no-status") is None:
            response.set("status", status)
        response.text = text
        reply = envelope.plain(response, root.get("id") or "")
        self.send_raw('<message to="%s">%s</message>' % (
            sender.full.replace('"', "&quot;"), envelope.element_text(reply)))

    async def _register(self, device, nick, code):
        ws = self.by_code.get(code.strip())
        if ws is None:
            return "FAILURE", "The connection code is not valid."
        if not nick.strip():
            return "FAILURE", "Please give the connection a name."
        err = await self.admin(action="link", device=device, workstation=ws, name=nick.strip())
        if err:
            log.info("bot: linking a workstation failed: %s", err)
            return "FAILURE", "The workstation could not be added. Please try again later."
        log.info("bot: %s added %s", device, ws)
        return "SUCCESS", "The workstation was added."

    async def _deregister(self, device, ws):
        ws = ws.lower()
        if ws not in self.known:
            return "FAILURE", "Unknown workstation."
        err = await self.admin(action="unlink", device=device, workstation=ws)
        if err:
            return "FAILURE", "The workstation could not be removed."
        log.info("bot: %s removed %s", device, ws)
        return "SUCCESS", "The workstation was removed."
