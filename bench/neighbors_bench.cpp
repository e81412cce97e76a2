// The minutia neighbour search, and the record operations that run it on a
// crowded palm record.
//
// Search (KFSubRecordRefindNeighbors with eight sectors), searches per second:
// synthetic finger sub-records (60 and 255 minutiae over 400 x 500 units),
// synthetic palm sub-records (2,000 and 10,000 minutiae over 4,000 x 5,000),
// the finger records our extractor gives for prints of the NIST ten-print
// card (all of them per iteration), the palm records our palm extractor gives
// for the card's four-finger slaps, and the crowded palm sub-record: 65,535
// minutiae inside a 250 x 250 square. Each case but the crowded one is also
// searched by a plain kernel over every pair in index order in the same run.
//
// Crowded record: the stored version-3 palm record of those 65,535 minutiae
// with stored eight-neighbour ridge counts: creating a record from it, an
// identification start with it as the probe, and an IdentifyNext with it as
// the gallery record (probe: a palm record of 120 minutiae), milliseconds
// each.
//
// Self-checking: before timing, every case's entries must equal the plain
// search's (for the crowded case, every 97th minutia checked against a plain
// scan of all others), the created crowded record's neighbours likewise, and
// the identification calls must succeed with the same score every time;
// "checksum" counters hash the slot words so a wrong fast build shows.
//
// K_NEIGHBORS_BENCH_ALL=1 extracts all ten rolled prints, both plain thumbs
// and both slaps (by default: the two rolled thumbs, one plain thumb and one
// slap).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KCore.h"
#include "KFExtractor.h"
#include "KFMatcher.h"
#include "KFRecord.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KParameter.h"
#include "synthetic_fingers.hpp"

