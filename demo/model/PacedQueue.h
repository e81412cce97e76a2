// Hands items from one worker thread to the GUI thread, in the order given,
// without letting the worker run ahead of the GUI.
//
// A paced item (an extraction result, whose storing is the GUI's slow part)
// waits in Push while `limit` paced items are still untaken, so results
// arrive at the pace the GUI takes them and never pile up behind the user's
// own input. Other items (progress lines, the last word) never wait.
//
// Stop() ends every wait: from then on Push appends at once, so what the
// worker hands over is never lost, and the owner, once the worker is gone,
// takes what is left. Nothing is dropped by the queue itself.
//
//   worker:  queue.Push(progress, false); ...; queue.Push(result, true);
//   GUI:     Item item; bool paced; while (queue.Pop(&item, &paced)) { show it; if (paced) break; }
//   close:   queue.Stop(); join the worker; drain with Pop.
#ifndef DEMO_PACED_QUEUE_H
#define DEMO_PACED_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace Vantor::Samples {

template <class Item>
class PacedQueue {
public:
    // limit: how many paced items may wait untaken (at least 1).
    explicit PacedQueue(size_t limit) : m_limit(limit > 0 ? limit : 1) {}
    PacedQueue(const PacedQueue &) = delete;
    PacedQueue &operator=(const PacedQueue &) = delete;

    // Appends the item. A paced item first waits while `limit` paced items
    // are untaken, unless the queue has been stopped.
    void Push(Item item, bool paced) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (paced) {
            m_room.wait(lock, [this] { return m_stopped || m_paced < m_limit; });
            ++m_paced;
        }
        m_items.push_back(Entry{std::move(item), paced});
    }

    // Takes the oldest item; false when there is none, or when it is paced
    // and takePaced is false (it then stays first). *paced tells whether it
    // was pushed as paced; taking one lets a waiting Push go on.
    bool Pop(Item *item, bool *paced, bool takePaced = true) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.empty() || (m_items.front().paced && !takePaced)) {
            return false;
        }
        Entry &entry = m_items.front();
        *item = std::move(entry.item);
        *paced = entry.paced;
        m_items.pop_front();
        if (*paced) {
            --m_paced;
            m_room.notify_one();
        }
        return true;
    }

    // Ends every wait, now and later.
    void Stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_room.notify_all();
    }

    bool Stopped() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }

    // Items untaken, paced or not.
    size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

private:
    struct Entry {
        Item item;
        bool paced;
    };

    const size_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<Entry> m_items;
    size_t m_paced = 0;
    bool m_stopped = false;
};

}  // namespace Vantor::Samples

#endif
