"""A hostile SSH server (paramiko) on 127.0.0.1 for the SSH client's tests of
what a server may do once the session runs.

Usage: paramiko_hostile_peer.py USER PASSWORD [MODE]. Prints "PORT <n>" once
it listens and "KEY MD5:<fingerprint>" of its host key. MODE changes every
connection: "noservice" answers SERVICE_REQUEST and "noopen" CHANNEL_OPEN
with UNIMPLEMENTED; "nowindow" opens every channel with a window of 0;
"refuse-pty", "refuse-shell" and "refuse-exec" answer that request with
CHANNEL_FAILURE; "oddreplies" sends an upload's first acknowledgement before
its CHANNEL_SUCCESS for the exec, and a CHANNEL_SUCCESS and a CHANNEL_FAILURE
that nobody asked for once the "C" line has come; "noreply" answers no
channel request (a shell's channel is closed at once), "byereply" answers an
exec with DISCONNECT 11 "bye now" (the TCP connection stays open); "flood"
sends every shell a line of 1 MiB + 10 "x", the line "next", and then "x"
without end, as fast as the client takes it, until the connection ends;
"longline" sends every shell a line of 2 MiB - 1 "x" and the line "next";
"noclose" ends a copy without EOF and answers the client's CLOSE with 1000
bytes of data instead; "lastword" answers the first bytes typed into a shell
with "bye, no newline" and closes it.
Each connection may:
  open a shell   closed by the server as soon as the first bytes typed into
                 it arrive ("SHELL CLOSED <bytes>");
  exec "count"   reads until EOF and answers the number of bytes read;
  exec "rekey"   on the first byte sent to it, the server takes another host
                 key and starts a new key exchange ("REKEY WITH ANOTHER KEY");
  exec "overrun" one data packet of 130500 bytes, past the client's window;
  exec "badzlib" on the first byte sent to it, a packet whose compressed
                 payload is no zlib data;
  exec "scp ..." a remote scp that prints its arguments as the shell splits
                 them ("SCP ARGS <json list>") and answers by the last part
                 of the path (SOURCE and SINK below); any other name is
                 copied as a good scp would ("SCP GOT <name> <bytes>" for an
                 upload, "ok\n" for a download); "silent" answers nothing;
                 "dropped" shuts the server's side of the TCP connection;
                 "drip" sends its C line one byte every 200 ms (11 s);
                 "closekex" sends the file, EOF, CLOSE and the KEXINIT of
                 a new key exchange in one burst ("CLOSE AND KEXINIT SENT"),
                 "closeexit" the file, EOF, CLOSE and then the exit status
                 ("CLOSE AND EXIT STATUS SENT");
                 "bye" sends DISCONNECT 11 "bye now" after the first 1000
                 bytes of the file data (either way) and keeps the TCP
                 connection open ("SENT DISCONNECT"); a download then gets
                 an UNIMPLEMENTED for the client's first KEXINIT and the
                 rest of the file, as if the server had not left;
                 the names of ERROR_OUTPUT write to stderr first.
Compression is "zlib" on every connection.
Every DISCONNECT the server receives is printed as "DISCONNECT <code> <text>".
"""
import json
import logging
import shlex
import socket
import sys
import threading
import time
import warnings

import paramiko

warnings.simplefilter("ignore")

user, password = sys.argv[1:3]
mode = sys.argv[3] if len(sys.argv) > 3 else ""
if mode == "noservice":
    paramiko.auth_handler.AuthHandler._server_handler_table = {
        k: v for k, v in paramiko.auth_handler.AuthHandler._server_handler_table.items()
        if k != paramiko.common.MSG_SERVICE_REQUEST}
first_key = paramiko.DSSKey.generate(1024)
other_key = paramiko.DSSKey.generate(1024)


class DisconnectRecord(logging.Handler):
    def emit(self, record):
        text = record.getMessage()
        if text.startswith("Disconnect (code "):
            code, _, description = text[len("Disconnect (code "):].partition("): ")
            print("DISCONNECT %s %s" % (code, description), flush=True)


logging.getLogger("paramiko").addHandler(DisconnectRecord())
logging.getLogger("paramiko").setLevel(logging.INFO)


