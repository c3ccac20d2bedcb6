/*
 * Every look-up gives the same fixed text, and load reads nothing.
 */
#include "game/language_table.h"

const std::string missingText = "TSLERR";

void LanguageTable::load(const std::string&, platform::Console&) {}

const std::string& LanguageTable::text(std::int32_t, std::int32_t) const { return missingText; }
