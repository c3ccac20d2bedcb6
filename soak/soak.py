#!/usr/bin/env python3
"""Soak test: the shipped server on 127.0.0.1:25252 against hundreds of
hostile loopback clients, while a few well-behaved ones measure the service
they get. See soak/README.md for what passes.

    soak.py --server build/korvakserver --duration 600
    soak.py --server build/korvakserver --ci          (60 s)

The hostile clients and the measuring clients run in two child processes
(--role hostile, --role good) so that the measurement does not wait for the
hostile load's own work. Each prints one JSON report on its standard output.
"""
import argparse
import errno
import hashlib
import heapq
import json
import os
import random
import resource
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

PORT = 25252
AUTH_KEY = bytes([0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9,
                  0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B])

# Server timers (ms) the rules below are measured against.
SILENCE_MS = 10000
LIST_MAX_MS = 2000 + 511
LATENESS_LIMIT_MS = 100
# Slack for the 10 ms main loop, one pass and this machine's scheduling.
RULE_SLACK_MS = 1500
# A silence time-out runs from the server's accept. Should the listen queue
# overflow (it is the system's maximum, but a slow machine may still fall
# behind), the kernel accepts a connection only at a retransmitted
# handshake (1 s, then 2 s later), which the client cannot see: the silence
# windows allow for that.
ACCEPT_SLACK_MS = 3500
# Connections the kernel dropped that way (reset before the server sent a
# byte, in the first seconds) are counted, not failed, up to this share.
MAX_BACKLOG_DROP_SHARE = 0.02

# How many of each hostile kind are kept alive at once (respawned as they end).
POPULATION = {
    "silent": 100,      # never sends: kicked for silence (text 33)
    "trickle": 60,      # one byte every 100 ms of a frame that never completes: text 33
    "garbage": 40,      # random bytes: kicked by the first bad frame, the input bound or silence
    "oversized": 20,    # logs in, then one 65535-byte chat frame: kicked as malformed (text 23)
    "zeroheader": 40,   # a 00 00 header blocks its stream: text 33
    "neverread": 20,    # logs in, keeps alive, never reads: output bound or stalled kick
    "overflood": 10,    # logs in, eight lines at once: kicked for flooding (text 24)
    "flooder": 40,      # logs in, one long line every 2.05 s (within the limit), reads
    "churn": 5,         # connects and disconnects at once, over and over
    "kickflood": 1,     # not logged in: 256 KiB of 3-byte frames (text 31 each)
}


def installation(folder, output_bound_mib=None, send_buffer_kib=None):
    files = {
        "config.cfg": "100 1A2B Admin,Root "
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ "
                      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789_ "
                      "darn,heck ****\n",
        "auth.cfg": "authKey=%s\nhashPrefix=soak-prefix-23-chars-ab\n"
                    "hashSuffix=soak-suffix-of-26-chars-xy\n" % AUTH_KEY.hex(),
        "whitelist.txt": "Admin\nsecret\n",
        "lang.ini": "[0]\n" + "".join("%d=T%d\n" % (i, i) for i in range(1, 55)),
        "medals.cfg": "SP\nSpace medal\nK1\nKiller I\n",
        "msglist.txt": "Hello\nWelcome\n",
    }
    cfg = ""
    if output_bound_mib is not None:
        cfg += "outputBoundMiB=%d\n" % output_bound_mib
    if send_buffer_kib is not None:
        cfg += "sendBufferKiB=%d\n" % send_buffer_kib
    if cfg:
        files["server.cfg"] = cfg
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="latin-1") as f:
            f.write(text)
    os.chmod(os.path.join(folder, "auth.cfg"), 0o600)


def frame(payload):
    return struct.pack("<H", len(payload)) + payload


def login_payload(name):
    name = name.encode()
    return (b"\x01" + struct.pack("<ii", 100, 0) + bytes([len(name)]) + name + b"\x00"
            + struct.pack("<ii", 200, 7) + struct.pack("<H", 4000) + struct.pack("<i", 0))


def chat_payload(text):
    text = text.encode("latin-1")[:255]
    return b"\x03" + bytes([len(text)]) + text


def now_ms():
    return time.monotonic() * 1000.0


