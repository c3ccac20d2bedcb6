#!/usr/bin/env python3
"""Fault matrix: the shipped server with the sample installation and a
PostgreSQL cluster of its own on 127.0.0.1, under the crash test's load
(registered players counting kills and earning medals, guests banned and
unbanned, players muted and unmuted from the console), while the things
around it fail: the database stopped, silent, killed; the disk full; the
wall clock jumping; the process paused; lossy players. One row per fault:
whether the game kept time (player lists, key reminders' p99 against a run
without a fault), whether anything was lost or counted twice (in the files
and the database afterwards) and how long the database took to have every
change again. See soak/README.md.

    faults.py --server build/korvakserver          (the full matrix, minutes)
    faults.py --server build/korvakserver --ci     (each fault once, shorter)
    faults.py --server build/korvakserver --only db-silent,pause

It runs itself in network and mount namespaces of its own (unshare -nm), so
port 25252 is its own and the tmpfs it mounts is seen by nobody else.
"""
import argparse
import calendar
import errno
import glob
import hashlib
import json
import os
import pwd
import random
import re
import select
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import crash  # noqa: E402  (the load's client and frames)

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")
PORT = crash.PORT
PG_PORT = 5433      # the cluster, on 127.0.0.1 of the private namespace
PROXY_PORT = 5434   # what the server connects to: the proxy before the cluster
KILLERS = 16
VICTIMS = 16
KEEPALIVE_MS = 700
KEY_PERIOD_MS = 500          # the server's key reminder period
LIST_BOUND_MS = 2511 + 100   # a player list's period and its lateness allowance
# The game waited: a key reminder's p99 this much above the run without a
# fault, or any reminder this late.
KEY_P99_SLACK_MS = 30
KEY_MAX_LATE_MS = 500
FAKETIME_LIBS = "/usr/lib/*/faketime/libfaketimeMT.so.1"
MUTE_DURATIONS = ("4s", "9s", "25s", "1h", "perm")
DISK_LINES = ("cannot be written", "not saved to", "could not be written", "No space")


def now_ms():
    return time.monotonic() * 1000.0


def percentile(values, p):
    if not values:
        return 0.0
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p / 100.0))]


# ---- the sample installation ----

def sample_texts():
    """Texts of language 0 in the sample lang.ini, by number."""
    texts = {}
    section = None
    with open(os.path.join(DATA, "lang.ini"), "rb") as f:
        for raw in f.read().splitlines():
            line = raw.rstrip(b"\r")
            if line.startswith(b"["):
                section = line.strip(b"[]")
            elif section == b"0" and b"=" in line:
                k, v = line.split(b"=", 1)
                if k.isdigit():
                    texts[int(k)] = v
    return texts


def sample_auth():
    values = {}
    with open(os.path.join(DATA, "auth.cfg"), encoding="latin-1") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.strip().split("=", 1)
                values[k] = v
    return bytes.fromhex(values["authKey"]), values["hashPrefix"], values["hashSuffix"]


def sample_main_variant():
    with open(os.path.join(DATA, "config.cfg"), "rb") as f:
        return int(f.read().splitlines()[1], 16)


def install(folder, names, extra_cfg):
    for path in glob.glob(os.path.join(DATA, "*")):
        shutil.copy(path, folder)
    with open(os.path.join(folder, "whitelist.txt"), "a", encoding="latin-1") as f:
        f.write("".join("%s\npw%s\n" % (n, n) for n in names))
    with open(os.path.join(folder, "server.cfg"), "a", encoding="latin-1") as f:
        f.write("\n" + extra_cfg)
    os.chmod(os.path.join(folder, "auth.cfg"), 0o600)


# ---- PostgreSQL ----

def pg_binaries():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    return os.path.dirname(found[-1]) if found else None


class Cluster:
    """A cluster of the test's own, run as an unprivileged user."""

    def __init__(self, folder):
        self.bin = pg_binaries()
        self.dir = os.path.join(folder, "pg")
        os.mkdir(self.dir)
        self.user = None
        if os.geteuid() == 0:
            # PostgreSQL refuses to run as root.
            try:
                self.user = pwd.getpwnam("postgres")
            except KeyError:
                self.user = pwd.getpwnam("nobody")
            os.chown(self.dir, self.user.pw_uid, self.user.pw_gid)
        self.proc = None
        self.log = open(os.path.join(folder, "pg.log"), "ab")

    def _as_user(self):
        if self.user:
            os.setgroups([])
            os.setgid(self.user.pw_gid)
            os.setuid(self.user.pw_uid)

    def init(self):
        subprocess.run([self.bin + "/initdb", "-D", self.dir + "/data", "-U", "korvak", "-A",
                        "trust", "-N", "-E", "UTF8", "--locale=C"], preexec_fn=self._as_user,
                       stdout=self.log, stderr=self.log, check=True, env=dict(os.environ, LC_ALL="C"))

    def launch(self):
        self.proc = subprocess.Popen(
            [self.bin + "/postgres", "-D", self.dir + "/data", "-k", self.dir, "-h", "127.0.0.1",
             "-p", str(PG_PORT)], preexec_fn=self._as_user, stdout=self.log, stderr=self.log,
            env=dict(os.environ, LC_ALL="C"))

    def start(self):
        self.launch()
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.query("SELECT 1", db="postgres") is not None:
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)  # fast shutdown
            self.proc.wait(timeout=30)
        self.proc = None

    def kill(self):
        """SIGKILL of the server and every process of it at once; the ids of
        the processes."""
        pids = [self.proc.pid]
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                pids += [int(p) for p in f.read().split()]
        except OSError:
            pass
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()
        self.proc = None
        return pids

    def args(self, sql, db):
        return [self.bin + "/psql", "-X", "-q", "-At", "-F", "\t", "-h", self.dir, "-p",
                str(PG_PORT), "-U", "korvak", "-d", db, "-c", sql]

    def query(self, sql, db="korvak"):
        r = subprocess.run(self.args(sql, db), capture_output=True, timeout=20)
        if r.returncode != 0:
            return None
        return [line.split("\t") for line in r.stdout.decode("latin-1").splitlines()]

    def probe(self, sql):
        """The query started, not waited for (the game's clients keep being read)."""
        return subprocess.Popen(self.args(sql, "korvak"), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)


