"""The initiator's side of SOCKS5 bytestreams: a stream host of one's own,
and the client handshake with a proxy."""

import asyncio
import hashlib

HANDSHAKE_TIMEOUT = 10.0


def stream_hash(sid, initiator, target):
    return hashlib.sha1((sid + initiator + target).encode("utf-8")).hexdigest()


def _reply(code, addr):
    return bytes([5, code, 0, 3, len(addr)]) + addr + b"\x00\x00"


class StreamHost:
    """Listens on 127.0.0.1; a target that connects with an expected hash is
    handed to whoever waits for that hash."""

    def __init__(self):
        self.expected = {}
        self.server = None
        self.port = None

    async def start(self):
        self.server = await asyncio.start_server(self._client, "127.0.0.1", 0)
        self.port = self.server.sockets[0].getsockname()[1]

    def expect(self, digest):
        fut = asyncio.get_running_loop().create_future()
        self.expected[digest] = fut
        return fut

    def release(self, digest, taken):
        """Ends the wait for `digest`; a connection that came but was not
        `taken` is closed."""
        fut = self.expected.pop(digest, None)
        if fut is None:
            return
        if not fut.done():
            fut.cancel()
        elif not taken and not fut.cancelled() and fut.exception() is None:
            fut.result()[1].close()

    async def _client(self, reader, writer):
        try:
            await asyncio.wait_for(self._handshake(reader, writer), HANDSHAKE_TIMEOUT)
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, ConnectionError, ValueError):
            writer.close()

    async def _handshake(self, reader, writer):
        head = await reader.readexactly(2)
        if head[0] != 5:
            raise ValueError("not SOCKS5")
        methods = await reader.readexactly(head[1])
        if 0 not in methods:
            writer.write(b"\x05\xff")
            raise ValueError("no acceptable method")
        writer.write(b"\x05\x00")
        req = await reader.readexactly(5)
        if req[0] != 5 or req[1] != 1 or req[3] != 3:
            raise ValueError("bad request")
        addr = await reader.readexactly(req[4])
        await reader.readexactly(2)
        fut = self.expected.get(addr.decode("ascii", "replace"))
        if fut is None or fut.done():
            writer.write(_reply(2, addr))
            await writer.drain()
            raise ValueError("unknown stream")
        writer.write(_reply(0, addr))
        await writer.drain()
        fut.set_result((reader, writer))

    def close(self):
        if self.server:
            self.server.close()
        for fut in self.expected.values():
            if not fut.done():
                fut.cancel()


async def connect_proxy(host, port, digest):
    """Connects to a SOCKS5 proxy for the stream `digest`; (reader, writer)."""
    async def go():
        reader, writer = await asyncio.open_connection(host, port)
        try:
            writer.write(b"\x05\x01\x00")
            if await reader.readexactly(2) != b"\x05\x00":
                raise ConnectionError("proxy refused the method")
            addr = digest.encode("ascii")
            writer.write(bytes([5, 1, 0, 3, len(addr)]) + addr + b"\x00\x00")
            rep = await reader.readexactly(5)
            await reader.readexactly(rep[4] + 2)
            if rep[1] != 0:
                raise ConnectionError("proxy refused the stream")
            return reader, writer
        except BaseException:
            writer.close()
            raise
    return await asyncio.wait_for(go(), HANDSHAKE_TIMEOUT)
