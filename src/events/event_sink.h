// Where events are emitted and who hears of them. Subscribers are called in
// the order they subscribed, synchronously: an event costs one call per
// subscriber and nothing when nobody listens.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "events/events.h"

namespace events {

class EventSink {
public:
    using Subscriber = std::function<void(const Event&)>;

    // Returns a number that unsubscribe() takes.
    std::size_t subscribe(Subscriber subscriber) {
        subscribers_.push_back({nextId_, std::move(subscriber)});
        return nextId_++;
    }
    void unsubscribe(std::size_t id) {
        std::erase_if(subscribers_, [id](const Entry& e) { return e.id == id; });
    }
    void emit(const Event& event) const {
        for (const Entry& e : subscribers_) e.call(event);
    }
    bool empty() const { return subscribers_.empty(); }
    std::size_t subscriberCount() const { return subscribers_.size(); }

private:
    struct Entry {
        std::size_t id;
        Subscriber call;
    };
    std::vector<Entry> subscribers_;
    std::size_t nextId_ = 1;
};

}  // namespace events