STATE_SQL = ("SELECT 'r', encode(name, 'escape'), kills::text FROM korvak_records UNION ALL "
             "SELECT 'm', encode(name, 'escape'), code::text FROM korvak_medals UNION ALL "
             "SELECT 'b', encode(key, 'escape'), '' FROM korvak_bans")


def parse_state(rows):
    kills, medals, bans = {}, {}, set()
    for kind, name, value in rows:
        if kind == "r":
            kills[name] = int(value)
        elif kind == "m":
            medals.setdefault(name, set()).add(int(value))
        else:
            bans.add(name)
    return kills, medals, bans


def file_state(folder):
    kills, medals, bans = {}, {}, set()
    try:
        with open(os.path.join(folder, "players.txt"), encoding="latin-1") as f:
            for line in f:
                parts = line.rstrip("\r\n").split("\t")
                if len(parts) >= 2:
                    kills[parts[0]] = int(parts[1])
                    medals[parts[0]] = {int(c, 16) for c in parts[2].split(",") if c} \
                        if len(parts) > 2 else set()
    except FileNotFoundError:
        pass
    try:
        with open(os.path.join(folder, "bans.txt"), encoding="latin-1") as f:
            for line in f:
                key = line.rstrip("\r\n").split("\t")[0]
                if key:
                    bans.add(key)
    except FileNotFoundError:
        pass
    return kills, medals, bans


# ---- the database's connection through a proxy that can fall silent ----

def run_proxy(listen_port, target_port, late_ms):
    """Forwards 127.0.0.1:listen_port to target_port. SIGUSR1: stop forwarding
    (nothing read, nothing written, nothing closed, new connections held
    without being passed on) from the next bytes the game server sends, so
    that they are cut off in the middle of a write (or after 2 s without
    any); SIGUSR2: forward again, what waited first, except that the
    connections open when the silence began stay silent late_ms longer, as
    segments held in a cut link may arrive after a new connection has got
    through."""
    state = {"silent": False, "late_until": 0.0, "old": set(), "armed": 0.0}

    def silence():
        state["silent"] = True
        state["armed"] = 0.0
        state["old"] = {id(p) for p in pairs}

    def arm(*_):
        state["armed"] = time.monotonic()

    def speak(*_):
        state["silent"] = False
        state["late_until"] = time.monotonic() + late_ms / 1000.0
    signal.signal(signal.SIGUSR1, arm)
    signal.signal(signal.SIGUSR2, speak)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", listen_port))
    lsock.listen(64)
    lsock.setblocking(False)
    print("ready", flush=True)

    class Side:
        def __init__(self, sock):
            self.sock = sock
            self.out = bytearray()  # to be written to this side
            self.eof = False        # this side sent its end
            self.shut = False       # the end was passed on to it

    pairs = []  # [client Side, upstream Side or None]

    def close(pair):
        for side in pair:
            if side:
                side.sock.close()
        pairs.remove(pair)

    while True:
        if state["armed"] and time.monotonic() - state["armed"] > 2:
            silence()
        silent = state["silent"]
        if not silent:
            for pair in [p for p in pairs if p[1] is None]:
                try:
                    up = socket.create_connection(("127.0.0.1", target_port), timeout=1)
                    up.setblocking(False)
                    pair[1] = Side(up)
                except OSError:
                    close(pair)
        if state["old"] and not silent and time.monotonic() >= state["late_until"]:
            state["old"] = set()
        held = state["old"]
        rl, wl = [lsock], []
        if not silent:
            for pair in pairs:
                a, b = pair
                if b is None or id(pair) in held:
                    continue
                for me, other in ((a, b), (b, a)):
                    if not me.eof and len(other.out) < (1 << 20):
                        rl.append(me.sock)
                    if me.out:
                        wl.append(me.sock)
        try:
            readable, writable, _ = select.select(rl, wl, [], 0.05)
        except InterruptedError:
            continue
        if lsock in readable:
            try:
                c, _ = lsock.accept()
                c.setblocking(False)
                pairs.append([Side(c), None])
            except OSError:
                pass
        if state["silent"]:
            continue
        for pair in list(pairs):
            a, b = pair
            if b is None or id(pair) in held:
                continue  # connected upstream at the next round; or late
            broken = False
            for me, other in ((a, b), (b, a)):
                if me.sock in readable and not broken:
                    try:
                        data = me.sock.recv(65536)
                        if data:
                            other.out += data
                            if me is a and state["armed"]:
                                silence()  # these bytes wait with the rest
                        else:
                            me.eof = True
                    except BlockingIOError:
                        pass
                    except OSError:
                        broken = True
                if me.sock in writable and me.out and not broken:
                    try:
                        n = me.sock.send(me.out)
                        del me.out[:n]
                    except BlockingIOError:
                        pass
                    except OSError:
                        broken = True
            for me, other in ((a, b), (b, a)):
                if me.eof and not other.out and not other.shut:
                    other.shut = True
                    try:
                        other.sock.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
            if broken or (a.eof and b.eof and not a.out and not b.out):
                close(pair)


# ---- the game server ----

class Server(crash.Server):
    """The crash test's server, its console read line by line as it comes."""

    def __init__(self, binary, folder, console_path, env=None):
        self.console_path = console_path
        self.console = open(console_path, "wb")
        self.proc = subprocess.Popen([binary], cwd=folder, stdin=subprocess.PIPE,
                                     stdout=self.console, stderr=subprocess.STDOUT,
                                     env=env or os.environ.copy())
        self.reader = open(console_path, "rb")
        self.pending = b""
        self.lines = []  # (time read, line)

    def read_console(self):
        data = self.reader.read()
        if not data:
            return
        t = now_ms()
        self.pending += data
        *done, self.pending = self.pending.split(b"\n")
        for line in done:
            self.lines.append((t, line.decode("latin-1")))

    def wait_for(self, pred, ms, pump=None):
        deadline = now_ms() + ms
        seen = 0
        while now_ms() < deadline:
            self.read_console()
            for t, line in self.lines[seen:]:
                if pred(line):
                    return t, line
            seen = len(self.lines)
            if self.proc.poll() is not None:
                return None
            if pump:
                pump(10)
            else:
                time.sleep(0.01)
        return None

    def command(self, line):
        try:
            self.proc.stdin.write(line.encode("latin-1") + b"\n")
            self.proc.stdin.flush()
        except OSError:
            pass

    def stop(self):
        self.command("stop")
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = -1
        self.console.close()
        self.read_console()
        return code

    def cpu_ms(self):
        try:
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            return 0.0