namespace {

using Layout = std::vector<KFMinutia>;

KFSubRecord *Main(HKObject h) { return &reinterpret_cast<KFRecord *>(h)->SubRecords[KFR_SUB_RECORD]; }

// A record of the given kind holding `minutiae` in its main sub-record, with
// eight-neighbour ridge counts and its entries not yet searched.
HKObject MakeRecord(const Layout &minutiae, bool palm) {
    HKObject h = nullptr;
    KFRecordCreateEx(palm ? KTrue : KFalse, 2000, 2000, 500, 500, 0, &h);
    KFRecordSetRidgeCountsType(h, kfrctEightNeighbors);
    KFSubRecord *s = Main(h);
    const KInt32 count = static_cast<KInt32>(minutiae.size());
    KFSubRecordSetMinutiaCapacity(&s->Header, count);
    std::memcpy(s->Minutiae.Items, minutiae.data(), minutiae.size() * sizeof(KFMinutia));
    s->Minutiae.Count = s->MinutiaeNeighbors.Count = count;
    return h;
}

// `count` minutiae spread like a finger (about 400 x 500 units) or a palm
// (about 4,000 x 5,000 units) impression.
Layout Spread(int count, bool palm) {
    std::mt19937 random(static_cast<unsigned>(count));
    const int width = palm ? 4000 : 400, height = palm ? 5000 : 500;
    Layout minutiae;
    for (int i = 0; i < count; ++i)
        minutiae.push_back(KFMinutia{static_cast<KUInt16>(random() % width), static_cast<KUInt16>(random() % height), 1,
                                     static_cast<KUInt8>(random()), 0, 255, 255});
    return minutiae;
}

// The slots minutia i's plain scan of every other minutia gives: the
// nearest in each sector, the lower index on a tie (neighbour indexes only).
void PlainEntry(const Layout &m, size_t i, KInt32 *slots) {
    std::vector<int> distances(8, -1);
    for (int s = 0; s < 8; ++s) slots[s] = -1;
    for (size_t j = 0; j < m.size(); ++j) {
        int sector = 0, d = 0;
        if (j == i || !ktest::SectorOf(m, i, j, 8, &sector, &d)) continue;
        int &held = distances[static_cast<size_t>(sector)];
        if (held < 0 || d < held) held = d, slots[sector] = static_cast<KInt32>(j);
    }
}

// Every pair in index order, nearest first; the plain kernel.
void PlainSearch(const Layout &m, std::vector<KFNeighborEntry> &entries) {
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

// Whether the entries hold what the plain scans give: for every minutia, or
// for every `step`th one.
bool MatchesPlainScan(const Layout &m, const KFNeighborEntry *entries, size_t step) {
    for (size_t i = 0; i < m.size(); i += step) {
        KInt32 slots[8];
        PlainEntry(m, i, slots);
        for (int s = 0; s < 8; ++s)
            if (slots[s] != entries[i].Slots[s].Word) return false;
    }
    return true;
}

// ---- layouts -------------------------------------------------------------

const Layout &Crowded() {
    static const Layout layout = ktest::CrowdedMinutiae(7);
    return layout;
}

const char *const kRolled[] = {"rec01_typebin_fgp1_804x752", "rec02_typebin_fgp2_804x752", "rec03_typebin_fgp3_804x752",
                               "rec04_typebin_fgp4_776x752", "rec05_typebin_fgp5_796x752", "rec06_typebin_fgp6_804x748",
                               "rec07_typebin_fgp7_804x748", "rec08_typebin_fgp8_804x748", "rec09_typebin_fgp9_776x748",
                               "rec10_typebin_fgp10_796x748"};
const char *const kPlain[] = {"rec13_typebin_fgp11_392x1000", "rec12_typebin_fgp12_412x1000"};
const char *const kSlaps[] = {"rec14_typebin_fgp13_1572x1000", "rec11_typebin_fgp14_1608x1000"};

std::string CardPath(const char *name) {
    return std::string(K_SHARED_DATA_DIR) + "/nist-an2-extracted/type-4-tpcard_" + name + ".wsq";
}

// The minutiae of the main sub-record our extractor finds in a print.
Layout Extracted(const std::string &path, bool palm) {
    Layout minutiae;
    HKObject loaded = nullptr, gray = nullptr, e = nullptr, record = nullptr;
    KExtractionStatus status = 0;
    if (KImageCreateFromFileA(path.c_str(), nullptr, &loaded) == 0 &&
        KImageCreateFromImageWithResolution(0x301001, 0, 500.0f, 500.0f, loaded, &gray) == 0 &&
        KFExtractorCreateEx(palm ? KTrue : KFalse, &e) == 0 &&
        KFExtractorExtract(e, gray, palm ? 20 : 0, palm ? 10 : 0, &status, &record) == 0 && record) {
        const KFSubRecord *s = Main(record);
        const auto *items = K_LIST_ITEMS(s->Minutiae, KFMinutia);
        minutiae.assign(items, items + s->Minutiae.Count);
    }
    KObjectFree(record);
    KObjectFree(e);
    KObjectFree(gray);
    KObjectFree(loaded);
    return minutiae;
}

struct RealLayouts {
    std::vector<Layout> Fingers, Palms;
};

const RealLayouts &Real() {
    static const RealLayouts real = [] {
        RealLayouts r;
        const bool all = std::getenv("K_NEIGHBORS_BENCH_ALL") != nullptr;
        for (int i = 0; i < 10; ++i)
            if (all || i == 0 || i == 5) r.Fingers.push_back(Extracted(CardPath(kRolled[i]), false));
        for (int i = 0; i < (all ? 2 : 1); ++i) r.Fingers.push_back(Extracted(CardPath(kPlain[i]), false));
        for (int i = 0; i < (all ? 2 : 1); ++i) r.Palms.push_back(Extracted(CardPath(kSlaps[i]), true));
        return r;
    }();
    return real;
}

// ---- the search ----------------------------------------------------------

struct SearchCase {
    std::vector<Layout> Layouts;
    bool Palm = false;
    size_t CheckStep = 1;  // 0: checked against the plain kernel
};

SearchCase CaseOf(const std::string &name) {
    if (name == "finger_60") return {{Spread(60, false)}, false, 0};
    if (name == "finger_255") return {{Spread(255, false)}, false, 0};
    if (name == "palm_2000") return {{Spread(2000, true)}, true, 0};
    if (name == "palm_10000") return {{Spread(10000, true)}, true, 0};
    if (name == "real_fingers") return {Real().Fingers, false, 0};
    if (name == "real_palms") return {Real().Palms, true, 0};
    return {{Crowded()}, true, 97};
}

void BM_LibrarySearch(benchmark::State &state, const char *name) {
    const SearchCase c = CaseOf(name);
    std::vector<HKObject> records;
    uint64_t checksum = 0;
    bool same = true;
    size_t minutiae = 0;
    for (const Layout &layout : c.Layouts) {
        if (layout.empty()) same = false;
        HKObject h = MakeRecord(layout, c.Palm);
        records.push_back(h);
        KFSubRecordRefindNeighbors(Main(h), KFalse);
        const auto *entries = K_LIST_ITEMS(Main(h)->MinutiaeNeighbors, KFNeighborEntry);
        if (c.CheckStep == 0) {
            std::vector<KFNeighborEntry> plain(layout.size());
            PlainSearch(layout, plain);
            same = same && Checksum(entries, layout.size()) == Checksum(plain.data(), plain.size());
        } else {
            same = same && MatchesPlainScan(layout, entries, c.CheckStep);
        }
        checksum ^= Checksum(entries, layout.size());
        minutiae += layout.size();
    }
    if (!same) state.SkipWithError("the library's neighbours differ from the plain search");
    for (auto _ : state) {
        if (!same) break;
        for (HKObject h : records) {
            KFSubRecordRefindNeighbors(Main(h), KFalse);
            benchmark::DoNotOptimize(Main(h)->MinutiaeNeighbors.Items);
        }
    }
    state.counters["checksum"] = static_cast<double>(checksum % 1000000);
    state.counters["minutiae"] = static_cast<double>(minutiae);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));  // searches
    for (HKObject h : records) KObjectFree(h);
}

