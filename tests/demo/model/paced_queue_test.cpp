// The hand-over from the enrollment worker to the GUI thread: items in the
// order given, a worker held back while a few results are untaken, progress
// notes that never wait, and a stop that ends every wait without losing an
// item.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "PacedQueue.h"

using Vantor::Samples::PacedQueue;

namespace {

// Long enough for a worker that is not held back to run through its items.
constexpr std::chrono::milliseconds kSettle(200);

// Waits until the worker has pushed `count` items (or a generous time passed).
void WaitForPushed(const std::atomic<int> &pushed, int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pushed.load() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
}

struct Taken {
    int value;
    bool paced;
    bool operator==(const Taken &other) const { return value == other.value && paced == other.paced; }
};

std::vector<Taken> TakeAll(PacedQueue<int> &queue, bool takePaced = true) {
    std::vector<Taken> taken;
    int value = 0;
    bool paced = false;
    while (queue.Pop(&value, &paced, takePaced)) {
        taken.push_back({value, paced});
    }
    return taken;
}

}  // namespace

// The worker's pattern: a note, then a result, per file. With room for two
// untaken results it stops after the second file's result, until one is taken.
TEST(PacedQueue, TheWorkerWaitsWhileTheLimitOfResultsIsUntakenAndGoesOnWhenOneIsTaken) {
    PacedQueue<int> queue(2);
    std::atomic<int> pushed{0};
    std::thread worker([&] {
        for (int file = 1; file <= 4; ++file) {
            queue.Push(file * 10, false);
            ++pushed;
            queue.Push(file * 10 + 1, true);
            ++pushed;
        }
    });
    WaitForPushed(pushed, 5);  // two files and the third file's note
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(pushed.load(), 5) << "the third result went in with two untaken";

    // Notes only: the first result stays first.
    EXPECT_EQ(TakeAll(queue, false), (std::vector<Taken>{{10, false}}));
    EXPECT_EQ(pushed.load(), 5);

    int value = 0;
    bool paced = false;
    ASSERT_TRUE(queue.Pop(&value, &paced));
    EXPECT_EQ(value, 11);
    EXPECT_TRUE(paced);
    WaitForPushed(pushed, 7);  // the third result and the fourth file's note
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(pushed.load(), 7);

    // Taking the next result lets the last one in; the order never changes.
    EXPECT_EQ(TakeAll(queue, false), (std::vector<Taken>{{20, false}}));
    ASSERT_TRUE(queue.Pop(&value, &paced));
    EXPECT_EQ(value, 21);
    worker.join();
    EXPECT_EQ(TakeAll(queue), (std::vector<Taken>{{30, false}, {31, true}, {40, false}, {41, true}}));
    EXPECT_EQ(queue.Size(), 0u);
}

// Closing: Stop lets a waiting worker put its result in, and nothing it
// hands over afterwards waits or is lost.
TEST(PacedQueue, StopEndsTheWaitAndKeepsEveryItem) {
    PacedQueue<int> queue(1);
    std::atomic<int> pushed{0};
    queue.Push(1, true);
    std::thread worker([&] {
        queue.Push(2, true);  // waits: one result is untaken
        ++pushed;
        queue.Push(3, true);
        queue.Push(4, false);
        ++pushed;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(pushed.load(), 0);
    EXPECT_FALSE(queue.Stopped());
    queue.Stop();
    worker.join();
    EXPECT_TRUE(queue.Stopped());
    EXPECT_EQ(pushed.load(), 2);
    EXPECT_EQ(queue.Size(), 4u);
    EXPECT_EQ(TakeAll(queue), (std::vector<Taken>{{1, true}, {2, true}, {3, true}, {4, false}}));
}