class Loop:
    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.timers = []
        self.seq = 0

    def at(self, when, fn):
        self.seq += 1
        heapq.heappush(self.timers, (when, self.seq, fn))

    def run_until(self, end):
        while True:
            t = now_ms()
            if t >= end:
                return
            while self.timers and self.timers[0][0] <= t:
                _, _, fn = heapq.heappop(self.timers)
                fn()
            wait = (self.timers[0][0] - now_ms()) / 1000.0 if self.timers else 0.05
            wait = max(0.0, min(wait, 0.05, (end - now_ms()) / 1000.0))
            for key, mask in self.sel.select(wait):
                key.data(mask)


class Client:
    """One connection. Subclasses decide what it sends and what it expects."""

    kind = "client"
    reads = True

    def __init__(self, loop, report, index):
        self.loop = loop
        self.report = report
        self.index = index
        self.name = "%s%d" % (self.kind[:2].capitalize(), index)
        self.inbuf = bytearray()
        self.outq = bytearray()
        self.kick = None          # (reason, ms after connect)
        self.close_error = None   # errno when the end was a failed call
        self.received = 0
        self.closed_at = None     # ms after connect
        self.done = False
        self.chain = None
        self.key = None
        self.id = None
        self.t0 = now_ms()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.configure()
        self.sock.setblocking(False)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        err = self.sock.connect_ex(("127.0.0.1", PORT))
        if err not in (0, errno.EINPROGRESS):
            self.sock.close()
            self.finish("connect failed: %s" % os.strerror(err))
            return
        self.events = selectors.EVENT_READ if self.reads else 0
        self.registered = False
        self.update_events()
        self.start()

    def configure(self):
        pass

    def start(self):
        pass

    def elapsed(self):
        return now_ms() - self.t0

    def update_events(self):
        if self.done:
            return
        ev = self.events | (selectors.EVENT_WRITE if self.outq else 0)
        if ev and not self.registered:
            self.loop.sel.register(self.sock, ev, self.on_event)
            self.registered = True
        elif ev and self.registered:
            self.loop.sel.modify(self.sock, ev, self.on_event)
        elif not ev and self.registered:
            self.loop.sel.unregister(self.sock)
            self.registered = False

    def send(self, data):
        if self.done:
            return
        self.outq += data
        self.flush()

    def flush(self):
        while self.outq and not self.done:
            try:
                n = self.sock.send(self.outq[:65536])
            except BlockingIOError:
                break
            except OSError as e:
                self.close_error = e.errno
                self.on_closed()
                return
            del self.outq[:n]
        self.update_events()

    def on_event(self, mask):
        if mask & selectors.EVENT_WRITE:
            self.flush()
        if mask & selectors.EVENT_READ and not self.done:
            self.read_some()

    def read_some(self, limit=1 << 20):
        got = 0
        while got < limit and not self.done:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                return
            except OSError as e:
                self.close_error = e.errno
                self.on_closed()
                return
            if not data:
                self.on_closed()
                return
            got += len(data)
            self.received += len(data)
            self.inbuf += data
            self.cut_frames()

    def cut_frames(self):
        pos = 0
        buf = self.inbuf
        while len(buf) - pos >= 2:
            n = buf[pos] | buf[pos + 1] << 8
            if len(buf) - pos - 2 < n:
                break
            payload = bytes(buf[pos + 2:pos + 2 + n])
            pos += 2 + n
            self.on_frame(payload)
        del buf[:pos]

    def on_frame(self, p):
        if not p:
            self.fail("empty frame")
        elif p[0] == 1 and len(p) >= 29:
            self.id = struct.unpack_from("<i", p, 1)[0]
            self.chain = bytes(p[5:25])
            self.on_login()
        elif p[0] == 3:
            reason = p[3:3 + p[2]].decode("latin-1") if len(p) >= 3 else "?"
            if self.kick is None:
                self.kick = (reason, self.elapsed())
        elif p[0] == 6 and len(p) >= 5:
            self.key = struct.unpack_from("<i", p, 1)[0]

    def on_login(self):
        pass

    def token(self):
        self.chain = hashlib.sha1(bytes(c ^ k for c, k in zip(self.chain, AUTH_KEY))).digest()
        return self.chain

    def state_frame(self):
        return frame(b"\x02" + self.token() + struct.pack("<ii", 0, 0))

    def on_closed(self):
        if self.closed_at is None:
            self.closed_at = self.elapsed()
        self.judge()

    def judge(self):
        self.finish(None)

    def fail(self, why):
        self.finish(why)

    def finish(self, problem):
        if self.done:
            return
        self.done = True
        if getattr(self, "registered", False):
            self.loop.sel.unregister(self.sock)
            self.registered = False
        try:
            self.sock.close()
        except OSError:
            pass
        self.report.ended(self, problem)

    def expect_kick(self, reasons, earliest, latest):
        if (self.kick is None and self.received == 0 and self.closed_at < ACCEPT_SLACK_MS
                and self.close_error in (errno.ECONNRESET, errno.EPIPE)):
            self.report.backlog_drop(self)
            return self.finish(None)
        if self.kick is None:
            return self.finish("closed after %.0f ms without a kick message" % self.closed_at)
        reason, at = self.kick
        if reason not in reasons:
            return self.finish("kicked with %r, expected %s" % (reason, "/".join(reasons)))
        if not earliest <= at <= latest:
            return self.finish("kicked with %s after %.0f ms, expected %d..%d ms"
                               % (reason, at, earliest, latest))
        self.finish(None)

    def deadline(self):
        """Ms after connect by which this client must have been ended."""
        return None

    def check_deadline(self):
        if self.done:
            return
        d = self.deadline()
        if d is not None and self.elapsed() > d:
            self.finish("still connected after %.0f ms (rule ends it by %d ms)"
                        % (self.elapsed(), d))