void BM_PlainSearch(benchmark::State &state, const char *name) {
    const SearchCase c = CaseOf(name);
    std::vector<std::vector<KFNeighborEntry>> plain;
    for (const Layout &layout : c.Layouts) plain.emplace_back(layout.size());
    for (auto _ : state)
        for (size_t k = 0; k < c.Layouts.size(); ++k) {
            PlainSearch(c.Layouts[k], plain[k]);
            benchmark::DoNotOptimize(plain[k].data());
        }
    uint64_t checksum = 0;
    for (const auto &entries : plain) checksum ^= Checksum(entries.data(), entries.size());
    state.counters["checksum"] = static_cast<double>(checksum % 1000000);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.Layouts.size()));
}

// ---- the crowded record --------------------------------------------------

const ktest::FingerBytes &CrowdedRecord() {
    static const ktest::FingerBytes bytes = [] {
        ktest::FingerRecordOptions options;
        options.Palm = true;
        options.Size = 2000;
        options.RidgeCountsType = kfrctEightNeighbors;
        options.RidgeCount = 3;
        return ktest::StoredFingerRecord(Crowded(), options);
    }();
    return bytes;
}

void BM_CrowdedCreate(benchmark::State &state) {
    const ktest::FingerBytes &bytes = CrowdedRecord();
    HKObject h = nullptr;
    if (KFRecordCreateFromMemory(bytes.data(), bytes.size(), 0, nullptr, &h) != 0 ||
        !MatchesPlainScan(Crowded(), K_LIST_ITEMS(Main(h)->MinutiaeNeighbors, KFNeighborEntry), 97)) {
        state.SkipWithError("the crowded record reads wrongly");
        KObjectFree(h);
        return;
    }
    state.counters["checksum"] =
        static_cast<double>(Checksum(K_LIST_ITEMS(Main(h)->MinutiaeNeighbors, KFNeighborEntry), Crowded().size()) % 1000000);
    KObjectFree(h);
    for (auto _ : state) {
        KFRecordCreateFromMemory(bytes.data(), bytes.size(), 0, nullptr, &h);
        KObjectFree(h);
    }
}

HKObject PalmMatcher() {
    HKObject h = nullptr;
    KFMatcherCreateEx(KTrue, &h);
    return h;
}

void BM_CrowdedIdentifyStart(benchmark::State &state) {
    const ktest::FingerBytes &bytes = CrowdedRecord();
    HKObject matcher = PalmMatcher();
    bool failed = false;
    for (auto _ : state) {
        failed = failed || KFMatcherIdentifyStart(matcher, bytes.data(), bytes.size(), nullptr) != 0 ||
                 KFMatcherIdentifyEnd(matcher) != 0;
    }
    if (failed) state.SkipWithError("the identification start failed");
    KObjectFree(matcher);
}

void BM_CrowdedIdentifyNext(benchmark::State &state) {
    const ktest::FingerBytes &bytes = CrowdedRecord();
    ktest::FingerRecordOptions options;
    options.Palm = true;
    options.Size = 2000;
    options.RidgeCountsType = kfrctEightNeighborsWithIndexes;
    const ktest::FingerBytes probe = ktest::StoredFingerRecord(ktest::RandomMinutiae(11, 120, 1400, 100), options);
    HKObject matcher = PalmMatcher();
    KInt32 first = -1;
    bool failed = KFMatcherIdentifyStart(matcher, probe.data(), probe.size(), nullptr) != 0 ||
                  KFMatcherIdentifyNext(matcher, bytes.data(), bytes.size(), nullptr, &first) != 0;
    for (auto _ : state) {
        if (failed) break;
        KInt32 score = -1;
        failed = KFMatcherIdentifyNext(matcher, bytes.data(), bytes.size(), nullptr, &score) != 0 || score != first;
    }
    if (failed) state.SkipWithError("the comparison failed or its score changed");
    state.counters["score"] = first;
    KFMatcherIdentifyEnd(matcher);
    KObjectFree(matcher);
}

#define SEARCH_CASE(name)                                \
    BENCHMARK_CAPTURE(BM_LibrarySearch, name, #name);    \
    BENCHMARK_CAPTURE(BM_PlainSearch, name, #name)
SEARCH_CASE(finger_60);
SEARCH_CASE(finger_255);
SEARCH_CASE(palm_2000);
SEARCH_CASE(palm_10000);
SEARCH_CASE(real_fingers);
SEARCH_CASE(real_palms);
BENCHMARK_CAPTURE(BM_LibrarySearch, crowded_65535, "crowded_65535")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrowdedCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrowdedIdentifyStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrowdedIdentifyNext)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    return 0;
}
