// What reading the installation's files found wrong, for the check an
// operator runs before a restart (--check): each line the server would
// ignore, each value it would replace with its default, each file it needs
// and cannot read. The loaders add to it when given one; the server's own
// start gives none and says what it always said.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct LoadProblem {
    std::string file;      // as the operator names it: "config.cfg", server.cfg's banFile
    std::size_t line = 0;  // from 1; 0: the file as a whole
    std::string what;
    // A warning is worth a look but the server uses what it read (a sample
    // password, say); it does not make the check fail.
    bool warning = false;
};

class LoadProblems {
public:
    void add(const std::string& file, std::size_t line, std::string what) {
        list_.push_back({file, line, std::move(what), false});
    }
    void warn(const std::string& file, std::size_t line, std::string what) {
        list_.push_back({file, line, std::move(what), true});
    }
    const std::vector<LoadProblem>& list() const { return list_; }
    // Problems, not counting warnings.
    std::size_t count() const {
        std::size_t n = 0;
        for (const LoadProblem& p : list_) n += p.warning ? 0 : 1;
        return n;
    }

private:
    std::vector<LoadProblem> list_;
};

// "config.cfg line 3: what", "lang.ini: what", "whitelist.txt line 8: warning: what".
std::string problemLine(const LoadProblem& p);