class Silent(Client):
    kind = "silent"

    def judge(self):
        self.expect_kick(["T33"], SILENCE_MS, SILENCE_MS + ACCEPT_SLACK_MS)

    def deadline(self):
        return SILENCE_MS + ACCEPT_SLACK_MS + 500


class Trickle(Silent):
    kind = "trickle"

    def start(self):
        self.send(b"\xc8\x00")  # a 200-byte frame that never completes
        self.drip()

    def drip(self):
        if not self.done:
            self.send(b"x")
            self.loop.at(now_ms() + 100, self.drip)


class ZeroHeader(Silent):
    kind = "zeroheader"

    def start(self):
        self.send(b"\x00\x00" + bytes(1000))


class Garbage(Client):
    kind = "garbage"

    def start(self):
        self.rng = random.Random(self.index)
        self.spray()

    def spray(self):
        if not self.done:
            self.send(self.rng.randbytes(512))
            self.loop.at(now_ms() + 100, self.spray)

    def judge(self):
        # Whatever the bytes say: a bad frame (31, 32 or a login refusal),
        # the input bound (no message) or, at the latest, silence.
        self.finish(None if self.closed_at <= self.deadline() else "closed late")

    def deadline(self):
        return SILENCE_MS + ACCEPT_SLACK_MS + 500


class Oversized(Client):
    kind = "oversized"

    def on_login(self):
        junk = random.Random(self.index).randbytes(65533)
        self.sent_at = self.elapsed()
        self.send(frame(b"\x03\xff" + junk))

    def judge(self):
        if not hasattr(self, "sent_at"):
            return self.finish("closed before its login was accepted")
        self.expect_kick(["T23"], self.sent_at, self.sent_at + RULE_SLACK_MS)

    def start(self):
        self.send(frame(login_payload(self.name)))

    def deadline(self):
        return 5000


class Overflood(Client):
    kind = "overflood"

    def start(self):
        self.send(frame(login_payload(self.name)))

    def on_login(self):
        self.sent_at = self.elapsed()
        self.send(b"".join(frame(chat_payload("flood line %d" % i)) for i in range(8)))

    def judge(self):
        if not hasattr(self, "sent_at"):
            return self.finish("closed before its login was accepted")
        self.expect_kick(["T24"], self.sent_at, self.sent_at + RULE_SLACK_MS)

    def deadline(self):
        return 5000


