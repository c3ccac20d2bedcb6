#!/usr/bin/env python3
"""Crash test: the shipped server on 127.0.0.1:25252 with a ban file and a
record file, killed with SIGKILL at random moments while registered players
count kills and earn medals and the operator bans, unbans, mutes and
unmutes, and started again each time. After each start it checks that
every change a client was told of more than a second before the kill is
there, that no kill was counted twice and that no file was left unreadable. It prints the worst loss
it saw: how long before the kill the oldest change that was lost had been
told.

    crash.py --server build/korvakserver              (20 kills)
    crash.py --server build/korvakserver --ci         (5 kills)

What a client is told of: a kill by the line the killer gets once it is
counted, a medal by its medal message, a ban by the banned player's kick,
an unban, a mute and an unmute by the console's answer. What is found after
a start: the kill total in the login acceptance, a medal by claiming it
again (a medal that is still there is not awarded twice), a ban or unban by
logging in under the name, a mute by a chat line of the player: a muted
one is told so (text 56 or 57) and hears nothing, any other hears its own
line. A mute whose end has passed must no longer hold. Uses port 25252:
run it under flock /tmp/korvak-port25252.lock, never beside the end-to-end
tests or the soak.
"""
import argparse
import calendar
import hashlib
import os
import random
import re
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

PORT = 25252
AUTH_KEY = bytes([0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9,
                  0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B])
HASH_PREFIX = b"crash-prefix-23-chars-a"
HASH_SUFFIX = b"crash-suffix-of-26-chars-x"
MAIN_VARIANT = 0x1A2B   # the main client of config.cfg: its kills count
KILLERS = 16            # registered players whose kills are counted
VICTIMS = 16            # guests who report being killed
KILL_GAP_MS = (40, 160)   # between one victim's reports
CLAIM_GAP_MS = (800, 2500)  # between one killer's medal claims
LIFE_MS = (1500, 6000)    # how long the server runs before its kill
GRACE_MS = 1000           # a change told this long before the kill must survive
# Mutes of the registered players: some end within a few lives, some never.
MUTE_DURATIONS = ("4s", "9s", "25s", "1h", "perm")
END_MARGIN_S = 1.5        # a mute this close to its end is not judged
KEEPALIVE_MS = 700        # well inside the server's 10 s silence limit
WAIT_MS = 10000           # the most any answer is waited for

# Console lines after a start that say a kept file was not read whole.
BAD_START_LINES = ("cannot be read", "had lines that were skipped", "is damaged",
                   "does not follow", "does not begin as a journal", "not saved to",
                   "could not be used", "does not know")


def now_ms():
    return time.monotonic() * 1000.0


def password_hash(pw):
    return hashlib.sha1(HASH_PREFIX + pw.encode() + HASH_SUFFIX).hexdigest()


def installation(folder):
    names = ["Killer%02d" % i for i in range(KILLERS)]
    files = {
        "config.cfg": "100 1A2B Admin,Root "
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ "
                      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789_ "
                      "darn,heck ****\n",
        "auth.cfg": "authKey=%s\nhashPrefix=%s\nhashSuffix=%s\n"
                    % (AUTH_KEY.hex(), HASH_PREFIX.decode(), HASH_SUFFIX.decode()),
        "whitelist.txt": "".join("%s\npw%s\n" % (n, n) for n in names),
        "lang.ini": "[0]\n" + "".join("%d=T%d\n" % (i, i) for i in range(1, 59)),
        "medals.cfg": "SP\nSpace medal\nK1\nKiller I\n",
        "msglist.txt": "Hello\n",
        "server.cfg": "banFile=bans.txt\nrecordFile=players.txt\n",
    }
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="latin-1") as f:
            f.write(text)
    os.chmod(os.path.join(folder, "auth.cfg"), 0o600)
    return names


def frame(payload):
    return struct.pack("<H", len(payload)) + payload


def text_field(b):
    return bytes([len(b)]) + b


def login_payload(name, hashtext, variant):
    return (b"\x01" + struct.pack("<ii", 100, 0) + text_field(name.encode())
            + text_field(hashtext.encode()) + struct.pack("<ii", 200, 7)
            + struct.pack("<H", 4000) + struct.pack("<i", variant))


