// The minutia neighbour search on a finger sub-record (60 and 255 minutiae)
// and on palm sub-records (2,000 and 10,000 minutiae), next to a plain
// search over every pair in index order in the same run. Before timing, each
// case checks that the library's entries equal the plain search's, and
// reports a checksum of the slot words so a wrong fast build shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "KCore.h"
#include "KFRecord.h"

namespace {

struct Case {
    HKObject Record = nullptr;
    std::vector<KFMinutia> Minutiae;
};

KFSubRecord *Main(HKObject h) { return &reinterpret_cast<KFRecord *>(h)->SubRecords[KFR_SUB_RECORD]; }

// `count` minutiae spread like a finger (about 400 x 500 units) or a palm
// (about 4,000 x 5,000 units) impression.
Case MakeCase(int count, bool palm) {
    Case c;
    KFRecordCreateEx(palm ? KTrue : KFalse, 2000, 2000, 500, 500, 0, &c.Record);
    KFRecordSetRidgeCountsType(c.Record, kfrctEightNeighbors);
    std::mt19937 random(static_cast<unsigned>(count));
    const int width = palm ? 4000 : 400, height = palm ? 5000 : 500;
    for (int i = 0; i < count; ++i) {
        KFMinutia m{static_cast<KUInt16>(random() % width), static_cast<KUInt16>(random() % height), 1,
                    static_cast<KUInt8>(random()), 0, 255, 255};
        c.Minutiae.push_back(m);
    }
    KFSubRecord *s = Main(c.Record);
    KFSubRecordSetMinutiaCapacity(&s->Header, count);
    std::memcpy(s->Minutiae.Items, c.Minutiae.data(), c.Minutiae.size() * sizeof(KFMinutia));
    s->Minutiae.Count = s->MinutiaeNeighbors.Count = count;
    return c;
}

// Every pair in index order, nearest first; the plain kernel.
void PlainSearch(const std::vector<KFMinutia> &m, std::vector<KFNeighborEntry> &entries) {
    const KUInt16 *table = KFGetDistanceAngleTable();
    for (auto &e : entries) {
        e.Count = 8;
        for (auto &slot : e.Slots) slot = {-1, 255};
    }
    auto offer = [](KFNeighborSlot &slot, int candidate, int d) {
        unsigned held = slot.Word == -1 ? 65535u : static_cast<unsigned>(slot.Word) >> 16;
        if (static_cast<unsigned>(d) < held) slot.Word = static_cast<KInt32>(static_cast<unsigned>(d) << 16 | candidate);
    };
    const int n = static_cast<int>(m.size());
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            int dx = m[j].X - m[i].X, dy = m[j].Y - m[i].Y;
            if (std::abs(dx) > 254 || std::abs(dy) > 254) continue;
            int e = table[std::abs(dy) * 256 + std::abs(dx)], d = e >> 8, a0 = e & 255;
            if (d == 255) continue;
            int a = dx > 0 && dy >= 0 ? a0 : dx <= 0 && dy > 0 ? 128 - a0 : dx <= 0 && dy <= 0 ? 128 + a0 : 256 - a0;
            offer(entries[static_cast<size_t>(i)].Slots[((a - m[i].Angle) & 255) >> 5], j, d);
            offer(entries[static_cast<size_t>(j)].Slots[((a + 128 - m[j].Angle) & 255) >> 5], i, d);
        }
    for (auto &e : entries)
        for (auto &slot : e.Slots)
            if (slot.Word != -1) slot.Word &= 0xFFFF;
}

uint64_t Checksum(const KFNeighborEntry *entries, size_t count) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < count; ++i)
        for (const auto &slot : entries[i].Slots) hash = (hash ^ static_cast<uint32_t>(slot.Word)) * 1099511628211ull;
    return hash;
}

void BM_LibrarySearch(benchmark::State &state, int count, bool palm) {
    Case c = MakeCase(count, palm);
    KFSubRecord *s = Main(c.Record);
    std::vector<KFNeighborEntry> plain(c.Minutiae.size());
    PlainSearch(c.Minutiae, plain);
    KFSubRecordRefindNeighbors(s, KFalse);
    const auto *entries = K_LIST_ITEMS(s->MinutiaeNeighbors, KFNeighborEntry);
    if (Checksum(entries, plain.size()) != Checksum(plain.data(), plain.size())) {
        state.SkipWithError("the library's neighbours differ from the plain search");
        KObjectFree(c.Record);
        return;
    }
    for (auto _ : state) {
        KFSubRecordRefindNeighbors(s, KFalse);
        benchmark::DoNotOptimize(s->MinutiaeNeighbors.Items);
    }
    state.counters["checksum"] = static_cast<double>(Checksum(entries, plain.size()) % 1000000);
    state.SetItemsProcessed(state.iterations());  // searches
    KObjectFree(c.Record);
}

void BM_PlainSearch(benchmark::State &state, int count, bool palm) {
    Case c = MakeCase(count, palm);
    std::vector<KFNeighborEntry> plain(c.Minutiae.size());
    for (auto _ : state) {
        PlainSearch(c.Minutiae, plain);
        benchmark::DoNotOptimize(plain.data());
    }
    state.counters["checksum"] = static_cast<double>(Checksum(plain.data(), plain.size()) % 1000000);
    state.SetItemsProcessed(state.iterations());
    KObjectFree(c.Record);
}

BENCHMARK_CAPTURE(BM_LibrarySearch, finger_60, 60, false);
BENCHMARK_CAPTURE(BM_PlainSearch, finger_60, 60, false);
BENCHMARK_CAPTURE(BM_LibrarySearch, finger_255, 255, false);
BENCHMARK_CAPTURE(BM_PlainSearch, finger_255, 255, false);
BENCHMARK_CAPTURE(BM_LibrarySearch, palm_2000, 2000, true);
BENCHMARK_CAPTURE(BM_PlainSearch, palm_2000, 2000, true);
BENCHMARK_CAPTURE(BM_LibrarySearch, palm_10000, 10000, true);
BENCHMARK_CAPTURE(BM_PlainSearch, palm_10000, 10000, true);

}  // namespace

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    return 0;
}