class KickFlood(Client):
    kind = "kickflood"

    def start(self):
        self.send(b"\x01\x00\x02" * (256 * 1024 // 3))

    def judge(self):
        self.expect_kick(["T31"], 0, RULE_SLACK_MS * 2)

    def deadline(self):
        return 8000


class Flooder(Client):
    """Chats at the flood limit's pace with long lines; keeps alive; reads."""
    kind = "flooder"

    def start(self):
        self.send(frame(login_payload(self.name)))

    def on_login(self):
        self.alive()
        self.talk()

    def alive(self):
        if not self.done and self.chain:
            self.send(self.state_frame())
            self.loop.at(now_ms() + 2000, self.alive)

    def talk(self):
        if not self.done:
            self.send(frame(chat_payload("%s says %s" % (self.name, "blah " * 48))))
            self.loop.at(now_ms() + 2050, self.talk)

    def judge(self):
        if self.report.stopping:
            return self.finish(None)
        self.finish("flooder dropped after %.0f ms (kick %r)" % (self.closed_at, self.kick))


class NeverRead(Client):
    """Reads its login acceptance, then never again; keeps alive until
    stop_at, then falls silent. Ended by the 4 MiB output bound while it keeps
    alive, or by the silence kick and then the stalled-kick rule."""
    kind = "neverread"

    def configure(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)

    def start(self):
        self.stop_at = self.report.neverread_stop - self.t0
        self.send(frame(login_payload(self.name)))

    def on_login(self):
        # From here on it never reads.
        self.events = 0
        self.update_events()
        self.alive()
        self.loop.at(self.t0 + self.stop_at + 2 * SILENCE_MS + 2 * RULE_SLACK_MS, self.verify)

    def alive(self):
        if not self.done and self.elapsed() < self.stop_at:
            self.send(self.state_frame())
            self.loop.at(now_ms() + 2000, self.alive)

    def verify(self):
        # Everything it left unread, then the end the server gave it.
        if self.done:
            return
        self.sock.setblocking(True)
        self.sock.settimeout(3.0)
        total = 0
        try:
            while True:
                data = self.sock.recv(1 << 20)
                if not data:
                    break
                total += len(data)
        except (socket.timeout, TimeoutError):
            return self.finish("not ended %d ms after it fell silent" % (self.elapsed() - self.stop_at))
        except OSError:
            pass  # reset: ended with output still queued
        self.unread = total
        self.finish(None)

    def judge(self):
        self.finish(None)

    def deadline(self):
        return self.stop_at + 2 * SILENCE_MS + 2 * RULE_SLACK_MS + 5000


class RoomReader(NeverRead):
    """Logs in to the common room beside everyone else, keeps alive with
    right tokens for the whole run and never reads: its player lists pile up
    in the kernel's buffers, then in the server's queue, until the
    slow-reader rule (or the bound on all output) ends it."""
    kind = "roomreader"

    def start(self):
        self.stop_at = float("inf")
        self.report.room_readers_seen += 1
        self.send(frame(login_payload(self.name)))

    def on_login(self):
        self.events = 0
        self.update_events()
        self.logged_in_at = self.elapsed()
        self.report.room_reader_live(+1)
        self.alive()

    def judge(self):
        if getattr(self, "logged_in_at", None) is None:
            return self.finish("closed before its login was accepted")
        self.report.room_reader_live(-1)
        self.report.room_reader_lives.append(self.closed_at - self.logged_in_at)
        self.finish(None)

    def deadline(self):
        return None


class Churn(Client):
    kind = "churn"

    def start(self):
        self.loop.at(now_ms() + random.random() * 30, self.leave)

    def leave(self):
        if random.random() < 0.5:
            try:
                self.sock.send(frame(login_payload(self.name))[:7])
            except OSError:
                pass
        self.finish(None)


KINDS = {c.kind: c for c in (Silent, Trickle, Garbage, Oversized, ZeroHeader, NeverRead,
                             Overflood, Flooder, Churn, KickFlood, RoomReader)}


class HostileReport:
    def __init__(self, loop, duration_ms, population):
        self.loop = loop
        self.start = now_ms()
        self.end = self.start + duration_ms
        self.stopping = False
        self.population = population
        # Never-readers fall silent early enough for their rule to end them.
        self.neverread_stop = self.end - (2 * SILENCE_MS + 2 * RULE_SLACK_MS + 6000)
        self.stats = {k: {"ended": 0, "failed": 0, "unfinished": 0, "kicks": {}} for k in population}
        self.failures = []
        self.live = {k: [] for k in population}
        self.counter = 0
        self.neverread_unread = []
        self.drops = {}
        self.room_readers_seen = 0
        self.room_readers_live = 0
        self.room_readers_peak = 0
        self.room_reader_lives = []  # ms from login to the server's end of it

    def room_reader_live(self, delta):
        self.room_readers_live += delta
        self.room_readers_peak = max(self.room_readers_peak, self.room_readers_live)

    def backlog_drop(self, client):
        self.drops[client.kind] = self.drops.get(client.kind, 0) + 1

    def spawn(self, kind):
        cls = KINDS[kind]
        t = now_ms()
        if kind == "neverread":
            if t > self.start + 5000:
                return  # one batch only: each may hold 4 MiB of the server's memory
            d = self.neverread_stop - t + 2 * SILENCE_MS + 2 * RULE_SLACK_MS + 5000
        else:
            d = cls.deadline(None)
        if self.stopping or (d is not None and t + d + 1000 > self.end):
            return  # its rule could not end it before the end of the run
        self.counter += 1
        c = cls(self.loop, self, self.counter)
        if not c.done:
            self.live[kind].append(c)

    def ended(self, client, problem):
        s = self.stats[client.kind]
        if client in self.live[client.kind]:
            self.live[client.kind].remove(client)
        if problem:
            s["failed"] += 1
            if len(self.failures) < 50:
                self.failures.append("%s %s: %s" % (client.kind, client.name, problem))
        else:
            s["ended"] += 1
            if client.kick:
                s["kicks"][client.kick[0]] = s["kicks"].get(client.kick[0], 0) + 1
            if client.kind == "neverread":
                self.neverread_unread.append(getattr(client, "unread", 0))
        if not self.stopping:
            # A pause before the replacement keeps the mix steady rather than
            # spinning on kinds the server ends at once.
            delay = {"kickflood": 2000, "churn": 100}.get(client.kind, 1000)
            self.loop.at(now_ms() + delay, lambda k=client.kind: self.spawn(k))

    def sweep(self):
        for kind in self.live:
            for c in list(self.live[kind]):
                c.check_deadline()
        if not self.stopping:
            self.loop.at(now_ms() + 250, self.sweep)


def run_hostile(duration_ms, room_readers):
    loop = Loop()
    population = dict(POPULATION, roomreader=room_readers)
    rep = HostileReport(loop, duration_ms, population)
    # Ramp up over the first five seconds.
    for kind, n in population.items():
        for i in range(n):
            loop.at(now_ms() + 5000.0 * i / max(n, 1), lambda k=kind: rep.spawn(k))
    loop.at(now_ms() + 250, rep.sweep)
    loop.run_until(rep.end)
    rep.stopping = True
    for kind in rep.live:
        for c in list(rep.live[kind]):
            rep.stats[kind]["unfinished"] += 1
            c.finish(None)
            rep.stats[kind]["ended"] -= 1
    for kind, n in rep.drops.items():
        total = rep.stats[kind]["ended"]
        if n > MAX_BACKLOG_DROP_SHARE * max(total, 1):
            rep.failures.append("%s: %d of %d connections reset by the kernel before the server "
                                "accepted them" % (kind, n, total))
    lives = sorted(rep.room_reader_lives)
    return {"stats": rep.stats, "failures": rep.failures, "drops": rep.drops,
            "neverread_unread_max": max(rep.neverread_unread or [0]),
            "room_readers": {"seen": rep.room_readers_seen, "peak_logged_in": rep.room_readers_peak,
                             "ended": len(lives),
                             "life_ms_median": lives[len(lives) // 2] if lives else None,
                             "life_ms_max": lives[-1] if lives else None}}


class Good(Client):
    """Logs in as a guest, keeps alive with right tokens, chats slowly, reads
    everything and times its player lists."""
    kind = "good"

    def start(self):
        self.lists = []
        self.keys = 0
        self.echoes = 0
        self.login_at = None
        self.send(frame(login_payload(self.name)))

    def on_login(self):
        self.login_at = now_ms()
        self.alive()
        self.loop.at(now_ms() + 1000 + 500 * self.index, self.talk)

    def on_frame(self, p):
        super().on_frame(p)
        if p and p[0] == 2:
            self.lists.append(now_ms())
        elif p and p[0] == 6:
            self.keys += 1
        elif p and p[0] == 4 and b"hello from " + self.name.encode() in p:
            self.echoes += 1

    def alive(self):
        if not self.done:
            self.send(self.state_frame())
            self.loop.at(now_ms() + 1000, self.alive)

    def talk(self):
        if not self.done:
            self.send(frame(chat_payload("hello from %s" % self.name)))
            self.loop.at(now_ms() + 5000, self.talk)

    def judge(self):
        self.finish("connection ended after %.0f ms (kick %r)" % (self.closed_at, self.kick))


def run_good(duration_ms, count):
    loop = Loop()

    class R:
        problems = []
        stopping = False

        def ended(self, client, problem):
            if problem and not self.stopping:
                self.problems.append("%s: %s" % (client.name, problem))

    rep = R()
    clients = [Good(loop, rep, i + 1) for i in range(count)]
    loop.run_until(now_ms() + duration_ms)
    rep.stopping = True
    out = {"clients": [], "problems": rep.problems}
    for c in clients:
        intervals = [b - a for a, b in zip(c.lists, c.lists[1:])]
        first = c.lists[0] - c.login_at if c.lists and c.login_at else None
        worst = max(intervals) if intervals else None
        out["clients"].append({
            "name": c.name, "lists": len(c.lists), "keys": c.keys, "echoes": c.echoes,
            "first_list_ms": first, "worst_interval_ms": worst,
            "worst_lateness_ms": max(0.0, worst - LIST_MAX_MS) if worst else None,
            "alive": not c.done})
        c.finish(None)
    return out


def memory(pid):
    values = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(("VmRSS:", "VmHWM:")):
                    values[line.split(":")[0]] = int(line.split()[1])
    except OSError:
        pass
    return values


def send_memory():
    """What the system holds for the server's connections' output: the
    bytes queued in each socket's send buffer with their bookkeeping
    (ss's skmem w) and the buffer's size (tb), as (total, largest, its
    buffer) in bytes; None without ss."""
    try:
        out = subprocess.run(["ss", "-tmnH", "state", "established", "( sport = :%d )" % PORT],
                             capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    total = largest = its_buffer = 0
    for mem in out.split("skmem:(")[1:]:
        fields = {}
        for item in mem.split(")")[0].split(","):
            name = item.rstrip("0123456789")
            if item[len(name):]:
                fields[name] = int(item[len(name):])
        queued = fields.get("w", 0)
        total += queued
        if queued > largest:
            largest, its_buffer = queued, fields.get("tb", 0)
    return total, largest, its_buffer


def count_lines(folder, prefix):
    n = 0
    with open(os.path.join(folder, "console.txt"), "rb") as f:
        for line in f:
            n += line.startswith(prefix)
    return n


def port_free():
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", PORT))
        return False
    except OSError:
        return True
    finally:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", default="build/korvakserver")
    ap.add_argument("--duration", type=float, default=600, help="seconds")
    ap.add_argument("--ci", action="store_true", help="a 60-second run")
    ap.add_argument("--good", type=int, default=5, help="well-behaved clients")
    ap.add_argument("--memory-bound-mib", type=float, default=None,
                    help="VmHWM bound (default: 64 MiB + 5 MiB per never-reading client)")
    ap.add_argument("--room-readers", type=int, default=0,
                    help="logged-in clients in the common room that keep alive and never read "
                         "(kept at this number as the server ends them)")
    ap.add_argument("--output-bound-mib", type=int, default=None,
                    help="server.cfg outputBoundMiB for the run (default: the server's, 1024)")
    ap.add_argument("--send-buffer-kib", type=int, default=128,
                    help="server.cfg sendBufferKiB for the run, as the sample installation has it "
                         "(default 128; 0: the system's own buffers)")
    ap.add_argument("--keep", action="store_true", help="keep the server's folder")
    ap.add_argument("--role", choices=["hostile", "good"])
    args = ap.parse_args()
    if args.ci:
        args.duration = 60
    duration_ms = args.duration * 1000.0
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    if args.role == "hostile":
        print(json.dumps(run_hostile(duration_ms, args.room_readers)))
        return 0
    if args.role == "good":
        print(json.dumps(run_good(duration_ms, args.good)))
        return 0

    if not port_free():
        print("soak: something already listens on 127.0.0.1:%d" % PORT)
        return 2
    # Room readers' queues together stay within the output bound; while a
    # queue grows its buffer may hold up to twice its bytes, and each reader
    # may keep up to the slow-reader bound (256 KiB) queued for ever.
    room_allowance = (2 * (args.output_bound_mib or 1024) + 0.25 * args.room_readers
                      if args.room_readers else 0)
    bound_mib = args.memory_bound_mib or (64 + 5 * POPULATION["neverread"] + room_allowance)
    server = os.path.abspath(args.server)
    folder = tempfile.mkdtemp(prefix="korvak-soak-")
    installation(folder, args.output_bound_mib, args.send_buffer_kib)
    console = open(os.path.join(folder, "console.txt"), "wb")
    proc = subprocess.Popen([server], cwd=folder, stdout=console, stderr=subprocess.STDOUT,
                            preexec_fn=lambda: resource.setrlimit(
                                resource.RLIMIT_NOFILE, (hard, hard)))
    deadline = time.monotonic() + 10
    while port_free():
        if proc.poll() is not None or time.monotonic() > deadline:
            print("soak: the server did not start")
            return 1
        time.sleep(0.05)

    me = [sys.executable, os.path.abspath(__file__), "--duration", str(args.duration),
          "--room-readers", str(args.room_readers)]
    hostile = subprocess.Popen(me + ["--role", "hostile"], stdout=subprocess.PIPE)
    time.sleep(0.5)
    good = subprocess.Popen(me + ["--role", "good", "--good", str(args.good)],
                            stdout=subprocess.PIPE)
    peak_rss = 0
    samples = []
    started = time.monotonic()
    server_died = None
    # The system's memory for the server's unsent output, sampled once a second.
    send_total = None      # the most over all connections
    send_largest = (0, 0)  # the most in one, and its buffer
    next_send_sample = started
    while hostile.poll() is None or good.poll() is None:
        m = memory(proc.pid)
        peak_rss = max(peak_rss, m.get("VmRSS", 0))
        if time.monotonic() >= next_send_sample:
            next_send_sample += 1
            sm = send_memory()
            if sm:
                send_total = max(send_total or 0, sm[0])
                send_largest = max(send_largest, sm[1:])
        if int(time.monotonic() - started) % 30 == 0 and m:
            if not samples or samples[-1][0] != int(time.monotonic() - started):
                samples.append((int(time.monotonic() - started), m.get("VmRSS"), m.get("VmHWM")))
        if proc.poll() is not None and server_died is None:
            server_died = proc.returncode
        time.sleep(0.2)
    hwm = memory(proc.pid).get("VmHWM", 0)
    alive = proc.poll() is None
    h = json.loads(hostile.stdout.read() or b"{}")
    g = json.loads(good.stdout.read() or b"{}")
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    console.close()
    console_bytes = os.path.getsize(os.path.join(folder, "console.txt"))
    kicked_lines = 0
    silenced_neverreaders = set()
    left_neverreaders = set()
    with open(os.path.join(folder, "console.txt"), "rb") as f:
        for line in f:
            if line.startswith(b"Kicked "):
                kicked_lines += 1
                if line.startswith(b"Kicked Ne"):
                    silenced_neverreaders.add(line.split(b":")[0][7:])
            elif line.startswith(b"Ne") and line.endswith(b" lecsatlakozott \n"):
                left_neverreaders.add(line.split(b" ")[0])
    # A never-reader ended without a kick line hit the output bound; one
    # kicked for silence was then ended by the stalled-kick rule (or its
    # kick message still fitted the socket's buffer).
    by_output_bound = len(left_neverreaders - silenced_neverreaders)
    by_silence = len(left_neverreaders & silenced_neverreaders)

    problems = []
    if not alive:
        problems.append("the server stopped (exit status %s)" % proc.returncode)
    if hwm / 1024.0 > bound_mib:
        problems.append("peak memory %.1f MiB over the bound %.0f MiB" % (hwm / 1024.0, bound_mib))
    problems += h.get("failures", [])
    problems += g.get("problems", [])
    worst = 0.0
    for c in g.get("clients", []):
        if not c["alive"]:
            problems.append("%s was dropped" % c["name"])
        if c["first_list_ms"] is None or c["first_list_ms"] > LIST_MAX_MS + LATENESS_LIMIT_MS:
            problems.append("%s: first player list after %s ms" % (c["name"], c["first_list_ms"]))
        if c["worst_lateness_ms"] is None or c["worst_lateness_ms"] > LATENESS_LIMIT_MS:
            problems.append("%s: a player list %s ms late" % (c["name"], c["worst_lateness_ms"]))
        if c["echoes"] == 0:
            problems.append("%s never saw its own chat line" % c["name"])
        worst = max(worst, c["worst_lateness_ms"] or 0.0)

    print("soak: %.0f s, server %s, peak VmRSS %.1f MiB, VmHWM %.1f MiB (bound %.0f MiB)"
          % (args.duration, "up" if alive else "DOWN", peak_rss / 1024.0, hwm / 1024.0, bound_mib))
    print("memory samples (s, VmRSS KiB, VmHWM KiB): %s" % samples)
    if send_total is not None:
        print("system memory for unsent output: at most %.1f MiB over all connections, %.0f KiB in "
              "one (its send buffer %.0f KiB)"
              % (send_total / 1048576.0, send_largest[0] / 1024.0, send_largest[1] / 1024.0))
    print("console: %d bytes, %d Kicked lines" % (console_bytes, kicked_lines))
    for c in g.get("clients", []):
        print("  %(name)s: %(lists)d lists, first after %(first_list_ms).0f ms, worst interval "
              "%(worst_interval_ms).0f ms, %(keys)d key messages, %(echoes)d own lines seen" % c)
    print("worst player-list lateness: %.1f ms (limit %d ms past %d ms)"
          % (worst, LATENESS_LIMIT_MS, LIST_MAX_MS))
    for kind, s in h.get("stats", {}).items():
        print("  %-10s ended by rule %5d  failed %3d  still within their time at the end %3d  %s"
              % (kind, s["ended"], s["failed"], s["unfinished"], s["kicks"]))
    print("never-readers: %d ended at the output bound, %d by the silence and stalled-kick "
          "rules; at most %d bytes left unread"
          % (by_output_bound, by_silence, h.get("neverread_unread_max", 0)))
    print("reset by the kernel before accept (listen queue full), not failures: %s"
          % (h.get("drops") or "none"))
    rr = h.get("room_readers", {})
    slow_lines = count_lines(folder, b"Slow reader ended: Ro")
    bound_lines = count_lines(folder, b"Output bound ended: Ro")
    if args.room_readers:
        print("room readers: %d connected, at most %d logged in at once, %d ended by the server "
              "(%d slow-reader lines, %d output-bound lines), %s ms from login to the end "
              "(median), %s ms at most"
              % (rr.get("seen", 0), rr.get("peak_logged_in", 0), rr.get("ended", 0), slow_lines,
                 bound_lines, rr.get("life_ms_median"), rr.get("life_ms_max")))
        if rr.get("peak_logged_in", 0) < args.room_readers * 0.95:
            problems.append("only %d room readers were logged in at once" % rr.get("peak_logged_in", 0))
        if slow_lines + bound_lines == 0:
            problems.append("no room reader was ended by an output rule")
        if rr.get("ended", 0) and slow_lines + bound_lines < rr.get("ended", 0) * 0.95:
            problems.append("%d room readers ended, only %d by an output rule"
                            % (rr.get("ended", 0), slow_lines + bound_lines))
    for p in problems[:40]:
        print("FAIL: " + p)
    if args.keep:
        print("server folder kept: " + folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)
    print("soak: " + ("PASSED" if not problems else "FAILED"))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
