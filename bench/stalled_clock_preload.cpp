// Loaded into a benchmark (LD_PRELOAD) to stand for a busy machine: every
// 50th reading of a thread's processor-time clock comes 200 ms later than
// the one before it, as when the thread waits on caches and memory that
// other work shares. A benchmark run under it must still pass its
// self-check: only its timed figures may suffer.
#include <dlfcn.h>
#include <time.h>

#include <atomic>

namespace {

using ClockGetTime = int (*)(clockid_t, struct timespec *);

std::atomic<unsigned long> g_readings{0};
std::atomic<long long> g_stallNs{0};

constexpr unsigned long kEvery = 50;
constexpr long long kStallNs = 200000000;

}  // namespace

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec *time) {
    static const auto real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (real == nullptr) return -1;
    const int result = real(clock, time);
    if (result != 0 || clock != CLOCK_THREAD_CPUTIME_ID) return result;
    if (++g_readings % kEvery == 0) g_stallNs += kStallNs;
    const long long ns = static_cast<long long>(time->tv_nsec) + g_stallNs.load();
    time->tv_sec += static_cast<time_t>(ns / 1000000000LL);
    time->tv_nsec = static_cast<long>(ns % 1000000000LL);
    return result;
}
