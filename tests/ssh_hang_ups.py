#!/usr/bin/python3
# SSH callers who hang up in the middle of a screen, one after another, through paramiko:
# each signs in, asks for a terminal and a shell, reads the first 100 bytes of the screen and
# goes, in turn by closing the channel, closing the transport, or resetting the TCP connection.
# After each, the board log must get the call's line within the limit: the line is free again.
#
#   ssh_hang_ups.py PORT CALLS BBS_LOG
#
# Prints one line per call ("N WAY SECONDS") and exits 1 at the first call whose end is not
# logged within 10 seconds.
import os
import socket
import struct
import sys
import time

import paramiko

LIMIT = 10.0


def call_lines(log):
    try:
        with open(log, "rb") as f:
            return sum(1 for line in f if b" ssh " in line and b"Carrier" not in line)
    except FileNotFoundError:
        return 0


def main():
    port, calls, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    ways = ["channel", "transport", "reset"]
    for n in range(calls):
        way = ways[n % len(ways)]
        before = call_lines(log)
        sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        transport = paramiko.Transport(sock)
        transport.connect()
        transport.auth_none("guest")
        channel = transport.open_session(timeout=LIMIT)
        channel.get_pty(term="ansi", width=80, height=25)
        channel.invoke_shell()
        channel.settimeout(LIMIT)
        got = b""
        while len(got) < 100:
            more = channel.recv(100 - len(got))
            if not more:
                break
            got += more
        if way == "channel":
            channel.close()
        elif way == "transport":
            transport.close()
        else:
            # Closing with a zero linger time resets the connection.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
        start = time.monotonic()
        while call_lines(log) == before:
            if time.monotonic() - start > LIMIT:
                print(f"{n} {way}: the call was not ended within {LIMIT} s", flush=True)
                return 1
            time.sleep(0.01)
        print(f"{n} {way} {time.monotonic() - start:.3f}", flush=True)
        transport.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
