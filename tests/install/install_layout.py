#!/usr/bin/env python3
"""make install's layout: `cmake --install BUILD --prefix P` with DESTDIR
lays out the binaries, the unit (its ExecStart under P), the sample
installation, the guide and the man pages; the installed binary names its
version and finds the installed samples clean. Usage: install_layout.py BUILD"""
import os
import subprocess
import sys
import tempfile

EXPECTED = [
    "bin/korvakserver", "bin/korvak-probe", "bin/korvak-admin",
    "lib/systemd/system/korvakserver.service",
    "share/korvakserver/auth.cfg", "share/korvakserver/config.cfg", "share/korvakserver/lang.ini",
    "share/korvakserver/medals.cfg", "share/korvakserver/msglist.txt", "share/korvakserver/server.cfg",
    "share/korvakserver/whitelist.txt", "share/korvakserver/staff.cfg",
    "share/doc/korvakserver/operating.md",
    "share/man/man8/korvakserver.8", "share/man/man1/korvak-probe.1", "share/man/man1/korvak-admin.1",
]


def main():
    build = sys.argv[1]
    problems = []
    for prefix in ("/usr", "/usr/local"):
        with tempfile.TemporaryDirectory() as stage:
            env = dict(os.environ, DESTDIR=stage)
            r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env,
                               capture_output=True, text=True)
            if r.returncode != 0:
                problems.append(f"install to {prefix} failed:\n{r.stdout}{r.stderr}")
                continue
            root = stage + prefix
            for f in EXPECTED:
                if not os.path.isfile(os.path.join(root, f)):
                    problems.append(f"{prefix}: {f} is missing")
            for f in ("bin/korvakserver", "bin/korvak-probe", "bin/korvak-admin"):
                if not os.access(os.path.join(root, f), os.X_OK):
                    problems.append(f"{prefix}: {f} is not executable")
            unit = open(os.path.join(root, "lib/systemd/system/korvakserver.service")).read()
            want = f"\nExecStart={prefix}/bin/korvakserver --folder /var/lib/korvakserver\n"
            if want not in unit:
                problems.append(f"{prefix}: the unit does not start {prefix}/bin/korvakserver")
            page = open(os.path.join(root, "share/man/man8/korvakserver.8")).read()
            if "@PROJECT_VERSION@" in page:
                problems.append(f"{prefix}: the man page does not name the version")
            binary = os.path.join(root, "bin/korvakserver")
            v = subprocess.run([binary, "--version"], capture_output=True, text=True)
            if v.returncode != 0 or not v.stdout.startswith("korvakserver "):
                problems.append(f"{prefix}: --version said {v.stdout!r}, status {v.returncode}")
            c = subprocess.run([binary, "--check", "--folder", os.path.join(root, "share/korvakserver")],
                               capture_output=True, text=True)
            if c.returncode != 0 or "\nno problems" not in "\n" + c.stdout:
                problems.append(f"{prefix}: --check on the installed samples:\n{c.stdout}")
            if os.path.exists(os.path.join(root, "share/korvakserver/korvakserver.lock")):
                problems.append(f"{prefix}: --check wrote a lock file")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
