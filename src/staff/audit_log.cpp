#include "staff/audit_log.h"

#include <memory>

namespace staff {

void AuditLog::open(platform::Files& files, const std::string& path, std::uint64_t maxBytes) {
    path_ = path;
    maxBytes_ = maxBytes;
    bytes_ = 0;
    recent_.clear();
    std::string tail;
    // Read to its bound at most: a larger file is moved aside at the next
    // record anyway.
    files.read(path, [&](std::string_view piece) {
        bytes_ += piece.size();
        tail.append(piece);
        if (tail.size() > 2 * kAuditTailBytes) tail.erase(0, tail.size() - kAuditTailBytes);
        return bytes_ <= maxBytes_;
    });
    std::size_t start = 0;
    // The first piece may be a line cut in two: it is left out.
    if (bytes_ > tail.size()) start = tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1;
    while (start < tail.size()) {
        const std::size_t end = tail.find('\n', start);
        if (end == std::string::npos) break;
        keep(tail.substr(start, end - start + 1));
        start = end + 1;
    }
}

void AuditLog::keep(std::string line) {
    recent_.push_back(std::move(line));
    if (recent_.size() > kAuditKeptLines) recent_.pop_front();
}

void AuditLog::append(platform::Files& files, std::string line) {
    if (path_.empty()) return;
    const bool rotate = bytes_ != 0 && bytes_ + line.size() > maxBytes_;
    bytes_ = rotate ? line.size() : bytes_ + line.size();
    keep(line);
    auto text = std::make_shared<std::string>(std::move(line));
    writes_.push_back(files.inBackground([path = path_, text, rotate](platform::Files& f) {
        if (rotate) {
            platform::FileStatus moved = f.rename(path, path + ".1");
            if (!moved.ok() && !moved.missing()) return moved;
        }
        std::size_t written = 0;
        return f.append(path, *text, written);
    }));
}

std::string AuditLog::poll(platform::Files& files, platform::Wait wait) {
    std::string said;
    while (!writes_.empty() && files.finished(writes_.front(), wait)) {
        const platform::FileStatus status = writes_.front().status;
        writes_.pop_front();
        if (!status.ok() && !failing_) said = status.error.empty() ? "failed" : status.error;
        failing_ = !status.ok();
    }
    return said;
}

std::vector<std::string> AuditLog::latest(std::string_view who, std::size_t count) const {
    std::vector<std::string> out;
    const std::string wanted = "\"who\":\"" + std::string(who) + "\"";
    for (auto it = recent_.rbegin(); it != recent_.rend() && out.size() < count; ++it)
        if (who.empty() || it->find(wanted) != std::string::npos) out.push_back(*it);
    return {out.rbegin(), out.rend()};
}

}  // namespace staff