class Server(paramiko.ServerInterface):
    def __init__(self, transport):
        self.transport = transport

    def check_auth_password(self, name, given):
        if name == user and given == password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def get_allowed_auths(self, name):
        return "password"

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_pty_request(self, *args):
        return mode != "refuse-pty"

    def check_channel_shell_request(self, channel):
        if mode == "refuse-shell":
            return False
        if mode == "noreply":
            threading.Thread(target=channel.close, daemon=True).start()
            return True
        if mode == "flood":
            threading.Thread(target=flood, args=(channel,), daemon=True).start()
            return True
        if mode == "longline":
            threading.Thread(target=channel.sendall,
                             args=(b"x" * ((2 << 20) - 1) + b"\nnext\n",), daemon=True).start()
            return True
        if mode == "lastword":
            threading.Thread(target=close_shell, args=(channel, b"bye, no newline"),
                             daemon=True).start()
            return True
        threading.Thread(target=close_shell, args=(channel,), daemon=True).start()
        return True

    def check_channel_exec_request(self, channel, command):
        if mode == "refuse-exec":
            return False
        if mode == "noreply":
            return True
        if mode == "byereply":
            send_disconnect(self.transport)
            return True
        acknowledged = threading.Event()
        threading.Thread(target=run, args=(self.transport, channel, command.decode(),
                                           acknowledged), daemon=True).start()
        if mode == "oddreplies" and command.startswith(b"scp -t "):
            # paramiko sends the CHANNEL_SUCCESS once this returns.
            acknowledged.wait(10)
        return True


# The threads below act only on bytes the client sends after its request:
# paramiko handles packets in order, so by then its answer to the request
# has gone out.
def close_shell(channel, last=b""):
    typed = channel.recv(1024)
    if last:
        channel.sendall(last)
    channel.close()
    print("SHELL CLOSED %r" % typed, flush=True)


def flood(channel):
    block = b"x" * 65536
    try:
        channel.sendall(b"x" * ((1 << 20) + 10) + b"\nnext\n")
        while True:
            channel.sendall(block)
    except (OSError, EOFError):
        pass


def run(transport, channel, command, acknowledged):
    if command == "count":
        total = 0
        while True:
            chunk = channel.recv(65536)
            if not chunk:
                break
            total += len(chunk)
        channel.sendall(("%d\n" % total).encode())
        channel.send_exit_status(0)
        channel.shutdown_write()
    elif command == "rekey":
        channel.recv(1)
        transport.add_server_key(other_key)
        print("REKEY WITH ANOTHER KEY", flush=True)
        try:
            transport.renegotiate_keys()
        except paramiko.SSHException:
            pass
    elif command == "overrun":
        # Ignore the window and maximum packet the client announced.
        channel.out_window_size = 1 << 30
        channel.out_max_packet_size = 130500 + 64
        channel.send(b"x" * 130500)
    elif command.startswith("scp "):
        scp(channel, command, acknowledged)
    elif command == "badzlib":
        channel.recv(1)
        # A final block of the reserved type 3: no inflater takes it.
        transport.packetizer._Packetizer__compress_engine_out = lambda data: b"\x07\x00\x00\x00"
        channel.send(b"x")


# What "scp -f" sends once the client's first NUL has come: the reply line,
# then, after the client's next NUL, the data and the end byte (None: no more,
# the channel ends).
SOURCE = {
    "denied": (b"\x01scp: /etc/shadow: Permission denied\n", None),
    "loud": (b"\x01scp: /srv/loud: Permission denied\n", None),
    "fatal": (b"\x02scp: protocol error: unexpected <newline>\n", None),
    "unterminated": (b"\x01scp: /srv/unterminated: No such file or directory", None),
    "bare": (b"\x02", None),
    "longerror": (b"\x01" + b"e" * 5000 + b"\n", None),
    "controls": (b"\x01scp: a\x00b\x7fc\xc3\xa9\td\x1b[2J\r\n", None),
    "garbage": (b"C06x4 5 name\x1b]0;title\x07\n", None),
    # A good mode and size, a name with control bytes (NUL, CR, escape).
    "controlname": (b"C0644 5 na\x00m\re\x1b[2J\n", b"hello\x00"),
    "long": (b"C0644 5 " + b"n" * 5000 + b"\n", None),
    "quiet": (b"", None),
    "short": (b"C0644 10 name\n", b"abc"),
    "enderror": (b"C0644 5 name\n", b"hello\x02scp: read error: Input/output error\n"),
    "endbyte": (b"C0644 5 name\n", b"helloX"),
    # More than the file: bytes that nobody reads follow the end byte.
    "trailing": (b"C0644 3 trailing\n", b"ok\n\x00" + b"t" * 1000),
}
# What "scp -t" answers to the command, the C line and the data (None: a
# good acknowledgement, a zero byte).
SINK = {
    "denied": (b"\x01scp: /root/denied: Permission denied\n", None, None),
    "badack": (b"Z", None, None),
    "full": (None, b"\x01scp: /srv/full: No space left on device\n", None),
    "quota": (None, None, b"\x02scp: /srv/quota: Disk quota exceeded\n"),
}
# Sinks that fail while the data flows: after its first 1000 bytes the remote
# scp sends its message and exits, the rest of the data unread.
MIDWAY = {
    "midway": b"\x02scp: /srv/midway: Input/output error\n",
}


