/*
 * Formats one problem as a line of text, leaving out line number 0.
 */
#include "files/load_problems.h"

std::string problemLine(const LoadProblem& p) {
    std::string out = p.file;
    if (p.line > 0) out += " line " + std::to_string(p.line);
    out += p.warning ? ": warning: " : ": ";
    return out + p.what;
}