class Client:
    """One game client: logs in, keeps its token chain, notes what it is told."""

    def __init__(self, sel, name, hashtext="", variant=0):
        self.sel = sel
        self.name = name
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        self.sock.setblocking(False)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sel.register(self.sock, selectors.EVENT_READ, self)
        self.inbuf = b""
        self.out = b""
        self.id = 0
        self.chain = b""
        self.kills = None          # from the login acceptance
        self.refused = False       # kicked before being accepted
        self.kicked_at = None
        self.closed = False
        self.killed_lines = []     # times of "you killed" lines
        self.medals = []           # (code, time) of medal messages
        self.lines = []            # texts of the other text lines, for the chat probe
        self.last_keepalive = now_ms()
        self.send(frame(login_payload(name, hashtext, variant)))

    def send(self, data):
        if self.closed:
            return
        self.out += data
        self.flush()

    def flush(self):
        while self.out and not self.closed:
            try:
                n = self.sock.send(self.out)
            except BlockingIOError:
                return
            except OSError:
                self.close()
                return
            self.out = self.out[n:]

    def token(self):
        self.chain = hashlib.sha1(bytes(c ^ k for c, k in zip(self.chain, AUTH_KEY))).digest()
        return self.chain

    def keepalive(self, t):
        if self.id and not self.closed and t - self.last_keepalive > KEEPALIVE_MS:
            self.send(frame(b"\x02" + self.token() + struct.pack("<ii", 0, 0)))
            self.last_keepalive = t

    def report_kill(self, killer_id):
        self.send(frame(b"\x04" + struct.pack("<i", killer_id) + self.token()))

    def claim(self, code):
        self.send(frame(b"\x05" + struct.pack("<i", code) + self.token()))

    def say(self, text):
        self.send(frame(b"\x03" + text_field(text.encode())))

    def heard_muted(self):
        return any(t.startswith((b"T56", b"T57")) for t in self.lines)

    def on_readable(self, at=None):
        try:
            data = self.sock.recv(1 << 16)
        except BlockingIOError:
            return False
        except OSError:
            data = b""
        if not data:
            self.close()
            return False
        self.inbuf += data
        t = now_ms() if at is None else at
        while len(self.inbuf) >= 2:
            n = struct.unpack_from("<H", self.inbuf)[0]
            if len(self.inbuf) < 2 + n:
                break
            p = self.inbuf[2:2 + n]
            self.inbuf = self.inbuf[2 + n:]
            self.on_frame(p, t)
        return True

    def drain(self, at):
        """Takes what the server sent before it ended, as told at `at`."""
        while not self.closed and self.on_readable(at):
            pass

    def on_frame(self, p, t):
        kind = p[0]
        if kind == 1 and len(p) == 29:
            self.id = struct.unpack_from("<i", p, 1)[0]
            self.chain = p[5:25]
            self.kills = struct.unpack_from("<i", p, 25)[0]
        elif kind == 3:
            if not self.id:
                self.refused = True
            self.kicked_at = t
        elif kind == 4 and len(p) >= 3 and p[1] == 0:
            text = p[3:3 + p[2]]
            if text.startswith(b"T27"):
                self.killed_lines.append(t)
            elif len(self.lines) < 1000:
                self.lines.append(text)
        elif kind == 9 and len(p) >= 5:
            self.medals.append((struct.unpack_from("<i", p, 1)[0], t))

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            self.sel.unregister(self.sock)
        except (KeyError, ValueError):
            pass
        self.sock.close()


class Server:
    def __init__(self, binary, folder, life):
        self.console_path = os.path.join(folder, "console-%02d.txt" % life)
        self.console = open(self.console_path, "wb")
        self.proc = subprocess.Popen([binary], cwd=folder, stdin=subprocess.PIPE,
                                     stdout=self.console, stderr=subprocess.STDOUT)

    def wait_listening(self):
        deadline = now_ms() + WAIT_MS
        while now_ms() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=0.2).close()
                return True
            except OSError:
                time.sleep(0.02)
        return False

    def command(self, line):
        self.proc.stdin.write(line.encode("latin-1") + b"\n")
        self.proc.stdin.flush()

    def output(self):
        with open(self.console_path, "rb") as f:
            return f.read().decode("latin-1")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.console.close()

    def stop(self):
        self.command("stop")
        try:
            code = self.proc.wait(timeout=WAIT_MS / 1000)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = -1
        self.console.close()
        return code