# What goes to stderr before anything else, and whether the remote side then
# ends (a shell that found no scp) or goes on as its name says.
ERROR_OUTPUT = {
    "noscp": (b"sh: 1: scp: not found\n", True),
    "noisyend": (b"\x1b[2J" + b"e" * 300 + b"\n", True),
    "loud": (b"scp: warning before the message\n", False),
    # More than the client's whole window: it must be taken and dropped.
    "noisy": (b"w" * (1 << 20) + b"\n", False),
}


def read_line(channel):
    line = b""
    while not line.endswith(b"\n"):
        piece = channel.recv(1)
        if not piece:
            break
        line += piece
    return line


def read_exactly(channel, n):
    data = b""
    while len(data) < n:
        piece = channel.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data


def send_unasked_replies(channel):
    for number in (paramiko.common.cMSG_CHANNEL_SUCCESS, paramiko.common.cMSG_CHANNEL_FAILURE):
        message = paramiko.Message()
        message.add_byte(number)
        message.add_int(channel.remote_chanid)
        channel.transport._send_user_message(message)


def scp(channel, command, acknowledged):
    argv = shlex.split(command)
    print("SCP ARGS %s" % json.dumps(argv), flush=True)
    name = argv[-1].rsplit("/", 1)[-1]
    if name == "silent":
        # Answers nothing and keeps the channel open until the client closes it.
        while channel.recv(1024):
            pass
        return
    if name in ERROR_OUTPUT:
        output, ends = ERROR_OUTPUT[name]
        channel.sendall_stderr(output)
        if ends:
            send_eof(channel)
            return
    if name == "bye":
        bye(channel, argv[1] == "-f")
        return
    if name == "drip":
        channel.recv(1)
        for byte in b"C0644 3 " + b"d" * 48 + b"\n":
            channel.sendall(bytes([byte]))
            time.sleep(0.2)
        return
    if name in ("closekex", "closeexit"):
        close_in_one_burst(channel, name == "closekex")
        return
    if name == "dropped":
        channel.recv(1)
        channel.get_transport().sock.shutdown(socket.SHUT_WR)
        return
    if argv[1] == "-f":
        line, rest = SOURCE.get(name, (b"C0644 3 %s\n" % name.encode(), b"ok\n\x00"))
        channel.recv(1)
        channel.sendall(line)
        if rest is not None:
            channel.recv(1)
            channel.sendall(rest)
    elif name in MIDWAY:
        channel.sendall(b"\x00")
        read_line(channel)
        channel.sendall(b"\x00")
        read_exactly(channel, 1000)
        channel.sendall(MIDWAY[name])
        channel.close()
        return
    else:
        answers = SINK.get(name, (None, None, None))
        channel.sendall(answers[0] or b"\x00")
        acknowledged.set()
        if answers[0] is None:
            head = read_line(channel)
            if mode == "oddreplies":
                send_unasked_replies(channel)
            channel.sendall(answers[1] or b"\x00")
            if answers[1] is None:
                data = read_exactly(channel, int(head.split(b" ")[1]) + 1)
                channel.sendall(answers[2] or b"\x00")
                if answers[2] is None:
                    print("SCP GOT %s %d" % (name, len(data) - 1), flush=True)
    # EOF and no exit status: the client may have closed the channel after a
    # failure, and paramiko would send the exit status after its own CLOSE.
    if mode != "noclose":
        send_eof(channel)


