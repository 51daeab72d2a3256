"""SSH server (paramiko) on 127.0.0.1 for the SSH client's tests of the
algorithms OpenSSH no longer speaks.

Usage: paramiko_peer.py CIPHER COMPRESSION USER PASSWORD [MODE]. Prints
"PORT <n>" once it listens. Each connection may run commands on session
channels:
  "echo TEXT"  answers TEXT and a line feed;
  "bytes N"    answers N bytes, byte i being (i * 7 + 3) mod 256;
  "count"      reads until EOF and answers the number of bytes read;
  "scp ..."    runs the real /usr/bin/scp with the command's words, the
               channel joined to its input and output, and then sends its
               exit status and closes, as paramiko servers do: when the
               client closed first, the exit status follows paramiko's CLOSE.
MODE changes every connection: "late" sends each scp's exit status only once
the client has closed the channel, and when the scp command of a later copy
comes, 66 copies on, it first sends for that old channel once more: its exit
status, the data "LATE-DATA-OF-COPY-<n>", EOF and CLOSE ("LATE <n>").
"fastfail" runs an scp command whose path ends in "/noscp" at once in the
exec handler with a PATH that finds no scp, and sends the shell's stderr,
its exit status, EOF and CLOSE before paramiko answers the exec.
Prints "KEX cipher=... compression=..." for each connection once its keys are in use.
"""
import collections
import shlex
import socket
import subprocess
import sys
import threading

import warnings

import paramiko
from cryptography.hazmat.primitives.ciphers import algorithms, modes

warnings.simplefilter("ignore")

cipher, compression, user, password = sys.argv[1:5]
mode = sys.argv[5] if len(sys.argv) > 5 else ""
# How many copies later the "late" mode speaks of a copy's channel again.
LATE_BY = 66

# Neither cipher is among paramiko's own any more; cryptography has both.
paramiko.Transport._cipher_info["cast128-cbc"] = {
    "class": algorithms.CAST5, "mode": modes.CBC, "block-size": 8, "key-size": 16}
paramiko.Transport._cipher_info["blowfish-cbc"] = {
    "class": algorithms.Blowfish, "mode": modes.CBC, "block-size": 8, "key-size": 16}

host_key = paramiko.DSSKey.generate(1024)


class Server(paramiko.ServerInterface):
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

    def __init__(self):
        # The scp channels of the connection, oldest first ("late" mode).
        self.copies = collections.deque(maxlen=LATE_BY + 1)
        self.copied = 0

    def check_channel_exec_request(self, channel, command):
        command = command.decode()
        if mode == "fastfail" and command.startswith("scp ") and command.endswith("/noscp'"):
            fail_at_once(channel, command)
            return True
        if mode == "late" and command.startswith("scp "):
            self.copies.append((self.copied, channel))
            self.copied += 1
            if len(self.copies) > LATE_BY:
                speak_late(*self.copies.popleft())
        threading.Thread(target=run, args=(channel, command), daemon=True).start()
        return True


def fail_at_once(channel, command):
    # In the transport's thread: all of it goes out before paramiko's answer
    # to the exec.
    done = subprocess.run(["sh", "-c", command], executable="/bin/sh",
                          env={"PATH": "/nonexistent"}, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)
    channel.sendall_stderr(done.stderr)
    channel.send_exit_status(done.returncode)
    channel.close()


def speak_late(number, channel):
    """What a server may still send for a channel both sides closed long ago."""
    channel.send_exit_status(0)
    transport = channel.get_transport()
    for kind, body in ((paramiko.common.cMSG_CHANNEL_DATA, b"LATE-DATA-OF-COPY-%d\n" % number),
                       (paramiko.common.cMSG_CHANNEL_EOF, None),
                       (paramiko.common.cMSG_CHANNEL_CLOSE, None)):
        message = paramiko.Message()
        message.add_byte(kind)
        message.add_int(channel.remote_chanid)
        if body is not None:
            message.add_string(body)
        transport._send_user_message(message)
    print("LATE %d" % number, flush=True)


def run(channel, command):
    if command.startswith("scp "):
        scp(channel, command)
        return
    if command.startswith("echo "):
        channel.sendall((command[5:] + "\n").encode())
    elif command.startswith("bytes "):
        n = int(command[6:])
        data = bytes((i * 7 + 3) % 256 for i in range(n))
        channel.sendall(data)
    elif command == "count":
        total = 0
        while True:
            chunk = channel.recv(65536)
            if not chunk:
                break
            total += len(chunk)
        channel.sendall(("%d\n" % total).encode())
    channel.send_exit_status(0)
    # EOF only: this thread starts before paramiko has sent its answer to the
    # exec request, which may not follow a CLOSE.
    channel.shutdown_write()


def scp(channel, command):
    process = subprocess.Popen(["/usr/bin/scp"] + shlex.split(command)[1:],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)

    def feed():
        try:
            while True:
                data = channel.recv(65536)
                if not data:
                    break
                process.stdin.write(data)
                process.stdin.flush()
        except (OSError, EOFError):
            pass
        try:
            process.stdin.close()
        except OSError:
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    try:
        while True:
            data = process.stdout.read1(65536)
            if not data:
                break
            channel.sendall(data)
        channel.sendall_stderr(process.stderr.read())
    except (OSError, EOFError):
        pass
    status = process.wait()
    if mode == "late":
        # The feeder ends with the client's CLOSE.
        feeder.join(20)
    # paramiko sends it whether or not the channel is still open.
    channel.send_exit_status(status)
    channel.close()


def serve(sock):
    transport = paramiko.Transport(sock)
    options = transport.get_security_options()
    options.kex = ("diffie-hellman-group1-sha1",)
    options.ciphers = (cipher,)
    options.digests = ("hmac-sha1",)
    options.key_types = ("ssh-dss",)
    if compression == "zlib":
        options.compression = ("zlib",)
        transport.use_compression(True)
    transport.add_server_key(host_key)
    transport.start_server(server=Server())
    channel = transport.accept(20)
    if channel is not None:
        print("KEX cipher=%s compression=%s" % (transport.remote_cipher,
                                                  transport.remote_compression), flush=True)
    while transport.is_active():
        transport.join(1)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(5)
print("PORT %d" % listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
