#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that holds every byte back for half the round-trip time in each direction.

    delay_proxy.py LISTEN_PORT TARGET_PORT RTT_MS

Stands in for `tc netem`, which these kernels lack. Bytes keep their order; bandwidth is not limited.
"""
import asyncio
import sys


async def pipe(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def forward():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            # Everything else that is due by now goes out with it, in one write.
            batch = []
            while data is not None:
                batch.append(data)
                if queue.empty() or queue._queue[0][0] > loop.time():
                    break
                due, data = queue.get_nowait()
            if batch:
                writer.write(b"".join(batch))
                await writer.drain()
            if data is None:
                writer.close()
                return

    sender = asyncio.create_task(forward())
    try:
        while True:
            data = await reader.read(1 << 20)
            queue.put_nowait((loop.time() + delay, data or None))
            if not data:
                break
    except ConnectionError:
        queue.put_nowait((loop.time(), None))
    await sender


async def main():
    listen_port, target_port, rtt_ms = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    delay = rtt_ms / 2000.0

    async def handle(client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        await asyncio.gather(pipe(client_reader, server_writer, delay), pipe(server_reader, client_writer, delay),
                             return_exceptions=True)

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


asyncio.run(main())
