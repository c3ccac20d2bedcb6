// Background replaces: the flushes to the disk take milliseconds (tens on a
// busy disk), too long for the loop, so one thread of the files layer does
// them. The loop hands it a copy of the bytes and later asks, without
// waiting, whether it is done. The thread touches nothing but its job slot,
// under the slot's mutex, and the files it writes.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"

namespace platform {

class SystemFiles::DiskThread {
public:
    explicit DiskThread(ReplaceFunction write) : write_(std::move(write)) {}

    // The job under way is finished before the thread ends.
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
            return false;  // no thread to be had: replaces are done at once
        }
        return true;
    }

    // The job's number, or -1 when one is under way (or not yet taken).
    long give(const std::string& path, std::string_view content) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot_ != Slot::Empty) return -1;
        path_ = path;
        content_.assign(content.data(), content.size());
        slot_ = Slot::Queued;
        job_ = ++jobs_;
        changed_.notify_all();
        return job_;
    }

    // True once job `id` is done; `status` then says how it went and the
    // slot is free for the next one.
    bool take(long id, bool wait, FileStatus& status) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (id != job_ || slot_ == Slot::Empty) {
            status.kind = FileStatus::Failed;
            status.error = "no such write under way";
            return true;
        }
        if (wait) changed_.wait(lock, [this] { return slot_ == Slot::Done; });
        if (slot_ != Slot::Done) return false;
        status = std::move(status_);
        slot_ = Slot::Empty;
        return true;
    }

private:
    enum class Slot { Empty, Queued, Done };

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return ending_ || slot_ == Slot::Queued; });
            if (slot_ == Slot::Queued) {
                std::string path = std::move(path_);
                std::string content = std::move(content_);
                lock.unlock();
                FileStatus done = write_(path, content);
                lock.lock();
                status_ = std::move(done);
                slot_ = Slot::Done;
                changed_.notify_all();
                continue;
            }
            return;  // ending, nothing queued
        }
    }

    ReplaceFunction write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Behind mutex_:
    Slot slot_ = Slot::Empty;
    bool ending_ = false;
    std::string path_, content_;
    FileStatus status_;
    long job_ = 0;
    // The loop's own:
    long jobs_ = 0;
    std::thread thread_;
};

SystemFiles::SystemFiles()
    : disk_(std::make_unique<DiskThread>([this](const std::string& path, std::string_view content) {
          // Not virtual: the thread may still run while this object is
          // being taken apart.
          return SystemFiles::replace(path, content);
      })) {}

SystemFiles::SystemFiles(ReplaceFunction diskWrite)
    : disk_(std::make_unique<DiskThread>(std::move(diskWrite))) {}

SystemFiles::~SystemFiles() = default;

void SystemFiles::prepareBackground() { disk_->start(); }

BackgroundReplace SystemFiles::replaceInBackground(const std::string& path,
                                                   std::string_view content) {
    BackgroundReplace work;
    if (disk_->start()) work.id = disk_->give(path, content);
    if (work.id < 0) work.status = replace(path, content);  // no thread free: at once
    return work;
}

bool SystemFiles::finished(BackgroundReplace& work, bool wait) {
    if (work.id < 0) return true;
    if (!disk_->take(work.id, wait, work.status)) return false;
    work.id = -1;
    return true;
}

}  // namespace platform