# ---- the players ----

class Player(crash.Client):
    """A crash-test client that also times its player lists and key reminders."""
    texts = {}
    auth_key = b""

    def __init__(self, sel, name, hashtext="", variant=0):
        self.lists = []
        self.keys = []
        self.kick_text = None
        super().__init__(sel, name, hashtext, variant)

    def token(self):
        self.chain = hashlib.sha1(bytes(c ^ k for c, k in zip(self.chain, self.auth_key))).digest()
        return self.chain

    def heard_muted(self):
        return any(t.startswith((self.texts[56], self.texts[57])) for t in self.lines)

    def on_frame(self, p, t):
        kind = p[0]
        if kind == 2:
            self.lists.append(t)
        elif kind == 6:
            self.keys.append(t)
        elif kind == 3:
            if not self.id:
                self.refused = True
            self.kicked_at = t
            self.kick_text = p[3:3 + p[2]] if len(p) >= 3 else b""
        elif kind == 4 and len(p) >= 3 and p[1] == 0:
            text = p[3:3 + p[2]]
            if text.startswith(self.texts[27]):
                self.killed_lines.append(t)
            elif len(self.lines) < 1000:
                self.lines.append(text)
        else:
            super().on_frame(p, t)


class LossyPlayer(Player):
    """A guest from 127.0.0.2, the address the network emulation matches on."""

    def __init__(self, sel, name):
        self.sel = sel
        self.name = name
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.2", 0))
        # A lost handshake packet is sent again a second later: the
        # connection completes meanwhile, and the login waits in `out`.
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", PORT))
        sel.register(self.sock, selectors.EVENT_READ, self)
        self.inbuf = b""
        self.out = b""
        self.id = 0
        self.chain = b""
        self.kills = None
        self.refused = False
        self.kicked_at = None
        self.closed = False
        self.killed_lines, self.medals, self.lines = [], [], []
        self.lists, self.keys, self.kick_text = [], [], None
        self.last_keepalive = now_ms()
        self.send(crash.frame(crash.login_payload(name, "", 0)))


# ---- the matrix ----

class NotRun(Exception):
    def __init__(self, why, fails_in_ci=False):
        super().__init__(why)
        self.why = why
        self.fails_in_ci = fails_in_ci


