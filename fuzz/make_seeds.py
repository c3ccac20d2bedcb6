#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The server target's seeds are programs for fuzz/targets/server.cpp: they
log in (a guest, and Admin with its password hash), send state updates with
the right tokens of the fuzz build's repeatable chain starts, chat, run every
command word, report kills, claim medals, send UDP associations and move the
clock past every timer. Run it again after changing the operation codes.
"""
import hashlib
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

AUTH_KEY = bytes([0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9,
                  0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B])
PREFIX = b"fuzz-prefix-23-chars-ab"
SUFFIX = b"fuzz-suffix-of-26-chars-xy"

# Operation codes of fuzz/targets/server.cpp.
ACCEPT, DATA, TICK, ADVANCE, CLOSE, RESET, READING, URGENT, DATAGRAM, SET_FAULT, ADMIN_ACCEPT, HTTP_ACCEPT = range(12)
ADMIN_PASSWORD = b"fuzz admin pw"


def secure_bytes(start, n):
    return bytes(((i * 151 + 7) & 0xFF) for i in range(start, start + n))


class Peer:
    """The client side of one connection, the n-th accepted (from 0)."""

    def __init__(self, n):
        b = secure_bytes(22 * n, 22)
        self.index = n
        self.chain = b[:20]
        self.key = (b[20] | b[21] << 8) & 0x7FFF
        self.id = n + 2

    def token(self):
        self.chain = hashlib.sha1(bytes(c ^ k for c, k in zip(self.chain, AUTH_KEY))).digest()
        return self.chain


def i32(v):
    return struct.pack("<i", v)


def s(text):
    if isinstance(text, str):
        text = text.encode("latin-1")
    return bytes([len(text)]) + text


def login(name, hashtext=b"", version=100, language=0, side=200, variant=0):
    return (b"\x01" + i32(version) + i32(language) + s(name) + s(hashtext) + i32(side)
            + i32(7) + struct.pack("<H", 4000) + i32(variant))


def password_hash(pw):
    return hashlib.sha1(PREFIX + pw + SUFFIX).hexdigest().encode()


def state(peer):
    return b"\x02" + peer.token() + i32(0) + i32(0)


def chat(text):
    return b"\x03" + s(text)


def kill(peer, killer_id):
    return b"\x04" + i32(killer_id) + peer.token()


def medal(peer, code):
    return b"\x05" + i32(code) + peer.token()


class Program:
    def __init__(self):
        self.b = bytearray()
        self.peers = []
        self.connections = 0  # game and admin, in order: the index of the next one

    def accept(self, address=0):
        self.b += bytes([ACCEPT, address])
        p = Peer(len(self.peers))
        p.index = self.connections
        self.connections += 1
        self.peers.append(p)
        return p

    def admin_accept(self, address=0):
        """A connection to the admin port: it takes no secure bytes."""
        self.b += bytes([ADMIN_ACCEPT, address])
        p = Peer(0)
        p.index = self.connections
        self.connections += 1
        return p

    def http_accept(self, address=0):
        """A connection to the status server: it takes no secure bytes."""
        self.b += bytes([HTTP_ACCEPT, address])
        p = Peer(0)
        p.index = self.connections
        self.connections += 1
        return p

    def send(self, peer, payload, raw=False):
        data = payload if raw else struct.pack("<H", len(payload)) + payload
        if len(data) < 0xFF:
            self.b += bytes([DATA, peer.index, len(data)]) + data
        else:
            self.b += bytes([DATA, peer.index, 0xFF]) + struct.pack("<H", len(data)) + data
        return self

    def tick(self, n=1):
        self.b += bytes([TICK, (n - 1) & 3])
        return self

    def advance(self, selector):
        self.b += bytes([ADVANCE, selector])
        return self

    def op(self, code, peer, arg=None):
        self.b += bytes([code, peer.index]) + (bytes([arg]) if arg is not None else b"")
        return self

    def datagram(self, peer, payload, port=1):
        self.b += bytes([DATAGRAM, peer.index, port, len(payload)]) + payload
        return self


# Time selectors of server.cpp's timeStep.
MS_500, S_2_1, S_2_6, S_10, S_20, M_1, M_2, M_5, H_24, H_12, H_36 = (
    50, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201)

PLAYER_COMMANDS = ["/realm red", "/realm", "/norealm", "/w Admin hello", "/whisper Guest hi",
                   "/r back", "/reply again", "/c clan text", "/clan text", "/1v1 Admin",
                   "/accept Guest", "/refuse Guest", "/decline Guest", "/admin", "/zero",
                   "/realmkick Guest", "/unknown word"]
ADMIN_COMMANDS = ["/ann Hello all", "/announce Big news", "/weather 3", "/kick Guest rude",
                  "/ban Guest cheating", "/banlist", "/unban guest", "/uid Guest", "/ip Guest",
                  "/event Party", "/disablekill", "/enablekill"]


MODERATION_COMMANDS = ["/mute Guest 30m shouting", "/mute 2 perm", "/mutes", "/mute Guest 30x",
                       "/mute", "/unmute guest", "/unmute", "/banname Ghost 7d", "/banname Ghost perm why",
                       "/banname", "/banip 10.0.0.9 12h", "/banip 10.20.0.0/16 botnet",
                       "/banip 10.20.1.0/16", "/banip 300.1.1.1", "/banip 1.2.3.4/33",
                       "/banlist", "/unban 10.20.0.0/16", "/tempban", "/tempban Nobody 1h",
                       "/lockouts", "/unlock", "/unlock 1.2.3"]


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def server_seeds():
    # A guest: login, state updates with right tokens, chat, player list.
    p = Program()
    g = p.accept()
    p.tick().send(g, login("Guest")).tick().send(g, state(g)).tick()
    p.send(g, chat("hello darn world")).advance(S_2_6).tick().send(g, state(g)).tick()
    p.datagram(g, b"KRVK" + i32(g.id) + i32(g.key)).tick()
    write("server", "guest_session", p.b)

    # Administrator and a guest: every command word, kills, medals, duel.
    p = Program()
    a = p.accept()
    g = p.accept()
    p.tick().send(a, login("Admin", password_hash(b"secret"))).send(g, login("Guest")).tick()
    p.send(a, state(a)).send(g, state(g)).tick()
    for line in PLAYER_COMMANDS:
        p.send(g, chat(line)).send(g, state(g)).send(a, state(a)).tick().advance(S_2_1)
    for line in ADMIN_COMMANDS:
        p.send(a, chat(line)).send(g, state(g)).send(a, state(a)).tick().advance(S_2_1)
    write("server", "commands", p.b)

    p = Program()
    a = p.accept()
    g = p.accept()
    p.tick().send(a, login("Admin", password_hash(b"secret"))).send(g, login("Guest")).tick()
    p.send(a, state(a)).send(g, state(g)).tick()
    p.send(g, chat("/1v1 Admin")).tick().send(a, chat("/accept Guest")).tick()
    p.send(g, kill(g, a.id)).send(a, kill(a, g.id)).tick()
    p.send(a, medal(a, 0x5053)).send(a, medal(a, 0x314B)).tick()
    p.send(a, chat("/event Party")).tick().advance(S_2_1)
    p.op(CLOSE, g).tick(2)
    write("server", "duel_kills_medals", p.b)

    # Timers: silence kick, jobs, world events, a stalled kick.
    p = Program()
    a = p.accept()
    g = p.accept()
    p.tick().send(a, login("Admin", password_hash(b"secret"))).tick()
    p.op(READING, g, 0).send(g, b"\x05\x00\x02\x00\x00\x00\x00", raw=True).tick()
    for sel in (S_2_6, S_10, S_20, M_1, M_2, M_5, H_24, H_36):
        p.send(a, state(a)).advance(sel).tick(2)
    write("server", "timers", p.b)

    # Hostile peers: 00 00 header, garbage, huge frame, resets, urgent data.
    p = Program()
    c = [p.accept(i * 40) for i in range(5)]
    p.tick()
    p.send(c[0], b"\x00\x00\x01\x02", raw=True)
    p.send(c[1], bytes(range(0, 250)), raw=True)
    p.send(c[2], b"\x01" + b"A" * 600)
    p.op(RESET, c[3]).op(URGENT, c[4]).op(READING, c[1], 3)
    p.tick(4).advance(S_10).tick(2).advance(S_10).tick(2)
    write("server", "hostile", p.b)

    # Logins refused in every way.
    p = Program()
    refusals = [login("Guest", version=1), login(""), login("N" * 40), login("bad name!"),
                login("Guest") + b"x", login("Bob", b"0" * 40), login("Bob", password_hash(b"pw")),
                login("Stranger", b"abc"), login("Guest", language=14)]
    peers = [p.accept() for _ in refusals]
    for peer, payload in zip(peers, refusals):
        p.send(peer, payload)
    p.tick(2)
    write("server", "logins", p.b)

    # The admin port: a session with the password running every operator
    # command, a wrong password three times (then refused), a line over the
    # bound, one that never reads its replies, and a silent one.
    p = Program()
    g = p.accept()
    p.tick().send(g, login("Guest")).tick()
    s1 = p.admin_accept()
    p.tick()
    lines = [ADMIN_PASSWORD, b"list", b"status", b"help", b"uid", b"ip Gu", b"ann .dotted",
             b"weather 5", b"event x", b"disablekill", b"enablekill", b"banlist", b"ban Guest",
             b"unban guest", b"kick 2 bye", b"reload", b"save", b"nonsense words", b""]
    for line in lines:
        p.send(s1, line + b"\r\n", raw=True).tick()
    for _ in range(4):
        w = p.admin_accept(200)
        p.tick().send(w, b"guess\n", raw=True).tick(2)
    big = p.admin_accept()
    p.tick().send(big, ADMIN_PASSWORD + b"\n" + b"x" * 5000 + b"\n", raw=True).tick(2)
    slow = p.admin_accept()
    p.tick().send(slow, ADMIN_PASSWORD + b"\n", raw=True).op(READING, slow, 0)
    p.send(slow, b"help\n" * 200, raw=True).tick(4)
    p.admin_accept()
    p.tick().advance(S_20).tick().advance(M_5).advance(M_5).tick()
    p.send(s1, b"stop\n", raw=True).tick(2)
    write("server", "admin_port", p.b)

    # Watchers: every kind and whispers, an unknown kind, one that stops
    # reading; players chat, whisper, are kicked and banned meanwhile.
    p = Program()
    a, b = p.accept(), p.accept()
    p.tick().send(a, login("Guest")).send(b, login("Bob", password_hash(b"pw"))).tick(2)
    w = p.admin_accept()
    p.tick().send(w, ADMIN_PASSWORD + b"\nwatch chats\nwatch all,whisper\nlist\n", raw=True).tick()
    quiet = p.admin_accept()
    p.tick().send(quiet, ADMIN_PASSWORD + b"\nwatch console,chat\n", raw=True).op(READING, quiet, 0).tick()
    p.send(a, state(p.peers[0])).send(a, chat("hello \x11\x01\xe9")).send(b, chat("/w Guest psst")).tick(2)
    p.send(w, b"ann hi\nkick 2 bye\nban Bob\nwatch\n", raw=True).tick(3)
    p.advance(S_20).tick().advance(M_5).tick()
    write("server", "watch", p.b)

    # The status server: each path, HEAD, a refused method, a head over
    # its bound, a slow one, one that never reads, and more connections
    # than it takes.
    p = Program()
    g = p.accept()
    p.tick().send(g, login("Guest")).tick()
    for request in [b"GET /status.json HTTP/1.1\r\nHost: f\r\n\r\n", b"HEAD / HTTP/1.1\r\nHost: f\r\n\r\n",
                    b"GET /metrics HTTP/1.0\r\n\r\n", b"POST / HTTP/1.1\r\nHost: f\r\n\r\n",
                    b"GET /nothing?x HTTP/1.1\r\nHost: f\r\n\r\n",
                    b"GET / HTTP/1.1\r\nHost: f\r\nX: " + b"x" * 9000 + b"\r\n\r\n"]:
        h = p.http_accept()
        p.tick().send(h, request, raw=True).tick(2)
    stuck = p.http_accept()
    p.tick().op(READING, stuck, 0).send(stuck, b"GET /status.json HTTP/1.1\r\nHost: f\r\n\r\n", raw=True).tick(2)
    slow = p.http_accept()
    p.tick().send(slow, b"GET / HTT", raw=True).tick().advance(S_20).tick()
    for _ in range(10):
        p.http_accept()
    p.tick(4).advance(S_20).advance(S_20).tick(2)
    write("server", "http", p.b)
    # Moderation (the target runs with moderation=1 and a lock after 3
    # failures): every moderation word in chat, right and malformed, a muted
    # guest chatting and whispering, the lock reached and lifted, the minute
    # job expiring bans and mutes.
    p = Program()
    a = p.accept()
    g = p.accept()
    p.tick().send(a, login("Admin", password_hash(b"secret"))).send(g, login("Guest")).tick()
    p.send(a, state(a)).send(g, state(g)).tick()
    for line in MODERATION_COMMANDS:
        p.send(a, chat(line)).send(g, chat("still here")).send(g, chat("/w Admin psst"))
        p.send(g, state(g)).send(a, state(a)).tick().advance(S_2_1)
    wrong = [p.accept(200) for _ in range(4)]
    p.tick()
    for peer in wrong:
        p.send(peer, login("Bob", password_hash(b"guess"))).tick()
    late = p.accept(200)
    p.tick().send(late, login("Bob", password_hash(b"pw"))).tick()
    p.send(a, chat("/lockouts")).send(a, chat("/unlock 10.0.0.200")).tick()
    p.send(a, chat("/tempban Guest 90s bye")).tick()
    p.advance(M_1).tick(2).advance(M_2).tick(2).send(a, state(a)).tick()
    write("server", "moderation", p.b)


def loader_seeds():
    write("config", "sample", b"100 1A2B Admin,Root abcABC abcabc darn,heck ****\n")
    write("config", "lines", b"100\n0x1\nAdmin\nabc\xe9\nABC\xc9\nidiot,noob\n****,#@!%\n")
    key = AUTH_KEY.hex().encode()
    write("auth", "valid", b"authKey=" + key + b"\nhashPrefix=" + PREFIX + b"\nhashSuffix=" + SUFFIX + b"\n")
    write("auth", "comments", b"# c\r\nauthKey=" + key[:-2] + b"zz\r\nhashPrefix=\r\n")
    write("lang", "two", b"[0]\n1=One\n31=Not logged in\n[14]\n1=Egy\n54=Utolso\n")
    write("lang", "odd", b"[x]\n=\n99999999999=a\n[-3]\n5\n[0\n7=\xe9\r\n")
    write("whitelist", "pairs", b"Admin\nsecret\nBob\npw\nTail\n")
    write("whitelist", "long", b"A" * 300 + b"\npw\nBob\r\npw\r\n")
    write("msglist", "lines", b"Hello\nWelcome\r\n\n\x11\x01Coloured\n")
    write("medals", "medals", b"SP\nSpace medal\nK1\nKiller I\nK\n\nTM\nClan\n")
    write("filter", "words", b"100 1 Admin abc abc darn,heck,h\xe9lye ****,#@!%\n\0You darn HECK!!!!!!! \x01\x1f h\xe9lye")
    write("filter", "nowords", b"100 1 Admin a a , ,\n\0aaaaaaaaaa darn")
    write("translate", "fold", b"100 1 Admin abcABC\xc9 abcabc\xe9 x y\n\0ABCabc\xc9Z")
    write("translate", "chain", b"100 1 Admin abc bcd x y\n\0abcabc")
    write("settings", "sample", b"# notes\nbanFile=bans.txt\nrecordFile=players.txt\n")
    write("settings", "odd", b"banFlie=x\r\nrecordFile=whitelist.txt\r\n=\nbanFile=\nmaxClientsPerAddress=12\n"
          b"maxClientsPerAddress=-1\nmaxClientsPerAddress=99999999999999999999\n\x01\xff=\xe9")
    write("bans", "escaped", b"griefer\ttab%09here, 100%25 sure, %11\xe0red\n-1062731519\t\n")
    write("bans", "hand", b"Bob\tfirst\r\nloner\r\n\r\nx\ta\tb\nBOB\tthird\n100%\t50%zz%4")
    write("bans", "fields",
          b"griefer\t spam\t1798458907\tServer\t1799063707\n"
          b"10.20.0.0/16\t botnet\t1798458907\tAd%09min\t\n"
          b"mute spammer\t caps\t1798458907\tAdmin\t1798462507\textra\tfields\n"
          b"old\tr\tyesterday\tx\t1\nlate\tr\t1\tx\t99999999999999999999\n")
    write("records", "sample", b"bob\t12\t314B,5053\nnew\t0\t\nodd%09name%25\t2147483647\t0000,FFFF\n")
    write("accounts", "cache", b"korvak-accounts 1\nbob\t" + b"a" * 40 + b"\t5\ts\nend 1\n")
    write("accounts", "edit", b"\x01Admin\nadmin-change-me\nbob\r\nx\r\nstray\0Bob\0newpass")
    write("staff_file", "written",
          b"# Staff\nrole helper 10 banlist kick list mute mutes unmute watch\nlimit helper mute 1800s\n"
          b"staff Alice moderator $argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA 1700000000123 console\n"
          b"staff Bob helper - 0\ntoken bot.1 watcher " + b"ab" * 32 + b" 42 Alice 99\n")
    write("staff_file", "hand", b"staff Alice helper\r\nstaff Bob\nrole x 2000 kick\nlimit helper kick 1h\n"
          b"limit nobody mute 9x\ntoken t r h\nfly away\n\t\n#\xe9\n")
    write("admin_sign_in", "user", b"user Alice my pass word")
    write("admin_sign_in", "token", b"token kvt_" + b"0123456789abcdef" * 4)
    write("admin_sign_in", "shared", b"fuzz admin pw")
    write("admin_sign_in", "bad", b"user  Alice x")
    write("records", "bad", b"ann\t5\t314b\nann\nx\tfive\t\ny\t5\t314B,,324B\nBob\t-3\r\n\t1\t\nz\t2147483648\t")


def check_seeds():
    # The first byte picks the file the rest replaces (fuzz/targets/check.cpp).
    files = ["config.cfg", "auth.cfg", "server.cfg", "whitelist.txt", "msglist.txt", "lang.ini",
             "medals.cfg", "bans.txt", "players.txt", "bans.txt.journal", "accounts.cache"]
    def seed(name, file, content):
        write("check", name, bytes([files.index(file)]) + content)
    seed("config", "config.cfg", b"100 zz Admin abc ab x y\nextra\n")
    seed("auth", "auth.cfg", b"# note\nauthKey=" + b"a" * 40 + b"\nhashPrefix=p\nhashPrefix=q\nstray\nwho=x\n")
    seed("settings", "server.cfg", b"banFile=bans.txt\nbanFile=b.txt\nhttpPort=99999\nmoderation 1\nx=1\n")
    seed("whitelist", "whitelist.txt", b"Admin\nsecret\n\nx\nADMIN\ny\n" + b"B" * 300 + b"\npw\nTail")
    seed("lang", "lang.ini", b"[0]\n1=a\n1=b\n x=c\n[z]\n;\nq\n[300]\n2=d\n")
    seed("medals", "medals.cfg", b"SP\nSpace\nK\nk\nSPX\nlong\nK1")
    seed("bans", "bans.txt", b"griefer\tspam\tyesterday\tServer\t0\n\x01\t\t\t\t\n")
    seed("journal", "bans.txt.journal", b"journal\t1\t0\t00000000\nset\tx\n")
    seed("cache", "accounts.cache", b"korvak-accounts 1\nbob\t" + b"a" * 40 + b"\t5\ts\nend 2\n")


def http_seeds():
    # First byte: the piece size less one.
    write("http_request", "get", b"\xff" + b"GET /status.json?x HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n")
    write("http_request", "pieces", b"\x02" + b"\r\nHEAD http://h:1/metrics HTTP/1.0\nUser-Agent: x\n\n")
    write("http_request", "refused", b"\x00" + b"POST / HTTP/1.1\r\nHost: a\r\n folded\r\nX : y\r\n\r\n")
    write("http_request", "long", b"\x7f" + b"GET / HTTP/1.1\r\nCookie: " + b"c" * 8200 + b"\r\n\r\n")
    write("json_text", "latin1", b"\x00" + b"\x11\x01Andr\xe9: \"hi\" \\ \x00\x1f\x7f\x85\xff\x11")
    write("json_text", "cp1250", b"\x01" + bytes(range(0x80, 0x100)))
    write("json_text", "latin2", b"\x02" + bytes(range(0x00, 0x100)))


def handover_seeds():
    """Handovers for fuzz/targets/handover.cpp (layout: docs/handover.md).

    Socket indices: 0 the listener, 1 the UDP socket, 2.. the target's four
    connections."""
    def le(v, n):
        return (v & ((1 << (8 * n)) - 1)).to_bytes(n, "little")

    def field(fid, value):
        return le(fid, 2) + le(len(value), 4) + value

    def time(offset):
        return b"\x01" + le(offset, 8)

    def record(kind, *fields):
        body = b"".join(fields)
        return bytes([kind]) + le(len(body), 4) + body

    now = 5000000
    server = record(1, field(1, le(now, 8)), field(2, le(0, 4)), field(3, le(1, 4)), field(4, le(12345, 4)),
                    field(10, le(9, 8)), field(11, time(-1000)), field(12, time(86400000)),
                    field(13, time(-119000)), field(14, le(14, 4)), field(15, le(15, 4)),
                    field(16, b"\0" + le(0, 8)), field(17, b"\0"), field(18, b"2024. 3. 9 7:5 - Bob: hi\r\n"))

    def client(index, cid, name, logged_in, realm=b"", in_duel=0, out=b"", inp=b""):
        return record(2, field(1, le(index, 4)), field(2, out), field(3, inp), field(4, b"\0"),
                      field(6, name), field(8, b"\1" if name == b"Bob" else b"\0"), field(9, le(200, 4)),
                      field(11, le(cid, 4)), field(13, le(4000 + cid, 2)), field(14, le(3, 4)),
                      field(19, bytes([in_duel])), field(23, time(-9500)), field(24, time(-2400)),
                      field(25, time(-499)), field(27, le(1234 + cid, 4)), field(28, bytes([logged_in])),
                      field(29, bytes(range(cid, cid + 20))), field(30, time(4000)), field(31, realm))

    clients = (client(2, 2, b"Bob", 1, b"arena", 1, out=b"\x02\x00\x05\x0e", inp=b"\x05\x00\x03\x02hi")
               + client(3, 3, b"Guest", 1, b"arena", 1) + client(4, 4, b"", 0, inp=b"\x01"))
    players = record(3, field(1, b"BOB"), field(2, le(57, 4)), field(3, le(0x5053, 2) + le(0x314B, 2)))
    bans = record(4, field(1, b"CHEATER"), field(2, b"aimbot"))
    duels = record(5, field(1, b"Bob"), field(2, b"Guest"), field(3, le(4, 4)), field(4, le(6, 4)),
                   field(5, b"\1"), field(6, le(10, 4)))
    head = b"KRVKHOVR" + le(1, 4)
    end = record(0xFF)
    write("handover", "session", head + server + clients + players + bans + duels + end)
    write("handover", "empty", head + record(1, field(1, le(now, 8))) + end)
    write("handover", "newer", b"KRVKHOVR" + le(6, 4) + server + end)
    # Version 2: the admin port's listener (socket 5) and one signed-in session.
    admin_server = server[:1] + le(len(server) - 5 + 20, 4) + server[5:] + field(60, le(5, 4)) + field(61, le(0x0100007F, 4))
    session = record(8, field(1, le(4, 4)), field(2, le(0x0100007F, 4)), field(3, b"127.0.0.1:40000"),
                     field(4, b"\1"), field(7, time(-5000)), field(8, time(-100)), field(9, b"lis"), field(10, b"ok\n.\n"))
    head2 = b"KRVKHOVR" + le(2, 4)
    write("handover", "admin", head2 + admin_server + client(2, 2, b"Bob", 1) + session + end)
    # Version 3: listeners beside the server by name (the admin port's on
    # socket 5, another on socket 3), each session naming its listener.
    listeners = (record(9, field(1, b"admin"), field(2, le(5, 4)), field(3, le(0x0100007F, 4)))
                 + record(9, field(1, b"http"), field(2, le(3, 4)), field(3, le(0x0100007F, 4))))
    named = session[:1] + le(len(session) - 5 + 11, 4) + session[5:] + field(11, b"admin")
    other = record(8, field(1, le(2, 4)), field(3, b"127.0.0.1:40001"), field(5, b"\1"), field(11, b"http"))
    head3 = b"KRVKHOVR" + le(3, 4)
    write("handover", "listeners", head3 + server + listeners + named + other + end)
    # Version 5: bans with when made, by whom and until when (a range, a
    # mute), and login locks: one locked, one with failures only.
    detailed = (record(4, field(1, b"10.20.0.0/16"), field(2, b" proxies"), field(3, le(1798458907000, 8)),
                       field(4, b"Admin"), field(5, le(1798462507000, 8)))
                + record(4, field(1, b"mute BOB"), field(2, b""), field(3, le(1798458907000, 8)),
                         field(4, b"Server"), field(5, le(0, 8))))
    locks = (record(11, field(1, le(0x0A00000A, 4)), field(2, time(590000)), field(3, b""))
             + record(11, field(1, le(0x0100007F, 4)), field(2, b"\0" + le(0, 8)),
                      field(3, le(-20000, 8) + le(-3000, 8))))
    head5 = b"KRVKHOVR" + le(5, 4)
    write("handover", "moderation", head5 + server + client(2, 2, b"Bob", 1) + detailed + locks + end)


def journal_seeds():
    # The kept file, a zero byte, the journal: lines of a CRC-32 in hex, a
    # space and escaped fields.
    def esc(f):
        return b"".join(b"%%%02X" % c if c < 0x20 or c in b"\t%" else bytes([c]) for c in f)

    def line(*fields):
        body = b"\t".join(esc(f) for f in fields)
        return b"%08X " % zlib.crc32(body) + body + b"\n"

    def mark(content):
        return (b"%d" % len(content), b"%08X" % zlib.crc32(content))

    old, new = b"ann=7\nbob=1\n", b"bob=2\n"
    head = line(b"journal", b"1", *mark(old))
    changes = line(b"set", b"bob", b"2") + line(b"del", b"ann") + line(b"set", b"t\tab", b"%\n")
    write("journal", "follows", old + b"\0" + head + changes)
    write("journal", "rewritten", new + b"\0" + head + changes + line(b"rewritten", *mark(new)) +
          line(b"set", b"cid", b"3"))
    write("journal", "torn", old + b"\0" + head + changes + line(b"set", b"x", b"1")[:9])
    damaged = bytearray(changes)
    damaged[12] ^= 1
    write("journal", "damaged", old + b"\0" + head + bytes(damaged) + line(b"bad", b"y"))
    write("journal", "other", new + b"\0" + head + changes + line(b"mute", b"bob"))
    # A server's own journal: kept changes, queued for a database under a
    # writer, and those a rewrite carried for it.
    kept = (line(b"writer", b"7", b"12") + line(b"resend", b"11", b"kills", b"bob", b"3") +
            line(b"queued", b"13", b"ban", b"vic", b"wall", b"1766700000000", b"Admin", b"0") +
            line(b"queued", b"14", b"unban", b"vic", b"Server") +
            line(b"medal", b"bob", b"12619") + line(b"record", b"ann", b"7", b"0,12619"))
    write("journal", "kept", old + b"\0" + head + kept)
    write("journal", "kept-rewritten", new + b"\0" + head + kept + line(b"rewritten", *mark(new)) +
          line(b"queued", b"15", b"kills", b"bob", b"1"))


if __name__ == "__main__":
    server_seeds()
    loader_seeds()
    handover_seeds()
    journal_seeds()
    http_seeds()
    check_seeds()
