// The status page at "/": static HTML whose script loads status.json and
// fills itself in, again every 10 s. Every name and realm goes into the page
// as text (textContent), never as markup, so no player can put an element,
// a script or a link on it.
#pragma once

#include <string_view>

std::string_view statusPage();

// The Content-Security-Policy the page is served with: its own script (by
// hash) and style, requests to its own origin, nothing else. Should a name
// ever reach the page as markup after all, no handler in it would run and
// no image or frame in it would load.
std::string_view statusPagePolicy();
