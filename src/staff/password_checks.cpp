#include "staff/password_checks.h"

#include "staff/password_hash.h"

namespace staff {

PasswordChecks::~PasswordChecks() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Job& j : jobs_) wipe(j.password);
        jobs_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool PasswordChecks::check(std::uint64_t id, std::string& password, std::string hash) {
    return queue(Job{id, password, std::move(hash)}, password);
}

bool PasswordChecks::makeHash(std::uint64_t id, std::string& password, HashCost cost) {
    return queue(Job{id, password, "", true, cost}, password);
}

bool PasswordChecks::queue(Job job, std::string& password) {
    wipe(password);
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_.size() >= kMaxWaitingChecks) {
        wipe(job.password);
        return false;
    }
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    wake_.notify_one();
    return true;
}

std::vector<PasswordChecks::Answer> PasswordChecks::answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Answer> out;
    out.swap(answers_);
    return out;
}

void PasswordChecks::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void PasswordChecks::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        Answer answer{job.id, false, ""};
        if (job.make) answer.hash = hashPassword(job.password, job.cost);
        else answer.match = passwordMatchesHash(job.password, job.hash);
        wipe(job.password);
        lock.lock();
        busy_ = false;
        answers_.push_back(std::move(answer));
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace staff
