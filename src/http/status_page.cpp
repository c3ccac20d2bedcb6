/*
 * Holds the status page as one constant string, together with the policy it is served under. In
 * the browser, refresh runs once at load and then on a timer; it fetches status.json and hands the
 * parsed object to show, which overwrites the figures and rebuilds the table rows, so rows of an
 * earlier answer do not pile up. The players section stays hidden unless the answer carries a list
 * array. A failed fetch or an error status replaces only the state line, so the last figures stay
 * until the next try. The field names that show reads must match those in status.json.
 */
#include "http/status_page.h"

namespace {

// status.json is asked for relative to the page, so the page works behind
// a reverse proxy that serves it under a path of its own.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Server status</title>
<style>
body { font-family: system-ui, sans-serif; margin: 0 auto; max-width: 40rem; padding: 1rem; line-height: 1.4; color: #222; background: #fff; }
h1 { font-size: 1.5rem; margin: 0 0 .5rem; overflow-wrap: anywhere; }
h2 { font-size: 1.1rem; margin: 1.5rem 0 .5rem; }
.figures { display: flex; flex-wrap: wrap; gap: .5rem; margin: 0; padding: 0; list-style: none; }
.figures li { flex: 1 1 8rem; border: 1px solid #ccc; border-radius: .4rem; padding: .5rem; }
.figures b { display: block; font-size: 1.6rem; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: .3rem .4rem; border-bottom: 1px solid #ddd; overflow-wrap: anywhere; }
td.count { text-align: right; white-space: nowrap; }
.note { color: #666; font-size: .9rem; }
.common { font-style: italic; }
</style>
</head>
<body>
<h1 id="name">Server status</h1>
<p id="state" class="note">Loading&hellip;</p>
<ul class="figures">
<li><b id="online">&ndash;</b>players online</li>
<li><b id="registered">&ndash;</b>registered</li>
<li><b id="guests">&ndash;</b>guests</li>
</ul>
<h2>Rooms</h2>
<table>
<thead><tr><th>Realm</th><th class="count">Players</th></tr></thead>
<tbody id="rooms"></tbody>
</table>
<section id="list-section" hidden>
<h2>Players</h2>
<table>
<thead><tr><th>Name</th><th>Realm</th><th>Registered</th></tr></thead>
<tbody id="list"></tbody>
</table>
</section>
<script>
"use strict";
const REFRESH_MS = 10000;

function byId(id) { return document.getElementById(id); }

// Outside strings only ever go in through textContent.
function cell(row, text, className) {
  const td = document.createElement("td");
  td.textContent = String(text);
  if (className) td.className = className;
  row.appendChild(td);
}

function realmCell(row, realm) {
  if (realm === "") cell(row, "common room", "common");
  else cell(row, realm);
}

function uptime(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600),
        m = Math.floor(seconds % 3600 / 60);
  return (d ? d + " d " : "") + h + " h " + m + " min";
}

function show(s) {
  byId("name").textContent = s.name;
  document.title = s.name + " status";
  byId("online").textContent = String(s.players.online);
  byId("registered").textContent = String(s.players.registered);
  byId("guests").textContent = String(s.players.guests);
  const rooms = byId("rooms");
  rooms.replaceChildren();
  for (const r of s.rooms) {
    const row = document.createElement("tr");
    realmCell(row, r.realm);
    cell(row, r.players, "count");
    rooms.appendChild(row);
  }
  const list = byId("list");
  list.replaceChildren();
  byId("list-section").hidden = !Array.isArray(s.list);
  for (const p of s.list || []) {
    const row = document.createElement("tr");
    cell(row, p.name);
    realmCell(row, p.realm);
    cell(row, p.registered ? "yes" : "no");
    list.appendChild(row);
  }
  byId("state").textContent = "Up " + uptime(s.uptime_s) + ", " + s.connections +
      " connections. Updated " + new Date().toLocaleTimeString() + ".";
}

async function refresh() {
  try {
    const answer = await fetch("status.json", { cache: "no-store" });
    if (!answer.ok) throw new Error("HTTP " + answer.status);
    show(await answer.json());
  } catch (e) {
    byId("state").textContent = "Status not available (" + e.message + "); trying again.";
  }
}

refresh();
setInterval(refresh, REFRESH_MS);
</script>
</body>
</html>
)html";

// SHA-256 of the script element's text, base64. A script that does not
// match is not run, so after any change to the script recompute it:
//   python3 -c 'import base64,hashlib,re,sys; t=open(sys.argv[1]).read();
//     s=re.search(r"<script>(.*?)</script>", t, re.S).group(1);
//     print(base64.b64encode(hashlib.sha256(s.encode()).digest()).decode())'
//     src/http/status_page.cpp
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'sha256-1ej1gCit9UPYmia4ofGvK6L6Wqk2ATSJ8OiOONg8x2s='; "
    "style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

}  // namespace

// The view points into a constant that lives as long as the program, so a caller may keep it. The
// text has no placeholders for the server to fill: the name, counts and lists arrive later through
// status.json, so the same bytes serve every request.
std::string_view statusPage() { return kPage; }

// default-src 'none' forbids whatever no other directive allows, so what the page does needs its
// own entry: the hash for the script, 'unsafe-inline' for the style element, connect-src 'self'
// for fetching status.json. The hash covers the exact text between the script tags, line breaks
// and indentation included. If the two drift apart, the browser skips the script and the page
// stays at its "Loading" line.
std::string_view statusPagePolicy() { return kPolicy; }
