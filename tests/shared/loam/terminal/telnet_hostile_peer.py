"""A hostile telnet server on 127.0.0.1, raw sockets, for the telnet client's tests.

Usage: telnet_hostile_peer.py MODE. Prints "PORT <n>" once it listens, serves
one connection, then "DONE <what happened>" when it stops sending.

MODE "trickle": IAC SB 24 (a subnegotiation that never ends), then one byte
every 200 ms, for at most 30 s.
MODE "flood": IAC SB 24, then 4 MiB of subnegotiation bytes as fast as the
client takes them, then holds the connection open for at most 30 s.
MODE "longline": a line of 1.5 MiB, then the line "next", then holds the
connection open for at most 30 s. MODE "boundline": the same with a line
whose line feed is the first byte past the client's 1 MiB bound.
MODE "goodbye": option requests, a line, more requests and a last text
without a line feed, then the end of the stream from the server's side; it
reads until the client closes (at most 30 s).
"""
import socket
import sys
import time

IAC, SB, TERMINAL_TYPE = 255, 250, 24
BOUND = 30.0


def trickle(conn):
    conn.sendall(bytes([IAC, SB, TERMINAL_TYPE]))
    end = time.monotonic() + BOUND
    sent = 0
    while time.monotonic() < end:
        conn.sendall(b"x")
        sent += 1
        time.sleep(0.2)
    return "trickle sent %d bytes" % sent


def flood(conn):
    conn.sendall(bytes([IAC, SB, TERMINAL_TYPE]))
    block = b"x" * 65536
    sent = 0
    for _ in range(64):
        conn.sendall(block)
        sent += len(block)
    # Held open, silent: the client must have ended on its own by now.
    conn.settimeout(BOUND)
    try:
        conn.recv(1)
    except socket.timeout:
        pass
    return "flood sent %d bytes" % sent


def hold(conn):
    conn.settimeout(BOUND)
    try:
        conn.recv(1)
    except socket.timeout:
        pass


def longline(conn):
    conn.sendall(b"A" * (3 << 19) + b"\r\nnext\r\n")
    hold(conn)
    return "longline sent"


def boundline(conn):
    conn.sendall(b"A" * (1 << 20) + b"\nnext\r\n")
    hold(conn)
    return "boundline sent"


GOODBYE = (bytes([IAC, 253, TERMINAL_TYPE]) + b"Welcome\r\n" + bytes([IAC, 251, 1])
           + b"Goodbye, no newline")


def goodbye(conn):
    conn.sendall(GOODBYE)
    # The end of the stream, not a reset: the client's option answers are read.
    conn.shutdown(socket.SHUT_WR)
    conn.settimeout(BOUND)
    while conn.recv(65536):
        pass
    return "goodbye sent"


def main():
    mode = {"trickle": trickle, "flood": flood, "longline": longline,
            "boundline": boundline, "goodbye": goodbye}[sys.argv[1]]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(BOUND)
    print("PORT %d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    try:
        what = mode(conn)
    except OSError as error:
        # The client closed: what it read was enough for it.
        what = "client closed: %s" % error.strerror
    print("DONE " + what, flush=True)
    conn.close()


main()
