// A bounded hand-over of items from one thread to another, with spares that flow back so the
// producer can refill memory the consumer is done with.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

// The producer pushes items and closes the channel when it is done (with the failure that
// ended it, if any); the consumer pops them in order. The consumer may cancel when it wants
// no more, with a failure of its own the producer then sees. Either side may wait; neither
// waits once the other has gone.
template <typename T> class BoundedChannel {
public:
    // `capacity` items wait at most; at most `spares` items wait to be reused.
    explicit BoundedChannel(std::size_t capacity, std::size_t spares = 0)
        : _capacity(capacity == 0 ? 1 : capacity), _max_spares(spares) {
        _spares.reserve(spares);
    }

    // Producer: waits while the channel is full. False once the consumer cancelled without a
    // failure; rethrows the consumer's failure when it cancelled with one.
    bool push(T item) {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _cancelled || _items.size() < _capacity; });
        if (_cancelled) {
            if (_cancel_failure)
                std::rethrow_exception(_cancel_failure);
            return false;
        }
        _items.push_back(std::move(item));
        lock.unlock();
        _changed.notify_all();
        return true;
    }

    // Producer: no more items. The consumer gets those still waiting, then `failure`.
    void close(std::exception_ptr failure = nullptr) {
        {
            const std::lock_guard lock(_mutex);
            _closed = true;
            _close_failure = std::move(failure);
        }
        _changed.notify_all();
    }

    // Consumer: the next item, waiting for one; nothing once the channel is closed and
    // drained or cancelled. Rethrows the producer's failure after the last item.
    std::optional<T> pop() {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _cancelled || _closed || !_items.empty(); });
        if (_items.empty()) {
            if (_closed && !_cancelled && _close_failure)
                std::rethrow_exception(_close_failure);
            return std::nullopt;
        }
        T item = std::move(_items.front());
        _items.pop_front();
        lock.unlock();
        _changed.notify_all();
        return item;
    }

    // Either side: no more items are wanted. Those waiting are dropped; a producer that pushes
    // afterwards gets `failure` rethrown (or false without one).
    void cancel(std::exception_ptr failure = nullptr) {
        std::deque<T> dropped;
        {
            const std::lock_guard lock(_mutex);
            _cancelled = true;
            if (!_cancel_failure)
                _cancel_failure = std::move(failure);
            dropped.swap(_items);
        }
        _changed.notify_all();
    }

    // Consumer: an item it is done with, kept for the producer to fill again (dropped when
    // enough are kept already).
    void give_back(T item) {
        const std::lock_guard lock(_mutex);
        if (_spares.size() < _max_spares)
            _spares.push_back(std::move(item));
    }

    // Producer: an item given back, if one waits.
    std::optional<T> take_spare() {
        const std::lock_guard lock(_mutex);
        if (_spares.empty())
            return std::nullopt;
        T item = std::move(_spares.back());
        _spares.pop_back();
        return item;
    }

private:
    const std::size_t _capacity;
    const std::size_t _max_spares;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<T> _items;
    std::vector<T> _spares;
    bool _closed = false;
    bool _cancelled = false;
    std::exception_ptr _close_failure;
    std::exception_ptr _cancel_failure;
};

}  // namespace kestrune
