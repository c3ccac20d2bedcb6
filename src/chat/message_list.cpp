#include "chat/message_list.h"

void MessageList::load(platform::Console&) { lines.clear(); }
std::string MessageList::randomLine(platform::CrtRandom&) const { return ""; }
