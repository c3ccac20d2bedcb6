#!/usr/bin/env python3
"""Reads a metrics file with the Prometheus client's own parser of the text
exposition format and checks that every family the server promises is
there with its type, that the histogram is whole, and (given a second,
later file) that no counter went down. Exit status 0, or 1 with the
problems on standard error."""
import sys

from prometheus_client.parser import text_string_to_metric_families

FAMILIES = {
    "korvak_build_info": "gauge",
    "korvak_connections": "gauge",
    "korvak_players_logged_in": "gauge",
    "korvak_players_registered": "gauge",
    "korvak_rooms": "gauge",
    "korvak_uptime_seconds": "gauge",
    "korvak_bytes_sent": "counter",
    "korvak_bytes_received": "counter",
    "korvak_logins": "counter",
    "korvak_kicks": "counter",
    "korvak_chat_lines": "counter",
    "korvak_limit_ends": "counter",
    "korvak_duels_running": "gauge",
    "korvak_output_queued_bytes": "gauge",
    "korvak_pass_seconds": "histogram",
}
LABELS = {
    "korvak_logins_total": ("result", {"guest", "registered", "refused", "locked"}),
    "korvak_kicks_total": ("reason", {"silence", "protocol", "flood", "admin", "limit"}),
    "korvak_limit_ends_total": ("limit", {"slow_reader", "output_total", "descriptors"}),
}


def samples(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    families = {f.name: f for f in text_string_to_metric_families(text)}
    return families


def check(path, problems):
    families = samples(path)
    for name, kind in FAMILIES.items():
        if name not in families:
            problems.append(f"{path}: no family {name}")
        elif families[name].type != kind:
            problems.append(f"{path}: {name} is a {families[name].type}, not a {kind}")
    for name, (label, values) in LABELS.items():
        family = families.get(name[: -len("_total")])
        seen = {s.labels.get(label) for s in family.samples} if family else set()
        if seen != values:
            problems.append(f"{path}: {name} has {label} {sorted(seen)}, not {sorted(values)}")
    info = families.get("korvak_build_info")
    if info and (len(info.samples) != 1 or set(info.samples[0].labels) != {"version", "commit"}
                 or info.samples[0].value != 1):
        problems.append(f"{path}: korvak_build_info is not one sample of 1 with a version and a commit")
    hist = families.get("korvak_pass_seconds")
    if hist:
        buckets = [s for s in hist.samples if s.name.endswith("_bucket")]
        counts = [s.value for s in buckets]
        if counts != sorted(counts) or not buckets or buckets[-1].labels["le"] != "+Inf":
            problems.append(f"{path}: the histogram's buckets are not cumulative up to +Inf")
        count = [s.value for s in hist.samples if s.name.endswith("_count")]
        if not count or count[0] != counts[-1]:
            problems.append(f"{path}: the histogram's count is not its +Inf bucket")
    return families


def counters(families):
    out = {}
    for f in families.values():
        if f.type in ("counter", "histogram"):
            for s in f.samples:
                out[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return out


def main():
    problems = []
    first = check(sys.argv[1], problems)
    if len(sys.argv) > 2:
        later = check(sys.argv[2], problems)
        before, after = counters(first), counters(later)
        for key, value in before.items():
            if after.get(key, -1) < value:
                problems.append(f"{key} went down from {value} to {after.get(key)}")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
