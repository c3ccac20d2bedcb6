// Where events are emitted and who hears of them. Subscribers are called in
// the order they subscribed, synchronously: an event costs one call per
// subscriber. The console is no subscriber: it hears each event first and
// again last (FirstAndLast), so the console lines it writes about an event
// come before or after what the subscribers make of it, as each line
// always has.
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

    // The one listener around the subscribers (events/console_lines.h).
    class FirstAndLast {
    public:
        virtual ~FirstAndLast() = default;
        virtual void first(const Event& event) = 0;
        virtual void last(const Event& event) = 0;
    };
    void attach(FirstAndLast& around) { around_ = &around; }
    void detach(const FirstAndLast& around) {
        if (around_ == &around) around_ = nullptr;
    }

    // Returns a number that unsubscribe() takes.
    std::size_t subscribe(Subscriber subscriber) {
        subscribers_.push_back({nextId_, std::move(subscriber)});
        return nextId_++;
    }
    void unsubscribe(std::size_t id) {
        std::erase_if(subscribers_, [id](const Entry& e) { return e.id == id; });
    }
    void emit(const Event& event) const {
        if (around_) around_->first(event);
        for (const Entry& e : subscribers_) e.call(event);
        if (around_) around_->last(event);
    }
    bool empty() const { return subscribers_.empty() && !around_; }
    std::size_t subscriberCount() const { return subscribers_.size(); }

private:
    struct Entry {
        std::size_t id;
        Subscriber call;
    };
    std::vector<Entry> subscribers_;
    std::size_t nextId_ = 1;
    FirstAndLast* around_ = nullptr;
};

}  // namespace events
