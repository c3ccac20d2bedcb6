// Background work on the files: the flushes to the disk take milliseconds
// (tens on a busy disk), too long for the loop, so one thread of the files
// layer does them, in the order they were given (a journal's appends and
// the rewrite of its file must reach the disk in that order). The loop
// hands it a job with its own copy of the bytes and later asks, without
// waiting, whether it is done. The thread touches nothing but the queue,
// under its mutex, and what the jobs own.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"

namespace platform {

class SystemFiles::DiskThread {
public:
    using Work = std::function<FileStatus()>;

    // Every job given is done before the thread ends.
    ~DiskThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    bool start() {
        if (thread_.joinable()) return true;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;  // no thread to be had: the work is done at once
        }
        return true;
    }

    long give(Work work) {
        std::lock_guard<std::mutex> lock(mutex_);
        long id = ++jobs_;
        queue_.push_back(Job{id, std::move(work)});
        changed_.notify_all();
        return id;
    }

    // True once job `id` is done; `status` then says how it went and the
    // job is forgotten.
    bool take(long id, Wait wait, FileStatus& status) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (id <= 0 || id > jobs_) {
            status.kind = FileStatus::Failed;
            status.error = "no such write under way";
            return true;
        }
        auto done = [&] { return done_.count(id) > 0; };
        if (wait == Wait::untilDone) changed_.wait(lock, done);
        if (!done()) {
            // Finished and taken before, or never given: nothing to wait for.
            bool pending = running_ == id;
            for (const Job& j : queue_) pending = pending || j.id == id;
            if (pending) return false;
            status.kind = FileStatus::Failed;
            status.error = "no such write under way";
            return true;
        }
        auto it = done_.find(id);
        status = std::move(it->second);
        done_.erase(it);
        return true;
    }

private:
    struct Job {
        long id;
        Work work;
    };

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
            if (queue_.empty()) return;  // ending, nothing queued
            Job job = std::move(queue_.front());
            queue_.pop_front();
            running_ = job.id;
            lock.unlock();
            FileStatus status = job.work();
            job.work = nullptr;  // what it owned goes outside the lock
            lock.lock();
            running_ = 0;
            done_[job.id] = std::move(status);
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Behind mutex_:
    std::deque<Job> queue_;
    std::map<long, FileStatus> done_;  // finished, not yet taken
    long running_ = 0;
    long jobs_ = 0;
    bool ending_ = false;
    // The loop's own:
    std::thread thread_;
};

SystemFiles::SystemFiles()
    : diskWrite_([this](const std::string& path, std::string_view content) {
          // Not virtual: the thread may still run while this object is
          // being taken apart.
          return SystemFiles::replace(path, content);
      }),
      disk_(std::make_unique<DiskThread>()) {}

SystemFiles::SystemFiles(ReplaceFunction diskWrite)
    : diskWrite_(std::move(diskWrite)), disk_(std::make_unique<DiskThread>()) {}

SystemFiles::~SystemFiles() = default;

void SystemFiles::prepareBackground() { disk_->start(); }

BackgroundReplace SystemFiles::replaceInBackground(const std::string& path,
                                                   std::string_view content) {
    BackgroundReplace work;
    if (!disk_->start()) {
        work.status = diskWrite_(path, content);
        return work;
    }
    work.id = disk_->give([this, path, bytes = std::string(content)] {
        return diskWrite_(path, bytes);
    });
    return work;
}

BackgroundReplace SystemFiles::inBackground(Job job) {
    BackgroundReplace work;
    if (!disk_->start()) {
        work.status = job(*this);
        return work;
    }
    work.id = disk_->give([this, job = std::move(job)] { return job(*this); });
    return work;
}

bool SystemFiles::finished(BackgroundReplace& work, Wait wait) {
    if (work.id < 0) return true;
    if (!disk_->take(work.id, wait, work.status)) return false;
    work.id = -1;
    return true;
}

}  // namespace platform