class Matrix:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.root = tempfile.mkdtemp(prefix="korvak-faults-")
        os.chmod(self.root, 0o755)
        self.folder = os.path.join(self.root, "srv")
        os.mkdir(self.folder)
        self.texts = sample_texts()
        key, prefix, suffix = sample_auth()
        Player.texts = self.texts
        Player.auth_key = key
        self.hash = lambda pw: hashlib.sha1((prefix + pw + suffix).encode()).hexdigest()
        self.variant = sample_main_variant()
        self.killers = ["Killer%02d" % i for i in range(KILLERS)]
        self.sel = selectors.DefaultSelector()
        self.server = None
        self.cluster = None
        self.proxy = None
        self.tmpfs = False
        self.rows = []
        self.failures = []
        self.baseline = None
        # What the players and the console were told, over all rows.
        self.sent = {n: 0 for n in self.killers}       # kill reports
        self.told = {n: [] for n in self.killers}      # times of kill lines
        self.medals_told = {n: {} for n in self.killers}
        self.ban_state = {}    # guest name -> True banned / False unbanned (told)
        self.mute_state = {}   # killer -> end (UTC s, 0 for good) while muted
        self.unsure = set()    # names whose last word had no answer
        self.victim_serial = 0
        self.next_code = {n: 0x2000 + 0x100 * i for i, n in enumerate(self.killers)}
        self.wall_offset = 0   # the server's wall clock minus this one's, s
        self.players = []
        self.lossy = []
        self.pending = {}      # name -> ("ban", victim) | ("unban",) | ("mute",) | ("unmute",)
        self.console_seen = 0
        self.pauses = []       # (start, end) of the server's own absence
        # Killers whose mute's end has passed: name -> (end, clock_back). A
        # mute that ended holds nobody; but once the wall clock has gone back
        # its end may lie ahead again, and whether the minute job removed it
        # before is not known: then it is not judged until its next word.
        self.ended = {}
        self.clock_back = 0    # backward jumps of the server's wall clock
        self.words = 0         # moderation words answered

    # -- set-up --

    def translated(self, name):
        return name.lower()

    def setup(self):
        if os.geteuid() == 0:
            try:
                subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % self.args.tmpfs_mib,
                                "tmpfs", self.folder], check=True, capture_output=True)
                self.tmpfs = True
            except (OSError, subprocess.CalledProcessError) as e:
                err = (getattr(e, "stderr", b"") or b"").decode().strip()
                self.tmpfs_why = "mount -t tmpfs failed: %s" % (err or e)
        else:
            self.tmpfs_why = "a tmpfs mount needs root"
        install(self.folder, self.killers,
                "database=hostaddr=127.0.0.1 port=%d dbname=korvak user=korvak\n"
                "serverName=faults\n" % PROXY_PORT)
        if not pg_binaries():
            raise SystemExit("faults: PostgreSQL's server programs are not installed "
                             "(tools/install-deps test)")
        self.cluster = Cluster(self.root)
        self.cluster.init()
        if not self.cluster.start():
            raise SystemExit("faults: the PostgreSQL cluster did not start; see %s/pg.log" % self.root)
        subprocess.run(self.cluster.args("CREATE DATABASE korvak", "postgres"), check=True,
                       capture_output=True)
        self.proxy = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--role", "proxy",
                                       "--late-ms", str(self.args.late_ms)], stdout=subprocess.PIPE)
        self.proxy.stdout.readline()

    def teardown(self):
        self.close_players()
        if self.server and self.server.proc.poll() is None:
            self.server.proc.kill()
            self.server.proc.wait()
        if self.proxy:
            self.proxy.terminate()
            self.proxy.wait()
        if self.cluster:
            self.cluster.stop()
        if self.tmpfs:
            subprocess.run(["umount", "-l", self.folder], capture_output=True)

    # -- the server's lives --

    def start_server(self, name, env=None):
        self.server = Server(self.args.server, self.folder,
                             os.path.join(self.root, "console-%s.txt" % name), env)
        self.console_seen = 0
        if not self.server.wait_listening():
            raise RuntimeError("the server did not start; see %s" % self.server.console_path)
        if not self.server.wait_for(lambda l: l.startswith("database: bans and records shared"),
                                    20000):
            raise RuntimeError("the server did not reach the database; see %s"
                               % self.server.console_path)

    def join(self):
        self.players = []
        clients = [Player(self.sel, n, self.hash("pw" + n), self.variant) for n in self.killers]
        clients += [Player(self.sel, v) for v in self.new_victims(VICTIMS)]
        self.pump(10000, load=False, until=lambda: all(c.id or c.closed for c in clients))
        for c in clients:
            if not c.id:
                self.fail("%s was not let in" % c.name)
        self.players = clients

    def new_victims(self, n):
        names = []
        for _ in range(n):
            self.victim_serial += 1
            names.append("V%d" % self.victim_serial)
        return names

    def close_players(self):
        for c in self.players + self.lossy:
            c.close()
        self.players, self.lossy = [], []

    def note(self, what):
        """The run's own events, in events.txt beside the consoles."""
        with open(os.path.join(self.root, "events.txt"), "a") as f:
            f.write("%.0f %s\n" % (now_ms(), what))

    def fail(self, why):
        self.note("FAIL " + why)
        self.failures.append(why)
        print("faults: " + why, flush=True)

    # -- the load --

    def killers_live(self):
        return [c for c in self.players if c.name in self.sent and c.id and not c.closed]

    def victims_live(self):
        return [c for c in self.players if c.name not in self.sent and c.id and not c.closed
                and c.name not in self.pending]

    def pump(self, ms, load=True, until=None):
        end = now_ms() + ms
        while True:
            t = now_ms()
            if t >= end or (until and until()):
                return
            for key, _ in self.sel.select(timeout=min(0.005, max(0, end - t) / 1000)):
                key.data.on_readable()
            t = now_ms()
            for c in self.players + self.lossy:
                c.keepalive(t)
                c.flush()
            if load:
                self.load(t)
            if self.server:
                self.server.read_console()
                self.take_answers()
            if self.probe_pending:
                self.poll_probe()

    probe_pending = None

    def start_load(self):
        t = now_ms()
        self.next_kill = {}
        self.next_claim = {c: t + self.rng.uniform(800, 2500) for c in self.players
                           if c.name in self.sent}
        self.next_word = t + self.rng.uniform(500, 1500)

    def load(self, t):
        killers = self.killers_live()
        for v in self.victims_live():
            due = self.next_kill.setdefault(v, t + self.rng.uniform(40, 160))
            if killers and t >= due:
                k = self.rng.choice(killers)
                v.report_kill(k.id)
                self.sent[k.name] += 1
                self.next_kill[v] = t + self.rng.uniform(40, 160)
        for k in killers:
            if t >= self.next_claim.get(k, t + 1):
                self.next_code[k.name] += 1
                k.claim(self.next_code[k.name])
                self.next_claim[k] = t + self.rng.uniform(800, 2500)
        if t >= self.next_word:
            self.next_word = t + self.rng.uniform(700, 2000)
            self.moderate()

    def sweep_ended(self, margin=0.0):
        now = self.server_now() + margin
        for n, end in list(self.mute_state.items()):
            if end and end <= now:
                del self.mute_state[n]
                self.ended[n] = (end, self.clock_back)

    def moderate(self):
        self.sweep_ended()
        word = self.rng.choice(("ban", "unban", "mute", "mute", "unmute"))
        srv = self.server
        if word == "ban":
            targets = self.victims_live()
            if targets:
                v = self.rng.choice(targets)
                srv.command("ban %d faults test" % v.id)
                self.pending[v.name] = ("ban", v)
        elif word == "unban":
            banned = sorted(n for n, s in self.ban_state.items()
                            if s and n not in self.pending and n not in self.unsure)
            if banned:
                n = self.rng.choice(banned)
                srv.command("unban " + self.translated(n))
                self.pending[n] = ("unban",)
        elif word == "mute":
            free = [n for n in self.killers
                    if n not in self.mute_state and n not in self.pending]
            if free:
                n = self.rng.choice(free)
                srv.command("mute %s %s" % (n, self.rng.choice(MUTE_DURATIONS)))
                self.pending[n] = ("mute",)
        else:
            soon = self.server_now() + 5
            muted = sorted(n for n, end in self.mute_state.items()
                           if (end == 0 or end > soon) and n not in self.pending
                           and n not in self.unsure)
            if muted:
                n = self.rng.choice(muted)
                srv.command("unmute " + n)
                self.pending[n] = ("unmute",)

    MUTED = re.compile(r"^Muted (\S+), (?:permanent|until (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) UTC)$")

    def take_answers(self):
        lines = self.server.lines
        for t, line in lines[self.console_seen:]:
            self.note("console " + line)
            m = self.MUTED.match(line)
            if m and self.pending.get(m.group(1), ("",))[0] == "mute":
                end = (calendar.timegm(time.strptime(m.group(2), "%Y-%m-%d %H:%M:%S"))
                       if m.group(2) else 0)
                self.mute_state[m.group(1)] = end
                self.ended.pop(m.group(1), None)
                self.unsure.discard(m.group(1))
                del self.pending[m.group(1)]
                self.words += 1
            elif line.startswith("Unmuted "):
                n = line[len("Unmuted "):]
                if self.pending.get(n, ("",))[0] == "unmute":
                    self.mute_state.pop(n, None)
                    self.ended.pop(n, None)
                    del self.pending[n]
                    self.words += 1
            elif line.startswith("Unbanned "):
                for n, p in list(self.pending.items()):
                    if p[0] == "unban" and line.startswith("Unbanned " + self.translated(n)):
                        self.ban_state[n] = False
                        del self.pending[n]
                        self.words += 1
        self.console_seen = len(lines)
        for n, p in list(self.pending.items()):
            if p[0] == "ban" and p[1].kicked_at is not None:
                self.ban_state[n] = True
                del self.pending[n]
                self.words += 1
                self.replace_victim(p[1])

    def replace_victim(self, v):
        v.close()
        self.players.remove(v)
        self.players.append(Player(self.sel, self.new_victims(1)[0]))

    def server_now(self):
        return time.time() + self.wall_offset

    # -- what was told, and what the database has --

    def expected_now(self):
        return ({n: len(self.told[n]) for n in self.killers},
                {n: set(self.medals_told[n]) for n in self.killers})

    def collect_told(self):
        """Kill lines and medal messages the players have had, into the totals."""
        for c in self.players:
            if c.name in self.sent:
                self.told[c.name].extend(c.killed_lines)
                c.killed_lines = []
                for code, t in c.medals:
                    self.medals_told[c.name].setdefault(code, t)
                c.medals = []

    def start_probe(self):
        self.probe_pending = self.cluster.probe(STATE_SQL)

    def poll_probe(self):
        p = self.probe_pending
        if p.poll() is None:
            return
        out = p.stdout.read()
        self.probe_pending = None
        if p.returncode == 0:
            rows = [l.split("\t") for l in out.decode("latin-1").splitlines()]
            self.probe_result = parse_state(rows)
        else:
            self.probe_result = None

    def has_all(self, state, kills, medals):
        """Whether the database's state holds these kills (told in this row)
        and medals."""
        if state is None:
            return False
        have_kills, have_medals, _ = state
        for n in self.killers:
            t = self.translated(n)
            if have_kills.get(t, 0) - self.base["database"][n] < kills[n]:
                return False
            if not medals[n] <= have_medals.get(t, set()):
                return False
        return True

    def wait_recovered(self, limit_ms):
        """Load on; the time until the database has every kill and medal told
        by now (None: not within the limit)."""
        self.collect_told()
        kills, medals = self.expected_now()
        kills = {n: kills[n] - self.told0[n] for n in self.killers}
        t0 = now_ms()
        self.probe_result = None
        while now_ms() - t0 < limit_ms:
            self.start_probe()
            started = now_ms()
            self.pump(10000, until=lambda: self.probe_pending is None)
            if self.has_all(self.probe_result, kills, medals):
                return started - t0
            self.pump(max(0, 200 - (now_ms() - started)))
        return None

    # -- the measures of a row --

    def intervals(self, since, until):
        keys, lists = [], []
        for c in self.players:
            for series, out in ((c.keys, keys), (c.lists, lists)):
                for a, b in zip(series, series[1:]):
                    if a < since or b > until:
                        continue
                    if any(a < pe and b > ps for ps, pe in self.pauses):
                        continue
                    out.append(b - a)
        return keys, lists

    def check_mutes_live(self):
        """Every killer says a line: the others get it back, a muted one does
        not (it is told so, at most once in 10 s). A mute within 2 s of its
        end is not judged."""
        live = self.killers_live()
        said = {}
        for c in live:
            c.lines = []
            said[c] = ("probe%d %s" % (self.rng.randrange(1 << 30), c.name)).encode()
            c.say(said[c].decode())

        def answer(c):
            if any(said[c] in t for t in c.lines):
                return False
            return True if c.heard_muted() else None
        self.sweep_ended()
        first = self.server_now()
        self.note("mute probe at server time %d" % first)
        # Every line that comes back comes within milliseconds.
        self.pump(1500, load=False, until=lambda: all(answer(c) is not None for c in live))
        wrong = 0
        for c in live:
            if c.name in self.pending or c.name in self.unsure:
                continue
            have = answer(c)
            end = self.mute_state.get(c.name)
            if c.name in self.ended:
                end, back = self.ended[c.name]
                if back != self.clock_back:
                    continue
            if end is not None and end != 0 and abs(end - first) < 2:
                continue
            want = end is not None and (end == 0 or end > first)
            have = have is not False  # no line back: muted, told so or not
            if have != want:
                self.fail("%s: muted is %s, should be %s (mute end %s, server time %d)"
                          % (c.name, have, want, end, first))
                wrong += 1
        return wrong

    def check_kept(self, row):
        """After the clean stop: the files and the database against what was told."""
        lost = twice = 0
        where = {"files": file_state(self.folder),
                 "database": parse_state(self.cluster.query(STATE_SQL) or [])}
        now = self.server_now()
        for place, (kills, medals, bans) in where.items():
            for n in self.killers:
                t = self.translated(n)
                have = kills.get(t, 0) - self.base[place][n]
                told = len(self.told[n]) - self.told0[n]
                sent = self.sent[n] - self.sent0[n]
                if have < told:
                    lost += 1
                    self.fail("%s: %s has %d kills more in the %s, %d were told"
                              % (row, n, have, place, told))
                if have > sent:
                    twice += 1
                    self.fail("%s: %s has %d kills more in the %s, only %d were reported"
                              % (row, n, have, place, sent))
                missing = set(self.medals_told[n]) - medals.get(t, set())
                if missing:
                    lost += len(missing)
                    self.fail("%s: %d medals of %s missing from the %s" % (row, len(missing), n, place))
            for n, banned in self.ban_state.items():
                if n in self.unsure or n in self.pending:
                    continue
                if banned != (self.translated(n) in bans):
                    lost += 1
                    self.fail("%s: the %s of %s is not in the %s"
                              % (row, "ban" if banned else "unban", n, place))
            for n in self.killers:
                if n in self.unsure or n in self.pending or n in self.ended:
                    continue
                end = self.mute_state.get(n)
                key = "mute " + self.translated(n)
                if end is None and key in bans:
                    lost += 1
                    self.fail("%s: the unmute of %s is not in the %s" % (row, n, place))
                elif end is not None and (end == 0 or end > now + 2) and key not in bans:
                    lost += 1
                    self.fail("%s: the mute of %s is not in the %s" % (row, n, place))
        return lost, twice

    # -- one row --

    def row(self, name, fault, seconds, env=None):
        print("faults: %s ..." % name, flush=True)
        self.pauses = []
        row = {"fault": name}
        # The kill totals kept before the row: its own are judged apart.
        places = {"files": file_state(self.folder),
                  "database": parse_state(self.cluster.query(STATE_SQL) or [])}
        self.base = {place: {n: st[0].get(self.translated(n), 0) for n in self.killers}
                     for place, st in places.items()}
        self.told0 = {n: len(self.told[n]) for n in self.killers}
        self.sent0 = dict(self.sent)
        self.medals0 = sum(len(m) for m in self.medals_told.values())
        self.words0 = self.words
        self.start_server(name, env)
        self.join()
        for c in self.players:
            if c.name in self.sent and c.kills is not None and c.kills < self.base["files"][c.name]:
                self.fail("%s: %s logged in with %d kills, %d were kept"
                          % (name, c.name, c.kills, self.base["files"][c.name]))
        self.start_load()
        self.pump(self.args.warm * 1000)
        cpu0, t_fault = self.server.cpu_ms(), now_ms()
        lines_before = len(self.server.lines)
        notes = fault(seconds) if fault else self.pump(seconds * 1000)
        notes = notes or {}
        t_end = now_ms()
        fault_lines = self.server.lines[lines_before:]
        recovery = self.wait_recovered(self.args.recovery_limit * 1000)
        self.pump(self.args.tail * 1000)
        t_measured = now_ms()
        cpu = self.server.cpu_ms() - cpu0
        # The load stops; the answers still coming are taken.
        self.pump(1500, load=False)
        self.collect_told()
        wrong_mutes = self.check_mutes_live()
        for n in list(self.pending):
            self.unsure.add(n)
        self.pending = {}
        kicked = [c for c in self.players if c.kicked_at is not None]
        for c in kicked:
            self.fail("%s: %s was kicked: %s" % (name, c.name, (c.kick_text or b"").decode("latin-1")))
        alive = self.server.proc.poll() is None
        keys, lists = self.intervals(t_fault, t_measured)
        self.close_players()
        code = self.server.stop() if alive else self.server.proc.returncode
        if code != 0:
            self.fail("%s: the server %s (status %s)" % (name, "ended" if not alive else "stopped", code))
        lost, twice = self.check_kept(name)
        row_kills = sum(len(self.told[n]) - self.told0[n] for n in self.killers)
        late = [k - KEY_PERIOD_MS for k in keys]
        row.update({
            "seconds": seconds,
            "kills": row_kills,
            "medals": sum(len(m) for m in self.medals_told.values()) - self.medals0,
            "words": self.words - self.words0,
            "key_p99_ms": round(percentile(late, 99), 1),
            "key_max_ms": round(max(late), 1) if late else 0.0,
            "list_max_ms": round(max(lists), 0) if lists else 0.0,
            "lost": lost + wrong_mutes,
            "twice": twice,
            "kicked": len(kicked),
            "recovery_s": None if recovery is None else round(recovery / 1000.0, 1),
            "cpu_ms_per_s": round(cpu / max(1e-3, (t_measured - t_fault) / 1000.0), 1),
            "console_lines": len(fault_lines),
            "stop_status": code,
        })
        row.update(notes)
        if recovery is None:
            self.fail("%s: the database did not have every change within %d s of the fault's end"
                      % (name, self.args.recovery_limit))
        return row, fault_lines

    def judge(self, row):
        problems = []
        if row["lost"]:
            problems.append("lost %d" % row["lost"])
        if row["twice"]:
            problems.append("twice %d" % row["twice"])
        if row["kicked"]:
            problems.append("kicked %d" % row["kicked"])
        if row["stop_status"] != 0:
            problems.append("stop %s" % row["stop_status"])
        if row["recovery_s"] is None:
            problems.append("not recovered")
        if row["list_max_ms"] > LIST_BOUND_MS:
            problems.append("list late")
        base = self.baseline["key_p99_ms"] if self.baseline else 0
        if row["key_p99_ms"] > base + KEY_P99_SLACK_MS or row["key_max_ms"] > KEY_MAX_LATE_MS:
            problems.append("game waited")
        problems += row.get("problems", [])
        return problems

    # -- the faults --

    # The test's own waits for the cluster are pumps: the players are read
    # meanwhile, so what they measure is the game server's time alone.
    def db_stop(self):
        proc = self.cluster.proc
        proc.send_signal(signal.SIGINT)  # fast shutdown
        self.pump(30000, until=lambda: proc.poll() is not None)
        self.cluster.proc = None

    def db_start(self):
        self.cluster.launch()
        deadline = now_ms() + 30000
        while now_ms() < deadline:
            self.start_probe()
            self.pump(10000, until=lambda: self.probe_pending is None)
            if self.probe_result is not None:
                return
            self.pump(100)
        self.fail("the cluster did not start again; see %s/pg.log" % self.root)

    def fault_db_stopped(self, seconds):
        self.db_stop()
        self.pump(seconds * 1000)
        self.db_start()
        return {}

    def fault_db_silent(self, seconds):
        t0 = now_ms()
        seen = len(self.server.lines)
        self.proxy.send_signal(signal.SIGUSR1)
        self.pump(seconds * 1000)
        self.proxy.send_signal(signal.SIGUSR2)
        lost_at = None
        bound = None
        for t, line in self.server.lines[seen:]:
            if line.startswith("database: lost"):
                lost_at = t
                m = re.search(r"no answer within (\d+) s", line)
                bound = int(m.group(1)) if m else None
                break
        notes = {"noticed_s": None if lost_at is None else round((lost_at - t0) / 1000.0, 1),
                 "bound_s": bound, "problems": []}
        if lost_at is None:
            notes["problems"].append("not noticed")
            self.fail("db-silent: the server did not notice the silent database in %d s" % seconds)
        elif bound is None or (lost_at - t0) / 1000.0 > bound + 2:
            notes["problems"].append("noticed late")
            self.fail("db-silent: noticed after %.1f s (bound %s)" % ((lost_at - t0) / 1000.0, bound))
        return notes

    def fault_db_killed(self, seconds):
        # In the middle of writes: a moment at which kills are being queued.
        self.pump(self.rng.uniform(0, 500))
        pids = self.cluster.kill()
        self.pump(seconds * 1000)
        # The killed processes are gone before a new server takes their files.
        self.pump(10000, until=lambda: not any(os.path.exists("/proc/%d" % p) for p in pids))
        self.db_start()
        return {}

    def fault_disk_full(self, seconds):
        filler = os.path.join(self.folder, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        chunk = b"\0" * (1 << 20)
        while True:
            try:
                os.write(fd, chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                if len(chunk) == 1:
                    break
                chunk = chunk[:len(chunk) // 16] or b"\0"
        os.close(fd)
        free = os.statvfs(self.folder).f_bavail
        seen = len(self.server.lines)
        self.pump(seconds * 1000)
        during = [l for _, l in self.server.lines[seen:] if any(w in l for w in DISK_LINES)]
        os.unlink(filler)
        self.pump(3000)
        after = [l for _, l in self.server.lines[seen:] if l.endswith(" again")]
        notes = {"disk_lines": len(during), "again_lines": len(after), "problems": []}
        if free:
            notes["problems"].append("disk not full")
        repeats = {}
        for l in during:
            repeats[l] = repeats.get(l, 0) + 1
        if any(n > 1 for n in repeats.values()):
            notes["problems"].append("repeated lines")
            for l, n in repeats.items():
                if n > 1:
                    self.fail("disk-full: %d times: %s" % (n, l))
        return notes

    def fault_clock(self, seconds):
        half = seconds * 1000 / 2
        with open(self.clock_file, "w") as f:
            f.write("+1h\n")
        self.pump(1200)  # libfaketime reads the file once a second
        self.wall_offset = 3600
        self.note("offset 3600")
        self.pump(half - 1200)
        wrong = self.check_mutes_live()
        self.start_load()
        # What ends before the server has read the file ends at +1 h.
        self.sweep_ended(margin=1.5)
        with open(self.clock_file, "w") as f:
            f.write("+0\n")
        self.note("clock file +0")
        self.pump(1200)
        self.wall_offset = 0
        self.clock_back += 1
        self.note("offset 0")
        self.pump(half - 1200)
        wrong += self.check_mutes_live()
        self.start_load()
        return {"problems": ["mutes off their UTC end"] if wrong else []}

    def fault_pause(self, seconds):
        t0 = now_ms()
        self.server.proc.send_signal(signal.SIGSTOP)
        self.pump(seconds * 1000)
        self.server.proc.send_signal(signal.SIGCONT)
        # The lists and reminders of the pause and the first pass after it.
        self.pauses.append((t0, now_ms() + 100))
        return {}

    NETEM = [["tc", "qdisc", "add", "dev", "lo", "root", "handle", "1:", "prio"],
             ["tc", "qdisc", "add", "dev", "lo", "parent", "1:3", "handle", "30:", "netem",
              "loss", "10%", "delay", "100ms"],
             ["tc", "filter", "add", "dev", "lo", "parent", "1:0", "protocol", "ip", "prio", "1",
              "u32", "match", "ip", "src", "127.0.0.2/32", "flowid", "1:3"],
             ["tc", "filter", "add", "dev", "lo", "parent", "1:0", "protocol", "ip", "prio", "1",
              "u32", "match", "ip", "dst", "127.0.0.2/32", "flowid", "1:3"]]
    NETEM_UNDO = [["tc", "qdisc", "del", "dev", "lo", "root"]]
    # Without netem: the loss alone, every tenth packet to or from the lossy
    # players dropped at random on its way out (loopback packets go out once).
    NFT = [["nft", "add", "table", "inet", "korvak_lossy"],
           ["nft", "add", "chain", "inet", "korvak_lossy", "out",
            "{ type filter hook output priority 0; }"],
           ["nft", "add", "rule", "inet", "korvak_lossy", "out", "ip", "saddr", "127.0.0.2",
            "numgen", "random", "mod", "100", "<", "10", "drop"],
           ["nft", "add", "rule", "inet", "korvak_lossy", "out", "ip", "daddr", "127.0.0.2",
            "numgen", "random", "mod", "100", "<", "10", "drop"]]
    NFT_UNDO = [["nft", "delete", "table", "inet", "korvak_lossy"]]

    @staticmethod
    def commands(cmds):
        """Runs each; the first failure's words, or None."""
        for c in cmds:
            r = subprocess.run(c, capture_output=True)
            if r.returncode != 0:
                return "%s: %s" % (" ".join(c[:3]), (r.stderr.decode().strip().splitlines()
                                                      or ["failed"])[0])
        return None

    def lossy_method(self):
        """(set-up, undo, note) for the lossy players; NotRun where neither
        netem nor nftables can be had."""
        why = "tc is not installed (iproute2)"
        if shutil.which("tc"):
            why = self.commands(self.NETEM)
            self.commands(self.NETEM_UNDO)
            if not why:
                return self.NETEM, self.NETEM_UNDO, "netem: 10 % loss, 100 ms delay"
        if not shutil.which("nft"):
            raise NotRun("no netem (%s) and nft is not installed (nftables)" % why, True)
        nft = self.commands(self.NFT)
        self.commands(self.NFT_UNDO)
        if nft:
            raise NotRun("no netem (%s), no nftables (%s)" % (why, nft), False)
        return self.NFT, self.NFT_UNDO, "10 %% loss by nftables, no delay: no netem (%s)" % why

    def fault_lossy(self, seconds):
        """The lossy players join, and for the first half their packets
        pass as everyone's; the second half under the loss. The game's
        players must not be slowed by the loss (half against half: more
        players in the room cost their lists and passes something)."""
        setup, undo, how = self.lossy_how
        halves = []
        try:
            self.lossy = [LossyPlayer(self.sel, "L%d" % i) for i in range(self.args.lossy)]
            for half in (0, 1):
                if half:
                    failed = self.commands(setup)
                    if failed:
                        raise RuntimeError(failed)
                t0, cpu0 = now_ms(), self.server.cpu_ms()
                self.pump(seconds * 500)
                keys, _ = self.intervals(t0 + 1000, now_ms())
                late = [k - KEY_PERIOD_MS for k in keys]
                halves.append((percentile(late, 99),
                               (self.server.cpu_ms() - cpu0) / ((now_ms() - t0) / 1000.0)))
            kicked = sum(1 for c in self.lossy if c.kicked_at is not None)
            logged = sum(1 for c in self.lossy if c.id)
            for c in self.lossy:
                c.close()
            self.lossy = []
        finally:
            self.commands(undo)
        notes = {"lossy_in": logged, "lossy_kicked": kicked, "lossy_how": how, "problems": [],
                 "halves": "without the loss key p99 %.1f ms, cpu %.1f ms/s; with it %.1f ms, "
                           "%.1f ms/s" % (halves[0] + halves[1])}
        if kicked or logged < self.args.lossy:
            notes["problems"].append("lossy players refused or kicked")
        if halves[1][0] > halves[0][0] + KEY_P99_SLACK_MS:
            notes["problems"].append("the loss slowed the others")
        return notes

    def faketime_env(self):
        lib = next(iter(sorted(glob.glob(FAKETIME_LIBS))), None)
        if not lib:
            raise NotRun("libfaketime is not installed (faketime)", True)
        self.clock_file = os.path.join(self.root, "faketime")
        with open(self.clock_file, "w") as f:
            f.write("+0\n")
        # Only the wall clock moves: the monotonic clock is the system's.
        return dict(os.environ, LD_PRELOAD=lib, FAKETIME_TIMESTAMP_FILE=self.clock_file,
                    FAKETIME_CACHE_DURATION="1", FAKETIME_DONT_FAKE_MONOTONIC="1")

    # -- all of it --

    def plan(self):
        ci = self.args.ci
        return [
            ("baseline", None, 8 if ci else 20),
            ("db-stopped", self.fault_db_stopped, 5 if ci else 30),
            ("db-silent", self.fault_db_silent, 20 if ci else 60),
            ("db-killed", self.fault_db_killed, 3 if ci else 5),
            ("disk-full", self.fault_disk_full, 5 if ci else 30),
            ("clock", self.fault_clock, 10 if ci else 40),
            ("pause", self.fault_pause, 12 if ci else 20),
            ("lossy", self.fault_lossy, 10 if ci else 30),
        ]

    def run(self):
        only = set(self.args.only.split(",")) if self.args.only else None
        try:
            self.setup()
            for name, fault, seconds in self.plan():
                if only and name not in only and name != "baseline":
                    continue
                try:
                    env = None
                    if name == "disk-full" and not self.tmpfs:
                        raise NotRun(self.tmpfs_why, os.geteuid() == 0)
                    if name == "clock":
                        env = self.faketime_env()
                    if name == "lossy":
                        self.lossy_how = self.lossy_method()
                    row, lines = self.row(name, fault, seconds, env)
                except NotRun as e:
                    self.rows.append({"fault": name, "not_run": e.why})
                    print("faults: %s not run: %s" % (name, e.why), flush=True)
                    if e.fails_in_ci and os.environ.get("CI"):
                        self.fail("%s could not be run in CI: %s" % (name, e.why))
                    continue
                except RuntimeError as e:
                    self.fail("%s: %s" % (name, e))
                    self.rows.append({"fault": name, "not_run": "broke: %s" % e})
                    if self.server and self.server.proc.poll() is None:
                        self.server.proc.kill()
                        self.server.proc.wait()
                    self.close_players()
                    continue
                if name == "baseline":
                    self.baseline = row
                row["problems"] = self.judge(row)
                self.rows.append(row)
                print("faults: %s" % json.dumps(row), flush=True)
                for t, l in lines[:8]:
                    print("faults:   console: %s" % l, flush=True)
                if len(lines) > 8:
                    print("faults:   console: ... %d lines in all" % len(lines), flush=True)
        finally:
            self.teardown()
        self.report()
        if self.failures or any(r.get("problems") for r in self.rows):
            print("faults: FAILED (files in %s)" % self.root)
            return 1
        if not self.args.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        print("faults: passed")
        return 0

    def report(self):
        print("\n| fault | s | kills / medals / words | key p99 ms | key max ms | list max ms "
              "| lost | twice | kicked | recovery s | cpu ms/s | notes |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in self.rows:
            if "not_run" in r:
                print("| %s | | | | | | | | | | | not run: %s |" % (r["fault"], r["not_run"]))
                continue
            notes = []
            for k, words in (("noticed_s", "noticed after %s s"), ("bound_s", "its bound %s s"),
                             ("disk_lines", "%s disk lines"), ("again_lines", "%s 'again' lines"),
                             ("lossy_in", "%s lossy players in"),
                             ("lossy_kicked", "%s of them kicked"), ("lossy_how", "%s"), ("halves", "%s")):
                if k in r:
                    notes.append(words % r[k])
            notes.append("%d console lines" % r["console_lines"])
            if r["problems"]:
                notes.append("PROBLEMS: " + ", ".join(r["problems"]))
            print("| %s | %d | %d / %d / %d | %.1f | %.1f | %.0f | %d | %d | %d | %s | %.1f | %s |"
                  % (r["fault"], r["seconds"], r["kills"], r["medals"], r["words"],
                     r["key_p99_ms"], r["key_max_ms"], r["list_max_ms"],
                     r["lost"], r["twice"], r["kicked"],
                     "-" if r["recovery_s"] is None else "%.1f" % r["recovery_s"],
                     r["cpu_ms_per_s"], "; ".join(notes)))


def in_own_namespaces():
    """Runs this script again in network and mount namespaces of its own."""
    if os.environ.get("KORVAK_FAULTS_NS") or os.geteuid() != 0 or not shutil.which("unshare"):
        return None
    env = dict(os.environ, KORVAK_FAULTS_NS="1")
    cmd = ["unshare", "-nm", "--propagation", "private", "sh", "-c",
           'ip link set lo up && exec "$0" "$@"', sys.executable, os.path.abspath(__file__)]
    return subprocess.call(cmd + sys.argv[1:], env=env)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--server", help="the korvakserver binary")
    ap.add_argument("--ci", action="store_true", help="each fault once, shorter")
    ap.add_argument("--only", help="these faults (comma-separated) after the baseline")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--keep", action="store_true", help="keep the folder of a run that passed")
    ap.add_argument("--warm", type=int, default=3, help="seconds of load before each fault")
    ap.add_argument("--tail", type=int, default=5,
                    help="seconds of load measured after the database has caught up")
    ap.add_argument("--recovery-limit", type=int, default=60,
                    help="seconds the database has after a fault's end to hold every change")
    ap.add_argument("--tmpfs-mib", type=int, default=48, help="the server folder's tmpfs")
    ap.add_argument("--lossy", type=int, default=40, help="lossy players")
    ap.add_argument("--late-ms", type=int, default=3000,
                    help="how much later than the others the database's connections open "
                         "when it fell silent get what waited (db-silent)")
    ap.add_argument("--role", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.role == "proxy":
        run_proxy(PROXY_PORT, PG_PORT, args.late_ms)
        return 0
    if not args.server:
        ap.error("--server is required")
    code = in_own_namespaces()
    if code is not None:
        return code
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    print("faults: seed %d" % args.seed, flush=True)
    args.server = os.path.abspath(args.server)
    if not crash.port_free():
        print("faults: something already listens on 127.0.0.1:%d" % PORT)
        return 2
    return Matrix(args).run()


if __name__ == "__main__":
    sys.exit(main())
