#!/usr/bin/python3
"""A forwarding proxy on 127.0.0.1 that behaves like a user's link: each
direction is one shared line of a fixed bandwidth, and every byte arrives a
fixed one-way delay after it has gone down the line. A new connection pays
one round trip before its first byte moves, as a TCP handshake would.

    shapedlink.py --to HOST:PORT [--to HOST:PORT ...] --mbit 50 --rtt-ms 20 --stats FILE

Every --to gets a port of its own on 127.0.0.1, printed as "listening on
PORT for HOST:PORT" once it accepts connections; all of them share the one
link. The bytes that crossed the line in each direction, over all connections so
far, are kept in FILE as "up BYTES down BYTES" (client to server, server to
client) after every change of connection state, and on SIGUSR1.
"""

import argparse
import asyncio
import functools
import signal
import time

PIECE = 16 * 1024           # bytes taken from a socket at a time
QUEUED_LIMIT = 1024 * 1024  # bytes on the line per connection and direction before reading pauses


class Line:
    """One direction of the link: a serial line, then a delay."""

    def __init__(self, bytes_per_second, delay):
        self.bytes_per_second = bytes_per_second
        self.delay = delay
        self.free_at = 0.0
        self.bytes = 0

    def send(self, size):
        """Puts size bytes on the line now; returns when they arrive."""
        now = time.monotonic()
        start = max(now, self.free_at)
        self.free_at = start + size / self.bytes_per_second
        self.bytes += size
        return self.free_at + self.delay


class Link:
    def __init__(self, args):
        rate = args.mbit * 1e6 / 8
        self.up = Line(rate, args.rtt_ms / 2000)
        self.down = Line(rate, args.rtt_ms / 2000)
        self.rtt = args.rtt_ms / 1000
        self.stats = args.stats

    def write_stats(self):
        if self.stats:
            with open(self.stats, 'w') as out:
                out.write(f'up {self.up.bytes} down {self.down.bytes}\n')

    async def pump(self, reader, writer, line):
        """Moves one direction's bytes through its line, in order."""
        queue = asyncio.Queue()
        queued = 0
        space = asyncio.Event()
        space.set()

        broken = False

        async def deliver():
            nonlocal queued, broken
            try:
                while True:
                    arrival, data = await queue.get()
                    wait = arrival - time.monotonic()
                    if wait > 0:
                        await asyncio.sleep(wait)
                    if data is None:
                        break
                    writer.write(data)
                    await writer.drain()
                    queued -= len(data)
                    if queued < QUEUED_LIMIT:
                        space.set()
                if writer.can_write_eof():
                    writer.write_eof()
            except ConnectionError:
                broken = True
                space.set()

        delivering = asyncio.ensure_future(deliver())
        try:
            while not broken:
                await space.wait()
                data = await reader.read(PIECE)
                if not data:
                    break
                queued += len(data)
                if queued >= QUEUED_LIMIT:
                    space.clear()
                queue.put_nowait((line.send(len(data)), data))
        except ConnectionError:
            pass
        queue.put_nowait((time.monotonic() + line.delay, None))
        await delivering

    async def serve(self, target, client_reader, client_writer):
        await asyncio.sleep(self.rtt)  # the handshake's round trip
        host, port = target.rsplit(':', 1)
        try:
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
        except OSError:
            client_writer.close()
            return
        self.write_stats()
        await asyncio.gather(self.pump(client_reader, server_writer, self.up),
                             self.pump(server_reader, client_writer, self.down))
        for writer in (client_writer, server_writer):
            writer.close()
        self.write_stats()


async def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--to', action='append', required=True)
    parser.add_argument('--mbit', type=float, default=50)
    parser.add_argument('--rtt-ms', type=float, default=20)
    parser.add_argument('--stats')
    args = parser.parse_args()
    link = Link(args)
    servers = []
    for target in args.to:
        server = await asyncio.start_server(functools.partial(link.serve, target), '127.0.0.1', 0)
        servers.append(server)
        print(f'listening on {server.sockets[0].getsockname()[1]} for {target}', flush=True)
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, link.write_stats)
    link.write_stats()
    await asyncio.gather(*(server.serve_forever() for server in servers))


if __name__ == '__main__':
    asyncio.run(main())
