#!/usr/bin/env python3
"""Writes the sample board of `make demo` into examples/board (run it again after changes).

The board lives on drive C: as C:\\KOVA, with its network files in C:\\KOVA\\NET, network 1's
own directory C:\\KOVA\\NET\\ONE and the message areas in C:\\KOVA\\AREAS. The net.0 records
are written with all three unscrambling constants 0 (the programs' default)."""
import os
import random
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
BOARD = os.path.join(HERE, "board")


def field(text, width):
    return text.encode("latin-1")[:width].ljust(width, b" ")


def write(path, data):
    full = os.path.join(BOARD, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def lines(*rows):
    return "".join(row + "\r\n" for row in rows)


shutil.rmtree(BOARD, ignore_errors=True)
paths = ["C:\\KOVA", "C:\\KOVA\\WORK", "C:\\KOVA\\NET", "C:\\KOVA\\NET\\ONE", "C:\\KOVA\\TEMP",
         "C:\\KOVA\\CTRL", "C:\\KOVA\\DOOR", "C:\\KOVA\\AREAS\\", "C:\\KOVA\\FILES"]
write("syspaths.cfg", b"".join(field(p, 40) for p in paths))
settings = bytearray(field("Harbour Lights BBS", 40).ljust(362, b" "))
struct.pack_into("<i", settings, 80, 90)    # the long the line toolkit raises to 90
struct.pack_into("<h", settings, 108, 0)    # modem stays on hook
struct.pack_into("<h", settings, 201, 0)    # built-in serial driver
struct.pack_into("<h", settings, 210, 2)    # two lines besides the local console
write("main.cfg", bytes(settings))

# channels.cfg: record n for line n; COM1 at 0x3F8, IRQ 4 and COM2 at 0x2F8, IRQ 3, both
# locked at 38400 without flow control.
channels = b""
for port, base, irq in [(1, 0x3F8, 4), (2, 0x2F8, 3)]:
    record = bytearray(64)
    struct.pack_into("<i", record, 40, 38400)
    struct.pack_into("<hhxxhh", record, 46, 0, port, base, irq)
    channels += bytes(record)
write("channels.cfg", channels)
write("CTRL/.keep", b"")
write("FIDO/MAIL/.keep", b"")
write("welcome.txt", "\x034 Harbour Lights \x030\r\n\x031Welcome, caller!\x030\r\n")

networks = [(1, "KovaNet"), (4, "FidoNet"), (1, "RiverNet")]
write("NET/net.0", b"".join(struct.pack("<hh", t, 0) + field(n, 12) for t, n in networks))
write("NET/define.net", b"")

clients = [12, 23, 31, 45, 58, 102, 112, 230, 1234, 407, 512, 77]
write("NET/net.1", lines("node=1", "netdir=C:\\KOVA\\NET\\ONE", "hub=5",
                         *["client=%d" % c for c in clients[:9]],
                         ";CLIENT=407 (on hold since March)", "Client=512 backup link",
                         "client=77", "client=12"))
write("NET/net.2", lines("systemid=2:250/101", "netdir=C:\\KOVA\\FIDO\\MAIL",
                         "frontend=FrontDoor 2.02", "archive=ZIP", "unarchive=ZIP"))
write("NET/net.3", lines("node=7", "netdir=C:\\KOVA\\NET\\THREE", "client=3", "client=4"))

subs = lines(
    "KovaNet Subscription List - updated 12-01-92",
    "",
    "Number  Type       Name",
    "------  ---------  ------------------------------------------",
    "100-102            Network News and Announcements",
    "00105              Sysop Chat",
    "110                Mail Network Technical Support",
    "120-125            Regional Echo: North Coast",
    "130                Amateur Radio",
    "131                Genealogy Exchange",
    "140                Programming in Pascal and C",
    "141                Programming in BASIC",
    "150-152            Shareware Files Distribution",
    "160                Games and Doors Discussion",
    "170                For Sale and Wanted",
    "180                Astronomy Club of the Bay Area and friends of the night sky worldwide",
    " 190               (withdrawn)",
    "200                Music Makers",
    "201                Writers' Corner",
    "202                Local Weather",
    "210-211            Files: Nodelists",
    "999                Test Area",
)
write("NET/ONE/subslist.net", subs)

random.seed(1993)
numbers = [100, 101, 102, 105, 110, 120, 121, 122, 123, 124, 125, 130, 131, 140, 141, 150,
           151, 152, 160, 170, 180, 200, 201, 202, 210, 211, 999]
for node in clients:
    if node in (407,):
        continue  # on hold: no subscription file
    chosen = sorted(random.sample(numbers, random.randint(3, 10)))
    padded = "%010d" % node
    write("NET/ONE/y%s.%s" % (padded[:7], padded[7:]), struct.pack("<%dH" % len(chosen), *chosen))

areas = [("GENERAL", ["1=105", "3=12"]), ("NEWS", ["1=100"]), ("SUPPORT", ["1=110", "2=3"]),
         ("NORTH", ["1=120", "1=121"]), ("RADIO", ["1=130"]), ("PASCAL", ["1=140"]),
         ("FILES", ["1=150", "1=151", "1=152"]), ("LOCAL", []), ("WEATHER", ["1=202", "3=9"]),
         ("NODELIST", ["1=210"]), ("FIDOECHO", ["2=1", "2=2"])]
records = b""
for base, links in areas:
    records += field(base, 8) + b"\0" * 123
    if links:
        write("AREAS/%s.NET" % base, lines(*links))
write("database.cfg", records)
os.makedirs(os.path.join(BOARD, "NET", "THREE"), exist_ok=True)
open(os.path.join(BOARD, "NET", "THREE", ".keep"), "w").close()
