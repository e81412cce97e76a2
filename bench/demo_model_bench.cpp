// The demo's template database and identification loop on a database file of
// stored iris records (one genuine capture of the probe's eye in every 100,
// the rest impostors), each measured against a plain baseline in the same
// run:
//   - loading: IrisDatabase::Load (wxSQLite3, every page's cells checked as
//     it is read, every row's template checked and copied into the in-memory
//     records) against a plain read of the same rows with SQLite's C
//     interface into std::vector copies;
//     goal: at least 0.6 of the plain read's rate;
//   - memory: the heap the loaded records take per record against what a
//     row stores (template bytes and the id's text); goal: within 5 %;
//   - identification: the demo's loop (the matcher behind its small
//     interface, the stop-watch paused around every listed row, the
//     database's mutex held) against the same matcher's own flat start /
//     next / end calls over the same in-memory records; goal: within 10 %
//     of the matcher; and the speed line the demo logs ("current matching
//     speed - %.2f irises/second", the Core stopwatch's ticks of the loop)
//     against the matcher's own rate on the wall clock in the same run
//     (goal: within 10 %);
//   - refreshing (reported, no goal): IrisDatabase::Refresh as identification
//     runs it before each probe, when no other connection wrote to the file
//     (one look at the file's change counter) and after another connection
//     added one row (the rows known are counted again and the new row read);
//     beside it, one identification of the same records;
//   - adding: as many records again, one by one through IrisDatabase::Add
//     (a transaction each, as enrollment does), onto the loaded database,
//     on a copy of the file in /dev/shm where there is one (so that a
//     commit costs SQLite's work, not a disk's flush); goal: every tenth's
//     mean cost per add at most twice the first adds' (median of the first
//     1,000), which a list that moves all its records on each add misses.
//
// The two sides of each comparison run in alternation and are timed in the
// thread's processor time (the figures are per processor-second), so that a
// busy machine does not favour either side.
//
// The default run uses 2,000 records so that the smoke test stays short;
// K_DEMO_MODEL_BENCH_RECORDS=10000 or 100000 gives the full-size runs. The database
// file is made once in a temporary directory and removed at the end.
//
// Self-checking: the loaded records must equal the plain read's (count, ids,
// byte sums); the loop's scores must equal the matcher's own, and every
// genuine capture must be found; the adds must leave every record in the
// list; the heap per loaded record must stay within its goal (it does not
// depend on the machine's load). A miss fails the run (exit status 1).
// Every goal on a time or a ratio of times (the rates, the adds' costs) is
// printed with its verdict and counted in the last line, never enforced:
// it depends on the machine's load, and a busy machine would fail the run
// by chance.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DemoMatcher.h"
#include "IdentificationLoop.h"
#include "IrisDatabase.h"
#include "KCore.h"
#include "demo_model_plain_sqlite.hpp"
#include "synthetic_iris_codes.hpp"

using namespace Vantor::Samples;

