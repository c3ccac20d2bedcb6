// Password checks and new hashes off the game loop: a slow hash takes tens
// of ms, longer than a pass. One thread of its own takes the jobs in order;
// the loop hands them in and collects the answers in a later pass, never
// waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "staff/password_hash.h"

namespace staff {

// Checks waiting at most; one more is answered "no" at once. A session
// waits for its own check only, and there are at most 64 sessions.
constexpr std::size_t kMaxWaitingChecks = 64;

class PasswordChecks {
public:
    struct Answer {
        std::uint64_t id;
        bool match;        // a check: the password was the hash's
        std::string hash;  // a new hash: its text ("" when it failed)
    };

    PasswordChecks() = default;
    ~PasswordChecks();
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;

    // Takes the password (and wipes the caller's copy). False when too many
    // wait: the caller answers as for a wrong password.
    bool check(std::uint64_t id, std::string& password, std::string hash);
    // The same for a new hash of `password` at `cost`.
    bool makeHash(std::uint64_t id, std::string& password, HashCost cost);
    // The answers that have come since the last call.
    std::vector<Answer> answers();
    // Waits until every check handed in has its answer (tests, a stop).
    void drain();

private:
    struct Job {
        std::uint64_t id;
        std::string password;
        std::string hash;
        bool make = false;
        HashCost cost = HashCost::interactive;
    };
    bool queue(Job job, std::string& password);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    std::vector<Answer> answers_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started with the first check
};

}  // namespace staff
