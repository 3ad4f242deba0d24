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


# Everything is written anew but the board's README, which is kept by hand.
for entry in os.listdir(BOARD) if os.path.isdir(BOARD) else []:
    if entry != "README.md":
        path = os.path.join(BOARD, entry)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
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
# Two welcome screens for kova-line show: a short one, and a fuller one; in both, byte 3 and a
# colour code (4 bold white on blue, 1 bold cyan, 2 bold yellow, 5 bold green, 0 back to the
# plain colour).
write("welcome.txt", "\x034 Harbour Lights \x030\r\n\x031Welcome, caller!\x030\r\n")
# The fuller screen.
write("welcome.ans", lines("\x034 Harbour Lights BBS \x030",
                           "\x031Welcome, caller!\x030 You are on line \x032one\x030 of two.",
                           "\x035[M]\x030ail  \x035[F]\x030iles  \x035[G]\x030oodbye"))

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
# Network 2's gateway tables (16-bit little-endian words; an address is zone, net, node, point
# and -1 in a route pattern matches any value). The own address 2:250/101; routes: the own net
# 250 through the hub 2:250/1, the rest of zone 2 through the zone gate 2:2/0, zone 1 through
# 2:2/0 as well; nothing else has a route.
def address(zone, net, node, point):
    return struct.pack("<4h", zone, net, node, point)


write("NET/zorna.ali", address(2, 250, 101, 0))
routes = [((2, 250, 1, 0), (2, 250, -1, -1)), ((2, 2, 0, 0), (2, -1, -1, -1)),
          ((2, 2, 0, 0), (1, -1, -1, -1))]
write("NET/zorna.rou", b"".join(address(*via) + address(*pattern) + bytes(12)
                                for via, pattern in routes))
# The zone table: record z names the host network whose nodelist extract covers zone z.
write("NET/zorna.zon", struct.pack("<2h", 2, 2))
# The nodelist extract of network 2: the address, a blank, the system's name; the telephone
# number in columns 48 to 71. 2:250/9 has no number.
extract = [("2:250/1", "Harbour Hub, Hamburg", "49-40-123456"),
           ("2:250/7", "Lighthouse Point BBS", "49-40-987654"),
           ("2:250/9", "Quiet Cove (no phone)", ""),
           ("1:153/7", "Pacific Gateway", "1-604-555-0199"),
           ("2:2/0", "Zone 2 Gate", "49-30-555000")]
write("NET/netlist.2", lines(*[("%s %s" % (a, name)).ljust(47) + number
                               for a, name, number in extract]))
# Network 2's echo areas: the host base name and the Fido area tag (92-byte records).
write("NET/dbnetcfg.2", field("FIDOECHO", 8) + field("HARBOUR.CHAT", 80) + bytes(4))


# A host message file for the example gateway: each 582-byte host header is followed by its
# text. Netmail to the hub (base name EMAIL), texts with CR LF line ends.
def host_message(sender, to, dest, subject, text):
    header = bytearray(b" " * 582)
    for offset, width, value in [(8, 40, sender), (48, 40, to), (168, 80, dest),
                                 (268, 64, subject), (470, 8, "EMAIL")]:
        header[offset:offset + width] = field(value, width)
    struct.pack_into("<h", header, 462, 0)
    struct.pack_into("<i", header, 482, len(text))
    return bytes(header) + text.encode("latin-1")


write("outgoing.dat", b"".join([
    host_message("Ann Operator", "Bob Point", "2:250/1", "Meeting on Friday",
                 "See you at eight at the harbour.\r\nAnn\r\n"),
    host_message("Ann Operator", "Cy Hub", "2:250/1", "Nodelist update",
                 "The new segment is on the board.\r\n"),
    host_message("Dee Sysop", "Bob Point", "2:250/7", "Re: Meeting",
                 "Fine by me.\r\nDee\r\n"),
]))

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