namespace {

constexpr size_t kGenuineEvery = 100;

size_t RecordCount() {
    const char *text = std::getenv("K_DEMO_MODEL_BENCH_RECORDS");
    long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? static_cast<size_t>(value) : 2000;
}

struct Fixture {
    std::string directory;
    std::string path;
    size_t count = 0;
    size_t genuine = 0;
    std::vector<uint8_t> probe;
    bool ok = false;
};

// The database file, written once through SQLite in one transaction (the
// demo's Add commits each template on its own, which would only measure the
// disk here).
Fixture &TheFixture() {
    static Fixture f = [] {
        Fixture f;
        char pattern[] = "/tmp/demo-model-bench-XXXXXX";
        if (!mkdtemp(pattern)) return f;
        f.directory = pattern;
        f.path = f.directory + "/Irises.db";
        f.count = RecordCount();
        { IrisDatabase create(f.directory, "Irises.db"); }  // the demo's schema
        ktest::IrisCodes eye = ktest::RandomIrisCodes(2024);
        f.probe = ktest::StoredIrisRecord(eye);
        ktest::CodeRandom random(7);
        f.ok = PlainFill(f.path, f.count, [&](size_t i, std::string *pId, std::vector<uint8_t> *pBytes) {
            ktest::IrisCodes codes;
            if (i % kGenuineEvery == kGenuineEvery / 2) {
                int turn = static_cast<int>(random.Next() % 9) - 4;
                codes = ktest::GenuineCapture(eye, turn, 0.15 + 0.15 * random.Uniform(), i, i % 4 == 0);
                ++f.genuine;
            } else {
                codes = ktest::RandomIrisCodes(100000 + i);
            }
            *pBytes = ktest::StoredIrisRecord(codes);
            *pId = "/data/eyes/subject-" + std::to_string(i) + ".png";
        });
        return f;
    }();
    return f;
}

struct Rates {
    std::vector<double> values;
    double Median() const {
        if (values.empty()) return 0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

// Each benchmark alternates a pass of the baseline and a pass of the demo's
// code, timed in processor time, so that both see the same machine state;
// the ratio is taken per pair.
struct Pairs {
    Rates baseline, demo, ratio;
};

Pairs g_load, g_identify;
// The demo's speed line of each pass, and the matcher's own rate of each
// pass on the wall clock (the stop-watch behind the speed line is one).
Rates g_speedLine, g_matcherWall, g_speedLineRatio;
bool g_failed = false;

struct Checksum {
    size_t rows = 0;
    int64_t ids = 0;
    uint64_t bytes = 0;
    bool operator==(const Checksum &o) const { return rows == o.rows && ids == o.ids && bytes == o.bytes; }
};

// The calling thread's processor time in seconds: the machine may be shared
// with other work, which would stretch wall-clock times of both sides
// unevenly.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Pass>
bool Timed(Pass &&pass, double *pSeconds) {
    double start = ThreadSeconds();
    bool ok = pass();
    *pSeconds = ThreadSeconds() - start;
    return ok;
}

template <typename Baseline, typename Demo>
void MeasurePairs(benchmark::State &state, Pairs &pairs, size_t itemsPerPass, Baseline &&baseline, Demo &&demo) {
    if (!TheFixture().ok) {
        g_failed = true;
        state.SkipWithError("the database file could not be made");
        return;
    }
    size_t items = 0;
    for (auto _ : state) {
        double base = 0, ours = 0;
        if (!Timed(baseline, &base) || !Timed(demo, &ours)) {
            g_failed = true;
            state.SkipWithError("self-check failed");
            return;
        }
        items += 2 * itemsPerPass;
        if (base > 0 && ours > 0) {
            pairs.baseline.values.push_back(static_cast<double>(itemsPerPass) / base);
            pairs.demo.values.push_back(static_cast<double>(itemsPerPass) / ours);
            pairs.ratio.values.push_back(base / ours);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(items));
    state.counters["baseline_per_s"] = pairs.baseline.Median();
    state.counters["demo_per_s"] = pairs.demo.Median();
    state.counters["demo_over_baseline"] = pairs.ratio.Median();
}

Checksum SampleSum(int id, const uint8_t *bytes, size_t size) {
    Checksum c;
    c.rows = 1;
    c.ids = id;
    for (size_t i = 0; i < size; i += 97) c.bytes += bytes[i];
    return c;
}

void Add(Checksum &total, const Checksum &one) {
    total.rows += one.rows;
    total.ids += one.ids;
    total.bytes += one.bytes;
}

// ---- loading: IrisDatabase::Load against a plain read ---------------------------

void BM_Load(benchmark::State &state) {
    Fixture &f = TheFixture();
    std::unique_ptr<IrisDatabase> db;
    if (f.ok) db = std::make_unique<IrisDatabase>(f.directory, "Irises.db");
    PlainReader reader(f.path);
    std::vector<PlainRow> rows;
    Checksum plain, loaded;
    MeasurePairs(
        state, g_load, f.count,
        [&] {
            if (!reader.Read(&rows)) return false;
            plain = Checksum();
            for (const PlainRow &r : rows) Add(plain, SampleSum(r.id, r.bytes.data(), r.bytes.size()));
            return plain.rows == f.count;
        },
        [&] {
            db->Load();
            loaded = Checksum();
            for (const IrisDatabaseRecord &r : db->GetRecords())
                Add(loaded, SampleSum(r.Id, static_cast<const uint8_t *>(r.Template.GetData()),
                                      r.Template.GetDataLen()));
            return loaded == plain;
        });
}

// ---- memory: the heap the loaded records take ---------------------------------

// The heap in use by the whole process: every arena's chunks (their headers
// included) and the blocks mapped on their own.
double HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
}

constexpr double kHeapGoal = 1.05;  // heap per record over stored bytes per record, at most
constexpr double kLoadGoal = 0.60;  // load rate over the plain read's, at least

// The timed goals missed in this run (reported, not enforced).
int g_timedGoalsMissed = 0;

const char *Verdict(bool met) { return met ? "met" : "MISSED"; }

const char *TimedVerdict(bool met) {
    if (!met) ++g_timedGoalsMissed;
    return Verdict(met);
}

struct HeapFigures {
    double perRecord = 0;        // heap of the loaded records
    double storedPerRecord = 0;  // what the rows hold: template bytes and the template id's text
    double templatePerRecord = 0;
    bool measured = false;
};
HeapFigures g_heap;

// A fresh database object loads the file once; the heap it gained, less what
// SQLite itself keeps allocated afterwards (its page cache), is the records'.
void MeasureLoadedHeap() {
    Fixture &f = TheFixture();
    if (!f.ok) return;
    IrisDatabase db(f.directory, "Irises.db");
    const double heapBefore = HeapInUse();
    const double sqliteBefore = static_cast<double>(PlainSqliteMemoryUsed());
    db.Load();
    const double records =
        HeapInUse() - heapBefore - (static_cast<double>(PlainSqliteMemoryUsed()) - sqliteBefore);
    // What the rows hold, as SQLite hands it out.
    std::vector<PlainRow> rows;
    if (!PlainReader(f.path).Read(&rows) || rows.size() != f.count || db.GetRecords().size() != f.count ||
        f.count == 0) {
        g_failed = true;
        return;
    }
    double stored = 0, templates = 0;
    for (const PlainRow &r : rows) {
        templates += static_cast<double>(r.bytes.size());
        stored += static_cast<double>(r.bytes.size() + r.templateId.size());
    }
    const double count = static_cast<double>(f.count);
    g_heap.perRecord = records / count;
    g_heap.storedPerRecord = stored / count;
    g_heap.templatePerRecord = templates / count;
    g_heap.measured = true;
    if (g_heap.perRecord > kHeapGoal * g_heap.storedPerRecord) g_failed = true;
}

// ---- adding: one record at a time onto a loaded database --------------------------

constexpr double kAddGoal = 2.0;         // cost per add over the first adds', at most
constexpr size_t kFirstAdds = 1000;      // the first adds, whose median is the reference
constexpr size_t kAddBlocks = 10;        // the adds are reported in this many blocks

struct AddFigures {
    size_t added = 0;
    double firstMedian = 0;            // processor seconds, median of the first adds
    std::vector<double> blockMeans;    // processor seconds per add, mean of each block
    double spareBytesPerRecord = 0;    // the list's unused room after the adds
    double storedPerRecord = 0;
    std::string where;
    bool measured = false;
};
AddFigures g_adds;

// A copy of the fixture's file on a memory file system when there is one,
// so that a commit costs what SQLite does and not a disk's flush.
std::string CopyForAdds(const Fixture &f, std::string *pDirectory) {
    char pattern[] = "/dev/shm/demo-model-bench-XXXXXX";
    char fallback[] = "/tmp/demo-model-bench-add-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) made = mkdtemp(fallback);
    if (!made) return std::string();
    *pDirectory = made;
    const std::string path = *pDirectory + "/Irises.db";
    FILE *in = std::fopen(f.path.c_str(), "rb");
    FILE *out = std::fopen(path.c_str(), "wb");
    bool ok = in && out;
    char chunk[1 << 16];
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) ok = std::fwrite(chunk, 1, n, out) == n;
    if (in) std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok ? path : std::string();
}

// Loads the fixture's records, then adds as many again one by one through
// IrisDatabase::Add (each in its own transaction, as enrollment does),
// timing each add in processor time. The list must grow at a constant cost
// per add: every block's mean per add within kAddGoal of the first adds'
// median.
void MeasureAdds() {
    Fixture &f = TheFixture();
    if (!f.ok) return;
    std::string directory;
    const std::string path = CopyForAdds(f, &directory);
    if (path.empty()) {
        g_failed = true;
        return;
    }
    g_adds.where = directory;
    {
        IrisDatabase db(directory, "Irises.db");
        db.Load();
        const size_t adds = f.count;
        std::vector<double> costs;
        costs.reserve(adds);
        double stored = 0;
        for (size_t i = 0; i < adds; ++i) {
            const std::vector<uint8_t> bytes = ktest::StoredIrisRecord(ktest::RandomIrisCodes(900000 + i));
            const wxString id = wxString::Format("/data/eyes/added-%zu.png", i);
            const double start = ThreadSeconds();
            db.Add(id, bytes.data(), static_cast<KInt32>(bytes.size()), nullptr);
            costs.push_back(ThreadSeconds() - start);
            stored += static_cast<double>(bytes.size() + id.utf8_str().length());
        }
        const IrisDatabaseRecordArray &records = db.GetRecords();
        if (records.size() != f.count + adds) g_failed = true;
        g_adds.added = adds;
        std::vector<double> first(costs.begin(), costs.begin() + static_cast<long>(std::min(kFirstAdds, adds)));
        std::sort(first.begin(), first.end());
        g_adds.firstMedian = first.empty() ? 0 : first[first.size() / 2];
        const size_t block = std::max<size_t>(adds / kAddBlocks, 1);
        for (size_t at = 0; at < adds; at += block) {
            const size_t end = std::min(adds, at + block);
            double sum = 0;
            for (size_t i = at; i < end; ++i) sum += costs[i];
            g_adds.blockMeans.push_back(sum / static_cast<double>(end - at));
        }
        g_adds.spareBytesPerRecord = static_cast<double>((records.capacity() - records.size()) *
                                                         sizeof(IrisDatabaseRecord)) /
                                     static_cast<double>(records.size());
        g_adds.storedPerRecord = adds ? stored / static_cast<double>(adds) : 0;
        g_adds.measured = true;
    }
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    ::rmdir(directory.c_str());
}

// ---- identification: the demo's loop against the matcher's own calls -------------

void BM_Identify(benchmark::State &state) {
    Fixture &f = TheFixture();
    std::unique_ptr<IrisDatabase> db;
    if (f.ok) {
        db = std::make_unique<IrisDatabase>(f.directory, "Irises.db");
        db->Load();
    }
    const MatcherBinding &binding = DemoMatcherBinding();
    std::unique_ptr<Vantor::wxKObject> own = CreateMatcher(binding);
    std::unique_ptr<Vantor::wxKObject> matcher = CreateMatcher(DemoMatcherBinding());
    BoundMatcher bound(DemoMatcherBinding(), matcher->GetHandle());
    wxMemoryBuffer probe;
    probe.AppendData(f.probe.data(), f.probe.size());
    std::vector<KInt32> scores(f.count);
    std::vector<std::pair<KInt32, KInt32>> listed;  // (row id, score)
    double reported = 0, matcherWall = 0;
    MeasurePairs(
        state, g_identify, f.count,
        [&] {
            HKObject h = own->GetHandle();
            const auto wallStart = std::chrono::steady_clock::now();
            if (binding.identifyStart(h, f.probe.data(), f.probe.size()) < 0) return false;
            size_t k = 0;
            for (const IrisDatabaseRecord &r : db->GetRecords())
                if (binding.identifyNext(h, r.Template.GetData(), r.Template.GetDataLen(), &scores[k++]) < 0)
                    return false;
            if (binding.identifyEnd(h) < 0) return false;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            matcherWall = wall > 0 ? static_cast<double>(f.count) / wall : 0;
            size_t found = 0;
            for (size_t i = 0; i < scores.size(); ++i)
                found += i % kGenuineEvery == kGenuineEvery / 2 && scores[i] > 0;
            return found == f.genuine;
        },
        [&] {
            listed.clear();
            StopWatchClock clock;
            IdentificationSummary s =
                IdentifyAgainstDatabase(bound, probe, *db, clock, [&](KInt32 score, const IrisDatabaseRecord &r) {
                    listed.emplace_back(r.Id, score);
                });
            if (s.failed) return false;
            if (s.ticks > 0) {
                reported = MatchingSpeed(s.galleryCount, s.ticks, s.ticksPerSecond);
                g_speedLine.values.push_back(reported);
                if (matcherWall > 0) {
                    g_matcherWall.values.push_back(matcherWall);
                    g_speedLineRatio.values.push_back(reported / matcherWall);
                }
            }
            // The same scores as the matcher's own pass, row by row.
            size_t positive = 0;
            for (KInt32 score : scores) positive += score > 0;
            if (positive != listed.size()) return false;
            for (const auto &row : listed)
                if (scores[static_cast<size_t>(row.first - 1)] != row.second) return false;
            return true;
        });
    state.counters["speed_line_irises_per_s"] = reported;
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Identify)->Unit(benchmark::kMillisecond);

// ---- refreshing before an identification -------------------------------------------

void BM_Refresh(benchmark::State &state) {
    Fixture &f = TheFixture();
    const bool otherWrites = state.range(0) != 0;
    if (!f.ok) {
        g_failed = true;
        state.SkipWithError("the database file could not be made");
        return;
    }
    std::string directory;
    const std::string path = CopyForAdds(f, &directory);
    if (path.empty()) {
        g_failed = true;
        state.SkipWithError("the database file could not be copied");
        return;
    }
    {
        IrisDatabase db(directory, "Irises.db"), other(directory, "Irises.db");
        db.Load();
        other.Load();
        const std::vector<uint8_t> bytes = ktest::StoredIrisRecord(ktest::RandomIrisCodes(800000));
        size_t added = 0;
        for (auto _ : state) {
            if (otherWrites) {
                state.PauseTiming();
                other.Add(wxString::Format("/data/eyes/other-%zu.png", added++), bytes.data(),
                          static_cast<KInt32>(bytes.size()), nullptr);
                state.ResumeTiming();
            }
            if (!db.Refresh().empty()) g_failed = true;
        }
        // Every row the other connection added is in memory, once.
        if (db.GetCount() != f.count + added) {
            g_failed = true;
            state.SkipWithError("the refreshed records differ from the file's");
        }
    }
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    ::rmdir(directory.c_str());
}

BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);


void PrintSummary() {
    const Fixture &f = TheFixture();
    std::printf("\n%zu stored iris records (%zu genuine), matcher %ls; rows or comparisons per processor-second, "
                "median of the passes:\n",
                f.count, f.genuine, DemoMatcherBinding().name);
    std::printf("  plain SQLite read:     %12.0f\n", g_load.baseline.Median());
    std::printf("  IrisDatabase::Load:    %12.0f\n", g_load.demo.Median());
    std::printf("  load / plain read = %.2f, median of %zu pairs (goal at least %.2f: %s)\n", g_load.ratio.Median(),
                g_load.ratio.values.size(), kLoadGoal, TimedVerdict(g_load.ratio.Median() >= kLoadGoal));
    const double heapRatio = g_heap.storedPerRecord > 0 ? g_heap.perRecord / g_heap.storedPerRecord : 0.0;
    std::printf("  heap per loaded record: %.0f bytes for %.0f stored (%.0f template bytes and the id's text), "
                "%.3f of the stored size (goal at most %.2f: %s)\n",
                g_heap.perRecord, g_heap.storedPerRecord, g_heap.templatePerRecord, heapRatio, kHeapGoal,
                Verdict(g_heap.measured && heapRatio <= kHeapGoal));
    std::printf("  matcher's own rate:    %12.0f\n", g_identify.baseline.Median());
    std::printf("  identification loop:   %12.0f\n", g_identify.demo.Median());
    std::printf("  loop / matcher = %.3f, median of %zu pairs (goal at least 0.90: %s)\n", g_identify.ratio.Median(),
                g_identify.ratio.values.size(), TimedVerdict(g_identify.ratio.Median() >= 0.90));
    std::printf("  demo's speed line:     %12.0f (irises/second, the Core stopwatch's ticks)\n",
                g_speedLine.Median());
    std::printf("  matcher, wall clock:   %12.0f\n", g_matcherWall.Median());
    std::printf("  speed line / matcher = %.3f, median of %zu pairs (goal within 10 %%: %s)\n",
                g_speedLineRatio.Median(), g_speedLineRatio.values.size(),
                TimedVerdict(std::fabs(g_speedLineRatio.Median() - 1.0) <= 0.10));
    if (g_adds.measured) {
        double worst = 0;
        for (double mean : g_adds.blockMeans) worst = std::max(worst, mean);
        std::printf("  adding %zu records one by one onto the %zu loaded (in %s): first adds %.1f us each "
                    "(median of %zu); per add, mean of each block of %zu:",
                    g_adds.added, f.count, g_adds.where.c_str(), g_adds.firstMedian * 1e6,
                    std::min(kFirstAdds, g_adds.added), std::max<size_t>(g_adds.added / kAddBlocks, 1));
        for (double mean : g_adds.blockMeans) std::printf(" %.1f", mean * 1e6);
        std::printf(" us\n  worst block / first adds = %.2f (goal at most %.1f: %s); the list's spare room "
                    "%.1f bytes a record, %.3f of a record's stored %.0f bytes\n",
                    g_adds.firstMedian > 0 ? worst / g_adds.firstMedian : 0.0, kAddGoal,
                    TimedVerdict(worst <= kAddGoal * g_adds.firstMedian), g_adds.spareBytesPerRecord,
                    g_adds.storedPerRecord > 0 ? g_adds.spareBytesPerRecord / g_adds.storedPerRecord : 0.0,
                    g_adds.storedPerRecord);
    }
    std::printf("timed goals: %s (they depend on the machine's load and fail nothing)\n",
                g_timedGoalsMissed == 0 ? "all met" : (std::to_string(g_timedGoalsMissed) + " MISSED").c_str());
    std::printf("self-check: %s\n", g_failed ? "FAILED" : "records and scores as expected");
}

}  // namespace

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    MeasureLoadedHeap();
    MeasureAdds();
    PrintSummary();
    benchmark::Shutdown();
    const std::string directory = TheFixture().directory;
    if (!directory.empty()) {
        std::remove((directory + "/Irises.db").c_str());
        ::rmdir(directory.c_str());
    }
    KCoreStop();
    return g_failed ? 1 : 0;
}
