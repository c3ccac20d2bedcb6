// The status page at "/": static HTML whose script loads status.json and
// fills itself in, again every 10 s. Every name and realm goes into the page
// as text (textContent), never as markup, so no player can put an element,
// a script or a link on it.
#pragma once

#include <string_view>

std::string_view statusPage();
