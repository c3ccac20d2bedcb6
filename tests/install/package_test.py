#!/usr/bin/env python3
"""The Debian package as dpkg would install it: its files where they
belong, its postinst (run with DPKG_ROOT on the extracted tree, the system's
user and service tools stood in for) seeding /var/lib/korvakserver from the
samples and never replacing an operator's file, and the packaged binary
finding the seeded folder clean. Usage: package_test.py PACKAGE.deb"""
import os
import stat
import subprocess
import sys
import tempfile

FILES = [
    "usr/bin/korvakserver", "usr/bin/korvak-probe", "usr/bin/korvak-admin",
    "lib/systemd/system/korvakserver.service",
    "usr/share/man/man8/korvakserver.8.gz", "usr/share/man/man1/korvak-probe.1.gz",
    "usr/share/man/man1/korvak-admin.1.gz",
    "usr/share/doc/korvakserver/copyright", "usr/share/doc/korvakserver/operating.md.gz",
]
SAMPLES = ["auth.cfg", "config.cfg", "lang.ini", "medals.cfg", "msglist.txt", "server.cfg", "staff.cfg",
           "whitelist.txt"]
# Stand-ins for what postinst calls on a real system: the user exists once
# made, files change owner, systemd is not asked.
STUBS = {
    "getent": "exit 0", "adduser": "exit 0", "chown": "exit 0",
    "deb-systemd-helper": "exit 0", "deb-systemd-invoke": "exit 0", "systemctl": "exit 0",
}


def main():
    deb = sys.argv[1]
    problems = []
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        control = os.path.join(root, "DEBIAN")
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        for f in FILES:
            if not os.path.isfile(os.path.join(root, f)):
                problems.append(f"the package has no {f}")
        for s in SAMPLES:
            if not os.path.isfile(os.path.join(root, "usr/share/korvakserver", s)):
                problems.append(f"the package has no sample {s}")
        unit = open(os.path.join(root, "lib/systemd/system/korvakserver.service")).read()
        if "\nExecStart=/usr/bin/korvakserver --folder /var/lib/korvakserver\n" not in unit:
            problems.append("the unit does not start /usr/bin/korvakserver in /var/lib/korvakserver")

        stubs = os.path.join(root, "stubs")
        os.mkdir(stubs)
        for name, body in STUBS.items():
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        env = dict(os.environ, DPKG_ROOT=root, PATH=stubs + ":" + os.environ.get("PATH", "/usr/bin:/bin"))

        def postinst(*args):
            return subprocess.run(["sh", os.path.join(control, "postinst"), *args], env=env,
                                  capture_output=True, text=True)

        folder = os.path.join(root, "var/lib/korvakserver")
        first = postinst("configure", "")
        if first.returncode != 0:
            problems.append(f"postinst configure failed:\n{first.stdout}{first.stderr}")
        if "systemctl enable --now korvakserver" not in first.stdout:
            problems.append(f"the first install does not say how to start the service:\n{first.stdout}")
        for s in SAMPLES:
            if not os.path.isfile(os.path.join(folder, s)):
                problems.append(f"postinst did not seed {s}")
        if os.path.isfile(os.path.join(folder, "auth.cfg")) and \
                stat.S_IMODE(os.stat(os.path.join(folder, "auth.cfg")).st_mode) != 0o600:
            problems.append("the seeded auth.cfg is readable by others than the server's user")
        settings = open(os.path.join(folder, "server.cfg")).read() if os.path.isfile(
            os.path.join(folder, "server.cfg")) else ""
        for line in ("banFile=bans.txt\n", "recordFile=players.txt\n"):
            if line not in settings:
                problems.append(f"the seeded server.cfg does not set {line.strip()}")

        # An upgrade: the operator's files stay, a missing one comes back.
        mine = "Admin\na password of my own\n"
        with open(os.path.join(folder, "whitelist.txt"), "w") as f:
            f.write(mine)
        os.remove(os.path.join(folder, "msglist.txt"))
        again = postinst("configure", "1.0.0")
        if again.returncode != 0:
            problems.append(f"postinst configure (an upgrade) failed:\n{again.stdout}{again.stderr}")
        if open(os.path.join(folder, "whitelist.txt")).read() != mine:
            problems.append("an upgrade replaced the operator's whitelist.txt")
        if not os.path.isfile(os.path.join(folder, "msglist.txt")):
            problems.append("an upgrade did not seed the missing msglist.txt")

        binary = os.path.join(root, "usr/bin/korvakserver")
        version = subprocess.run([binary, "--version"], capture_output=True, text=True)
        if version.returncode != 0 or not version.stdout.startswith("korvakserver "):
            problems.append(f"--version said {version.stdout!r}")
        check = subprocess.run([binary, "--check", "--folder", folder], capture_output=True, text=True)
        if check.returncode != 0 or "no problems" not in check.stdout:
            problems.append(f"--check on the seeded folder:\n{check.stdout}")

        purge = subprocess.run(["sh", os.path.join(control, "postrm"), "purge"], env=env,
                               capture_output=True, text=True)
        if purge.returncode != 0 or os.path.exists(folder):
            problems.append(f"a purge left the folder:\n{purge.stdout}{purge.stderr}")
    for p in problems:
        print("package test:", p, file=sys.stderr)
    if not problems:
        print(f"package test: {os.path.basename(deb)}: files, postinst's seeding and --check all right")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
