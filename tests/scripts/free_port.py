#!/usr/bin/env python3
"""Prints a TCP port on 127.0.0.1 that was free a moment ago.

It is picked outside the system's range for outgoing connections: a port from
inside it can be taken by any parallel test's connection before the agent
under test binds it.
"""
import random
import socket


def free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            s.listen(1)
        except OSError:
            return 0
        return s.getsockname()[1]


def main():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    spans = []
    if low > 21000:
        spans.append((20000, low - 1))
    if high + 1000 < 65535:
        spans.append((high + 1, 65535))
    for _ in range(64 if spans else 0):
        first, last = random.choice(spans)
        port = free(random.randint(first, last))
        if port:
            print(port)
            return
    print(free(0))


if __name__ == "__main__":
    main()