def port_free():
    with socket.socket() as s:
        # Connections of an earlier run waiting out TIME_WAIT do not count.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", PORT))
            return True
        except OSError:
            return False


class Crash:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.folder = tempfile.mkdtemp(prefix="korvak-crash-")
        self.killers = installation(self.folder)
        self.sel = selectors.DefaultSelector()
        # What must be found after the next start.
        self.base = {n: 0 for n in self.killers}   # kill totals known to be kept
        self.sent = {n: 0 for n in self.killers}   # kills reported since
        self.told = {n: [] for n in self.killers}  # times kills were told since
        self.medals_told = {n: {} for n in self.killers}  # code -> time told
        self.bans_told = {}     # name -> time its kick came
        self.unbans_told = {}   # name -> time the console answered
        self.banned = set()     # names that stay banned
        # Registered players muted, as the last start found them: name -> the
        # end in UTC seconds, 0 for good.
        self.muted = {}
        self.mutes_told = {}    # name -> (time its answer came, its end)
        self.unmutes_told = {}  # name -> time its answer came
        self.mutes_unsure = set()  # a mute or unmute the kill came before the answer of
        self.probe_serial = 0
        self.next_code = {n: 0x2000 + 0x100 * i for i, n in enumerate(self.killers)}
        self.victim_serial = 0
        self.worst_loss_ms = 0.0
        self.failures = []
        self.checked = {"kills": 0, "medals": 0, "bans": 0, "unbans": 0, "mutes": 0,
                        "unmutes": 0}
        self.restarts = 0
        self.replayed_lines = 0

    def fail(self, why):
        self.failures.append(why)
        print("crash: " + why, flush=True)

    def pump(self, ms, clients, until=None):
        end = now_ms() + ms
        while True:
            t = now_ms()
            if t >= end or (until and until()):
                return
            for key, _ in self.sel.select(timeout=min(0.005, (end - t) / 1000)):
                key.data.on_readable()
            for c in clients:
                c.keepalive(now_ms())
                c.flush()

    def join(self, names, registered):
        clients = [Client(self.sel, n, password_hash("pw" + n) if registered else "",
                          MAIN_VARIANT if registered else 0) for n in names]
        self.pump(WAIT_MS, clients, lambda: all(c.id or c.refused or c.closed for c in clients))
        return clients

    def new_victims(self, n):
        names = []
        for _ in range(n):
            self.victim_serial += 1
            names.append("V%d" % self.victim_serial)
        return names

    def note_loss(self, what, told_at, kill_at):
        age = kill_at - told_at
        self.worst_loss_ms = max(self.worst_loss_ms, age)
        if age > GRACE_MS:
            self.fail("%s, told %.0f ms before the kill, was lost" % (what, age))

    def check_start(self, server, kill_at):
        """After a start: the console, then every change told before the kill."""
        out = server.output()
        for line in out.splitlines():
            if any(bad in line for bad in BAD_START_LINES):
                self.fail("start %d: %s" % (self.restarts, line))
            if line.startswith("replayed "):
                self.replayed_lines += 1

        killers = self.join(self.killers, True)
        for c in killers:
            if c.kills is None:
                self.fail("%s was not let in after the start" % c.name)
                continue
            told = self.told[c.name]
            have = c.kills - self.base[c.name]
            if have > self.sent[c.name]:
                self.fail("%s has %d kills, %d more than were reported"
                          % (c.name, c.kills, have - self.sent[c.name]))
            if have < len(told):
                self.note_loss("kill %d of %s" % (self.base[c.name] + have + 1, c.name),
                               told[have], kill_at)
            self.checked["kills"] += len(told)
            self.base[c.name] = c.kills
            self.sent[c.name] = 0
            self.told[c.name] = []

        # A medal still there is not awarded again; one that comes was lost.
        claims = {}
        for c in killers:
            if not c.id:
                continue
            claims[c.name] = dict(self.medals_told[c.name])
            for code in claims[c.name]:
                c.claim(code)
        self.pump(700, killers)
        for c in killers:
            for code, _ in c.medals:
                if code in claims.get(c.name, {}):
                    self.note_loss("medal %04X of %s" % (code & 0xFFFF, c.name),
                                   claims[c.name][code], kill_at)
            self.checked["medals"] += len(claims.get(c.name, {}))
            self.medals_told[c.name] = {}
            c.medals = []

        # Bans hold and unbans stay lifted.
        names = list(self.bans_told) + list(self.unbans_told)
        probes = self.join(names, False)
        for p in probes:
            if p.name in self.bans_told:
                self.checked["bans"] += 1
                if p.id:
                    self.note_loss("the ban of %s" % p.name, self.bans_told[p.name], kill_at)
                    self.banned.discard(p.name)
            else:
                self.checked["unbans"] += 1
                if not p.id:
                    self.note_loss("the unban of %s" % p.name, self.unbans_told[p.name], kill_at)
            p.close()
        self.bans_told = {}
        self.unbans_told = {}

        self.check_mutes(server, killers, kill_at)
        return killers

    def probe_mutes(self, killers):
        """Each killer says a line of its own: None where no answer came,
        else whether it was muted. Returns the answers and the times of the
        first line sent and the last answer."""
        self.probe_serial += 1
        said = {}
        for c in killers:
            if c.id and not c.closed:
                c.lines = []
                said[c] = "probe%d %s" % (self.probe_serial, c.name)
                c.say(said[c])
        sent_at = time.time()

        def answer(c):
            if c.heard_muted():
                return True
            if any(said[c].encode() in t for t in c.lines):
                return False
            return None
        self.pump(WAIT_MS, killers,
                  lambda: all(answer(c) is not None or c.closed for c in said))
        return {c.name: answer(c) for c in said}, sent_at, time.time()

    def check_mutes(self, server, killers, kill_at):
        """Every mute told before the kill holds unless it has ended, every
        unmute told holds; what the kill left unsure is made plain again."""
        muted, first, last = self.probe_mutes(killers)
        for name in self.killers:
            if name not in muted:
                continue  # not let in: told above
            have = muted[name]
            if have is None:
                self.fail("%s had no answer to its chat line after the start" % name)
                continue
            if name in self.mutes_unsure:
                continue  # made plain below
            if name in self.unmutes_told:
                self.checked["unmutes"] += 1
                if have:
                    self.note_loss("the unmute of %s" % name, self.unmutes_told[name], kill_at)
                    if name not in self.muted:
                        self.mutes_unsure.add(name)  # its end is not known: unmuted below
                    continue
                self.muted.pop(name, None)
                continue
            told = None
            if name in self.mutes_told:
                told, end = self.mutes_told[name]
                self.checked["mutes"] += 1
            elif name in self.muted:
                end = self.muted[name]
            else:
                if have:
                    self.fail("%s is muted, though no mute of it holds" % name)
                continue
            if end and first - END_MARGIN_S < end < last + END_MARGIN_S:
                # Too close to its end to tell: what was found stands.
                if not have:
                    self.muted.pop(name, None)
                elif told is not None:
                    self.muted[name] = end
                continue
            if end and end <= first:
                if have:
                    self.fail("the mute of %s ended %.1f s before the start's check and still "
                              "holds" % (name, first - end))
                    self.mutes_unsure.add(name)  # unmuted below
                self.muted.pop(name, None)
            elif have:
                self.muted[name] = end
            elif told is not None:
                self.note_loss("the mute of %s" % name, told, kill_at)
            else:
                self.fail("the mute of %s, found at an earlier start, was gone" % name)
                del self.muted[name]
        self.mutes_told = {}
        self.unmutes_told = {}

        # A mute or unmute the kill cut off may have been kept or not; an
        # unmute makes the name plain for the lives to come, and is checked
        # at the next start like any other.
        for name in sorted(self.mutes_unsure):
            self.muted.pop(name, None)
            if muted.get(name):
                offset = len(server.output())
                server.command("unmute " + name)
                told = self.console_answer(server, offset, "Unmuted " + name + "\n", killers)
                if told is None:
                    self.fail("unmute %s after the start had no answer" % name)
                else:
                    self.unmutes_told[name] = told
        self.mutes_unsure = set()

    def console_answer(self, server, offset, text, clients=()):
        """Waits for `text` in the console after `offset`; the time it came."""
        deadline = now_ms() + WAIT_MS
        while now_ms() < deadline:
            if text in server.output()[offset:]:
                return now_ms()
            self.pump(5, list(clients))
        return None

    def life(self, server, killers):
        """Load until the kill; returns when the server was killed."""
        victims = self.join(self.new_victims(VICTIMS), False)
        by_id = {c.id: c for c in killers if c.id}
        t0 = now_ms()
        life_ms = self.rng.uniform(*LIFE_MS)
        next_kill = {v: t0 + self.rng.uniform(*KILL_GAP_MS) for v in victims}
        next_claim = {k: t0 + self.rng.uniform(*CLAIM_GAP_MS) for k in killers}
        # A ban or two and an unban at random moments of the life.
        ban_times = sorted(t0 + self.rng.uniform(0, life_ms) for _ in range(self.rng.randint(1, 2)))
        unban_at = t0 + self.rng.uniform(0, life_ms) if self.banned else None
        banning = {}  # victim -> its name, kick awaited
        console_seen = len(server.output())
        unban_name = None
        # A mute or two of registered players, an unmute or two of earlier
        # ones, at most one of them for a name in a life.
        mute_times = sorted(t0 + self.rng.uniform(0, life_ms)
                            for _ in range(self.rng.randint(1, 2)))
        unmute_times = sorted(t0 + self.rng.uniform(0, life_ms)
                              for _ in range(self.rng.randint(0, 2)))
        touched = set()
        awaited = {}  # name -> "mute" or "unmute", the answer not yet seen
        while now_ms() - t0 < life_ms:
            self.pump(5, killers + victims)
            t = now_ms()
            live = [k for k in by_id.values() if not k.closed]
            for v in list(next_kill):
                if v.closed or not v.id or not live:
                    continue
                if t >= next_kill[v]:
                    killer = self.rng.choice(live)
                    v.report_kill(killer.id)
                    self.sent[killer.name] += 1
                    next_kill[v] = t + self.rng.uniform(*KILL_GAP_MS)
            for k in killers:
                if k.id and not k.closed and t >= next_claim[k]:
                    self.next_code[k.name] += 1
                    k.claim(self.next_code[k.name])
                    next_claim[k] = t + self.rng.uniform(*CLAIM_GAP_MS)
            if ban_times and t >= ban_times[0]:
                ban_times.pop(0)
                targets = [v for v in victims if v.id and not v.closed and v not in banning]
                if targets:
                    target = self.rng.choice(targets)
                    server.command("ban %d crash test" % target.id)
                    banning[target] = target.name
                    del next_kill[target]
            for v, name in list(banning.items()):
                if v.kicked_at is not None:
                    self.bans_told[name] = v.kicked_at
                    self.banned.add(name)
                    del banning[v]
            if unban_at and t >= unban_at:
                unban_at = None
                # One banned before this life: its ban was checked already.
                earlier = sorted(self.banned - set(self.bans_told))
                if earlier:
                    unban_name = self.rng.choice(earlier)
                    server.command("unban " + unban_name.lower())
            if unban_name:
                out = server.output()
                if ("Unbanned " + unban_name.lower()) in out[console_seen:]:
                    self.unbans_told[unban_name] = now_ms()
                    self.banned.discard(unban_name)
                    unban_name = None
            if mute_times and t >= mute_times[0]:
                mute_times.pop(0)
                self.mute_one(server, killers, touched, awaited)
            if unmute_times and t >= unmute_times[0]:
                unmute_times.pop(0)
                self.unmute_one(server, touched, awaited)
            if awaited:
                self.take_mute_answers(server.output()[console_seen:], awaited, now_ms())
        kill_at = now_ms()
        server.kill()
        # An answer written before the kill counts as told at the kill.
        self.take_mute_answers(server.output()[console_seen:], awaited, kill_at)
        self.mutes_unsure |= set(awaited)
        # What the server sent before it ended counts as told at the kill.
        for c in killers + victims:
            c.drain(kill_at)
        for k in killers:
            self.told[k.name].extend(t for t in k.killed_lines if t <= kill_at)
            for code, t in k.medals:
                if t <= kill_at:
                    self.medals_told[k.name].setdefault(code, t)
        for v, name in banning.items():
            if v.kicked_at is not None and v.kicked_at <= kill_at:
                self.bans_told[name] = v.kicked_at
                self.banned.add(name)
        for c in killers + victims:
            c.close()
        return kill_at

    def mute_one(self, server, killers, touched, awaited):
        free = [k for k in killers if k.name not in self.muted and k.name not in touched]
        if not free:
            return
        k = self.rng.choice(free)
        # By id while it is connected, else by name; the answer names it.
        target = str(k.id) if k.id and not k.closed and self.rng.random() < 0.5 else k.name
        reason = self.rng.choice(("", " crash test"))
        server.command("mute %s %s%s" % (target, self.rng.choice(MUTE_DURATIONS), reason))
        touched.add(k.name)
        awaited[k.name] = "mute"

    def unmute_one(self, server, touched, awaited):
        # One with time left, so that it cannot end before the word comes.
        soon = time.time() + 5
        muted = sorted(n for n, end in self.muted.items()
                       if n not in touched and (end == 0 or end > soon))
        if not muted:
            return
        name = self.rng.choice(muted)
        server.command("unmute " + name)
        touched.add(name)
        awaited[name] = "unmute"

    MUTED_ANSWER = re.compile(
        r"Muted (\S+), (?:permanent|until (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) UTC)\n")

    def take_mute_answers(self, out, awaited, at):
        """The answers to the mute words among the console's lines."""
        for m in self.MUTED_ANSWER.finditer(out):
            name = m.group(1)
            if awaited.get(name) != "mute":
                continue
            end = (calendar.timegm(time.strptime(m.group(2), "%Y-%m-%d %H:%M:%S"))
                   if m.group(2) else 0)
            self.mutes_told[name] = (at, end)
            del awaited[name]
        for name, word in list(awaited.items()):
            if word == "unmute" and ("Unmuted %s\n" % name) in out:
                self.unmutes_told[name] = at
                del awaited[name]
            elif word == "unmute" and ("%s is not muted\n" % name) in out:
                self.fail("unmute %s: the server says it was not muted" % name)
                del awaited[name]

    def run(self):
        if not port_free():
            print("crash: something already listens on 127.0.0.1:%d" % PORT)
            return 2
        kills = 5 if self.args.ci else self.args.kills
        server = Server(self.args.server, self.folder, 0)
        if not server.wait_listening():
            print("crash: the server did not start; see " + server.console_path)
            return 1
        killers = self.join(self.killers, True)
        for life in range(1, kills + 1):
            # Tokens of the logins above were used by check_start; the
            # killers stay connected into the life.
            kill_at = self.life(server, killers)
            server = Server(self.args.server, self.folder, life)
            if not server.wait_listening():
                self.fail("the server did not start again; see " + server.console_path)
                break
            self.restarts += 1
            killers = self.check_start(server, kill_at)
        for c in killers:
            c.close()
        if server.proc.poll() is None:
            code = server.stop()
            if code != 0:
                self.fail("the clean stop ended with status %d" % code)
        total = sum(self.base.values())
        print("crash: %d restarts after SIGKILL; checked %d kills (%d counted in all), %d medals, "
              "%d bans, %d unbans, %d mutes, %d unmutes; %d starts replayed a journal"
              % (self.restarts, self.checked["kills"], total, self.checked["medals"],
                 self.checked["bans"], self.checked["unbans"], self.checked["mutes"],
                 self.checked["unmutes"], self.replayed_lines))
        print("crash: worst loss %.0f ms (changes told more than %d ms before a kill must "
              "survive it)" % (self.worst_loss_ms, GRACE_MS))
        if self.failures:
            print("crash: FAILED (%d problems; files in %s)" % (len(self.failures), self.folder))
            return 1
        if not self.args.keep:
            shutil.rmtree(self.folder, ignore_errors=True)
        print("crash: passed")
        return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--server", required=True, help="the korvakserver binary")
    ap.add_argument("--kills", type=int, default=20, help="SIGKILLs and restarts (20)")
    ap.add_argument("--ci", action="store_true", help="5 kills")
    ap.add_argument("--seed", type=int, default=None, help="the random moments' seed")
    ap.add_argument("--keep", action="store_true", help="keep the installation folder")
    args = ap.parse_args()
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    print("crash: seed %d" % args.seed, flush=True)
    args.server = os.path.abspath(args.server)
    return Crash(args).run()


if __name__ == "__main__":
    sys.exit(main())
