#include "chat/text_filter.h"

void filterText(std::string&, const ServerConfig&, platform::CrtRandom&) {}
