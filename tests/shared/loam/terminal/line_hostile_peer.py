"""A hostile line-protocol server on 127.0.0.1, raw sockets, for the reply
reader's tests.

Usage: line_hostile_peer.py. Prints "PORT <n>" once it listens. Each
connection sends one line "CASE <name>"; the server answers with the case's
bytes and then holds the connection open, reading, until the client closes
it (at most 30 s). The "close_" cases end the server's side of the
connection right after their bytes, whose last line has no line feed.
"""
import socket
import sys
import threading

BOUND = 30.0


def sized(length, head=b"250 ", tail=b""):
    """A line of exactly length bytes (CR LF not counted)."""
    return head + b"x" * (length - len(head) - len(tail)) + tail + b"\r\n"


CASES = {
    # The tail of a long line looks like a reply of its own.
    "inject": b"220 " + b"A" * 507 + b"X" + b"554 injected tail\r\n" + b"221 next\r\n",
    # A continuation line whose text at byte 513 looks like the reply's end.
    "multiline": b"250-first\r\n" + b"250-" + b"B" * 508 + b"250 fake end\r\n"
                 + b"999 still inside\r\n250 real end\r\n221 next\r\n",
    "511": sized(511, tail=b"999") + b"221 next\r\n",
    "512": sized(512, tail=b"999") + b"221 next\r\n",
    "513": sized(513, tail=b"999") + b"221 next\r\n",
    # A continuation line of 600 bytes whose last 89 bytes end the reply.
    "tail_ends_reply": b"250-" + b"C" * 507 + b"250 end" + b"D" * 82 + b"\r\n"
                       + b"250 real end\r\n221 next\r\n",
    "close_single": b"220 hello\r\n221 bye",
    "close_cr": b"220 hello\r\n221 bye\r",
    "close_multi": b"250-first\r\n250 last",
    "close_open_multi": b"250-first\r\n250-more",
    "close_text": b"220 hello\r\nbye",
}
FLOOD = 10 << 20


def serve(conn):
    conn.settimeout(BOUND)
    try:
        request = b""
        while not request.endswith(b"\n"):
            piece = conn.recv(1)
            if not piece:
                return
            request += piece
        name = request.split()[1].decode()
        if name == "flood":
            # 10 MB without a line feed, as fast as the client takes it.
            conn.sendall(b"220 ")
            block = b"F" * 65536
            for _ in range(FLOOD // len(block)):
                conn.sendall(block)
        else:
            conn.sendall(CASES[name])
        if name.startswith("close_"):
            # The end of the stream, not a reset: what the client sent is read.
            conn.shutdown(socket.SHUT_WR)
        while conn.recv(65536):
            pass
    except OSError:
        pass  # the client closed first: it has read what it needed
    finally:
        conn.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    server.settimeout(BOUND * 4)
    print("PORT %d" % server.getsockname()[1], flush=True)
    while True:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            sys.exit(0)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