def bye(channel, source):
    """Half way through the data: DISCONNECT, and the TCP connection stays."""
    if source:
        channel.recv(1)
        channel.sendall(b"C0644 100000 bye\n")
        channel.recv(1)
        channel.sendall(b"d" * 1000)
    else:
        channel.sendall(b"\x00")
        read_line(channel)
        channel.sendall(b"\x00")
        read_exactly(channel, 1000)
    transport = channel.get_transport()
    send_disconnect(transport)
    if source:
        # Nothing after a DISCONNECT counts: an UNIMPLEMENTED for the
        # client's first KEXINIT (sequence number 0), then the rest of the
        # file and its end byte, as if the server had not left.
        unimplemented = paramiko.Message()
        unimplemented.add_byte(paramiko.common.cMSG_UNIMPLEMENTED)
        unimplemented.add_int(0)
        transport._send_user_message(unimplemented)
        channel.sendall(b"d" * 99000 + b"\x00")
    print("SENT DISCONNECT", flush=True)


def close_in_one_burst(channel, rekey):
    """A download whose end byte, EOF and CLOSE reach the client together
    with what follows them: the KEXINIT of a new key exchange (the client
    answers the CLOSE while the exchange holds its output), or the exit
    status (as a server that closes before it reports does)."""
    transport = channel.get_transport()
    channel.recv(1)
    channel.sendall(b"C0644 3 closekex\n")
    channel.recv(1)
    transport.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    try:
        channel.sendall(b"ok\n\x00")
        channel.close()
        if rekey:
            transport.completion_event = threading.Event()
            transport._send_kex_init()
        else:
            channel.send_exit_status(0)
    finally:
        transport.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
    print("CLOSE AND %s SENT" % ("KEXINIT" if rekey else "EXIT STATUS"), flush=True)


def send_disconnect(transport):
    message = paramiko.Message()
    message.add_byte(paramiko.common.cMSG_DISCONNECT)
    message.add_int(11)
    message.add_string("bye now")
    message.add_string("en")
    transport._send_user_message(message)


def send_late_data(channel, close):
    # Straight from the transport's thread, before it reads the next packet.
    message = paramiko.Message()
    message.add_byte(paramiko.common.cMSG_CHANNEL_DATA)
    message.add_int(channel.remote_chanid)
    message.add_string(b"c" * 1000)
    channel.transport._send_user_message(message)


def drop_channel_answers(transport):
    send = transport._send_user_message

    def without_answers(message):
        if message.asbytes()[:1] not in (paramiko.common.cMSG_CHANNEL_SUCCESS,
                                         paramiko.common.cMSG_CHANNEL_FAILURE):
            send(message)

    transport._send_user_message = without_answers


def send_eof(channel):
    # paramiko's shutdown_write marks the EOF sent, lets go of the channel's
    # lock and only then sends it: a CLOSE answered meanwhile goes out first,
    # and an EOF after CLOSE is a protocol error to the client. Under the
    # lock the EOF goes out before paramiko handles the client's CLOSE.
    with channel.lock:
        message = channel._send_eof()
        if message is not None:
            channel.transport._send_user_message(message)


def serve(sock):
    transport = paramiko.Transport(sock)
    options = transport.get_security_options()
    options.kex = ("diffie-hellman-group1-sha1",)
    options.ciphers = ("aes256-cbc",)
    options.digests = ("hmac-sha1",)
    options.key_types = ("ssh-dss",)
    options.compression = ("zlib",)
    transport.use_compression(True)
    transport.add_server_key(first_key)
    if mode == "nowindow":
        transport.default_window_size = 0
    if mode == "noreply":
        drop_channel_answers(transport)
    if mode == "noclose":
        transport._channel_handler_table = dict(transport._channel_handler_table)
        transport._channel_handler_table[paramiko.common.MSG_CHANNEL_CLOSE] = send_late_data
    if mode == "noopen":
        transport._handler_table = {k: v for k, v in paramiko.Transport._handler_table.items()
                                    if k != paramiko.common.MSG_CHANNEL_OPEN}
    transport.start_server(server=Server(transport))
    while transport.is_active():
        transport.join(1)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(5)
print("PORT %d" % listener.getsockname()[1], flush=True)
print("KEY MD5:%s" % ":".join("%02x" % b for b in first_key.get_fingerprint()), flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
