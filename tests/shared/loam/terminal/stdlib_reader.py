"""Python's own line clients on the bytes a hostile peer sends, so the tests
can compare what they read with what the library reads.

Usage: stdlib_reader.py ftplib|smtplib PORT CASE COUNT
       stdlib_reader.py telnetlib PORT COUNT
Connects to 127.0.0.1:PORT (asking a line peer for its CASE), then reads at
most COUNT replies (ftplib's getresp, smtplib's getreply) or lines
(telnetlib's read_until a line feed) and prints one line for each: the reply
code, or the line's text as Python's repr of its bytes. The connection's end
prints "CLOSED" and ends the reading.
"""
import ftplib
import smtplib
import socket
import sys
import warnings

BOUND = 30.0


def connect(port, case):
    sock = socket.create_connection(("127.0.0.1", port), timeout=BOUND)
    sock.sendall(b"CASE %s\r\n" % case.encode())
    return sock


def ftp_replies(port, case, count):
    ftp = ftplib.FTP()
    ftp.sock = connect(port, case)
    ftp.file = ftp.sock.makefile("r", encoding="latin-1")
    for _ in range(count):
        try:
            print(ftp.getresp()[:3])
        except ftplib.Error as error:
            print(str(error)[:3])
        except EOFError:
            print("CLOSED")
            return


def smtp_replies(port, case, count):
    smtp = smtplib.SMTP()
    smtp.sock = connect(port, case)
    for _ in range(count):
        try:
            print(smtp.getreply()[0])
        except smtplib.SMTPServerDisconnected:
            print("CLOSED")
            return


def telnet_lines(port, count):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import telnetlib
    telnet = telnetlib.Telnet("127.0.0.1", port, BOUND)
    for _ in range(count):
        try:
            print(repr(telnet.read_until(b"\n", BOUND)))
        except EOFError:
            print("CLOSED")
            return


def main():
    tool, port = sys.argv[1], int(sys.argv[2])
    if tool == "telnetlib":
        telnet_lines(port, int(sys.argv[3]))
    else:
        reader = {"ftplib": ftp_replies, "smtplib": smtp_replies}[tool]
        reader(port, sys.argv[3], int(sys.argv[4]))
    sys.stdout.flush()


main()
