"""The python-zeroconf side of the discovery benchmarks, run inside a lab namespace: browses
_http._tcp and _https._tcp the way an application does (a service browser, then a service-info
request per instance until it resolves) and writes one JSON line per change, like discovery_bench:
  {"t":12.4,"add":"<full name>"}  {"t":80.0,"del":"<full name>"}  {"t":12.4,"complete":50}
t is milliseconds since just before the Zeroconf object (its sockets) was made. Ends at
completion, or at --hold seconds when given, or at --timeout."""

import argparse
import asyncio
import json
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'lan'))
from lanlab import agent  # noqa: E402

TYPES = ['_http._tcp.local.', '_https._tcp.local.']


def emit(**kw):
    print(json.dumps(kw), flush=True)


async def main(args):
    from zeroconf import IPVersion, ServiceStateChange
    from zeroconf.asyncio import AsyncServiceBrowser, AsyncServiceInfo, AsyncZeroconf

    ifs = agent.lab_interfaces()  # refuses to run outside a lab namespace
    interfaces = [a for _, _, v4, _ in ifs for a in v4] + [idx for _, idx, _, v6 in ifs if v6]
    t0 = time.monotonic()
    ms = lambda: round((time.monotonic() - t0) * 1000, 2)  # noqa: E731
    azc = AsyncZeroconf(interfaces=interfaces, ip_version=IPVersion.All)
    listed, pending, tasks, done = set(), set(), set(), asyncio.Event()

    async def resolve(type_, name):
        # An application asks again until it resolves (or the instance leaves).
        while name not in listed:
            info = AsyncServiceInfo(type_, name)
            if await info.async_request(azc.zeroconf, 3000) and info.port is not None and info.addresses:
                if name in pending:
                    listed.add(name)
                    emit(t=ms(), add=name)
                    if args.expect and len(listed) == args.expect:
                        emit(t=ms(), complete=len(listed))
                        if not args.hold:
                            done.set()
                return
            if name not in pending:
                return
            # It can give up at once (what it would ask is all cached, yet incomplete): wait a
            # little instead of spinning, as an application's retry would.
            await asyncio.sleep(0.1)

    def on_change(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Added:
            pending.add(name)
            tasks.add(asyncio.ensure_future(resolve(service_type, name)))
        elif state_change is ServiceStateChange.Removed:
            pending.discard(name)
            if name in listed:
                listed.discard(name)
                emit(t=ms(), **{'del': name})

    browser = AsyncServiceBrowser(azc.zeroconf, TYPES, handlers=[on_change])
    limit = args.hold or args.timeout
    try:
        await asyncio.wait_for(done.wait(), timeout=max(0.0, limit - (time.monotonic() - t0)))
    except asyncio.TimeoutError:
        pass
    with open('/proc/self/status') as f:  # not ru_maxrss: that counts the image we were forked from
        hwm = next(int(x.split()[1]) for x in f if x.startswith('VmHWM:'))
    emit(end=ms(), sites=len(listed), hwm_kb=hwm)
    await browser.async_cancel()
    for t in tasks:
        t.cancel()
    await azc.async_close()
    return 0 if not args.expect or len(listed) >= args.expect else 1


if __name__ == '__main__':
    p = argparse.ArgumentParser()
    p.add_argument('--expect', type=int, default=0)
    p.add_argument('--hold', type=float, default=0.0)
    p.add_argument('--timeout', type=float, default=30.0)
    sys.exit(asyncio.run(main(p.parse_args())))
