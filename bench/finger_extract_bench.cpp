// Finger extraction and matching on the rolled prints of the NIST ten-print
// card (WSQ, about 800 x 750 pixels at 500 ppi), one thread.
//
// Extract: KFExtractorExtract with the default parameters (large record with
// the light pass, rated by self-matching), milliseconds per print.
// ExtractMainPass: the main pass alone (TemplateSize Small, no rating).
// CopyImage: the baseline, one copy of the same image per iteration.
// Match: the finger matcher's identification over the extracted records
// (probe: the rolled right thumb), comparisons per second.
// "minutiae" and "score" are checksums of the outputs, so a faster but wrong
// build shows. By default the gallery holds the two thumbs and the right
// index (rolled) and the plain right thumb; K_FINGER_BENCH_ALL=1 extracts all
// ten rolled prints and both plain thumbs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCore.h"
#include "KFExtractor.h"
#include "KFMatcher.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KParameter.h"

namespace {

const char *const kRolled[] = {"rec01_typebin_fgp1_804x752", "rec02_typebin_fgp2_804x752", "rec03_typebin_fgp3_804x752",
                               "rec04_typebin_fgp4_776x752", "rec05_typebin_fgp5_796x752", "rec06_typebin_fgp6_804x748",
                               "rec07_typebin_fgp7_804x748", "rec08_typebin_fgp8_804x748", "rec09_typebin_fgp9_776x748",
                               "rec10_typebin_fgp10_796x748"};
const char *const kPlain[] = {"rec13_typebin_fgp11_392x1000", "rec12_typebin_fgp12_412x1000"};

std::string CardPath(const char *name) {
    return std::string(K_SHARED_DATA_DIR) + "/nist-an2-extracted/type-4-tpcard_" + name + ".wsq";
}

// An 8-bit grayscale image at 500 ppi, or null.
HKObject LoadGray(const std::string &path) {
    HKObject loaded = nullptr, gray = nullptr;
    if (KImageCreateFromFileA(path.c_str(), nullptr, &loaded) != 0) return nullptr;
    KImageCreateFromImageWithResolution(0x301001, 0, 500.0f, 500.0f, loaded, &gray);
    KObjectFree(loaded);
    return gray;
}

HKObject NewExtractor(bool rated) {
    HKObject e = nullptr;
    KFExtractorCreate(&e);
    const KInt32 none = KFERI_NONE;
    KObjectSetParameterW(e, KFEP_RETURNED_IMAGE, &none);
    if (!rated) {
        const KBool off = KFalse;
        const KInt32 small = KFETS_SMALL;
        KObjectSetParameterW(e, KFEP_USE_QUALITY, &off);
        KObjectSetParameterW(e, KFEP_USE_SUB_RECORD_QUALITIES, &off);
        KObjectSetParameterW(e, KFEP_TEMPLATE_SIZE, &small);
    }
    return e;
}

std::vector<KByte> Stored(HKObject record) {
    KUInt32 size = 0;
    KFRecordGetSize(record, 0, &size);
    std::vector<KByte> bytes(size);
    KFRecordSaveToMemory(record, bytes.data(), size, 0, &size);
    return bytes;
}

void RunExtract(benchmark::State &state, bool rated) {
    HKObject image = LoadGray(CardPath(kRolled[state.range(0)]));
    HKObject e = NewExtractor(rated);
    if (!image || !e) {
        state.SkipWithError("the print or the extractor could not be made");
        KObjectFree(image);
        KObjectFree(e);
        return;
    }
    long long minutiae = 0;
    for (auto _ : state) {
        KExtractionStatus status = 0;
        HKObject record = nullptr;
        if (KFExtractorExtract(e, image, 1, 0, &status, &record) != 0 || status != kesSucceeded) {
            state.SkipWithError("extraction failed");
            break;
        }
        minutiae += reinterpret_cast<KFRecord *>(record)->SubRecords[KFR_SUB_RECORD].Minutiae.Count;
        KObjectFree(record);
    }
    state.counters["minutiae"] = static_cast<double>(minutiae) / std::max<double>(1.0, state.iterations());
    KObjectFree(e);
    KObjectFree(image);
}

void BM_Extract(benchmark::State &state) { RunExtract(state, true); }
void BM_ExtractMainPass(benchmark::State &state) { RunExtract(state, false); }

void BM_CopyImage(benchmark::State &state) {
    HKObject image = LoadGray(CardPath(kRolled[0]));
    if (!image) {
        state.SkipWithError("the print could not be loaded");
        return;
    }
    void *pixels = nullptr;
    KSizeType size = 0;
    KImageGetPixels(image, &pixels);
    KImageGetSize(image, &size);
    std::vector<KByte> copy(size);
    for (auto _ : state) {
        std::memcpy(copy.data(), pixels, size);
        benchmark::DoNotOptimize(copy.data());
    }
    KObjectFree(image);
}

// The gallery, extracted once.
std::vector<std::vector<KByte>> &Gallery() {
    static std::vector<std::vector<KByte>> gallery = [] {
        std::vector<std::vector<KByte>> records;
        std::vector<std::string> paths;
        const bool all = std::getenv("K_FINGER_BENCH_ALL") != nullptr;
        for (int i = 0; i < 10; ++i)
            if (all || i == 0 || i == 1 || i == 5) paths.push_back(CardPath(kRolled[i]));
        for (int i = 0; i < 2; ++i)
            if (all || i == 0) paths.push_back(CardPath(kPlain[i]));
        HKObject e = NewExtractor(true);
        for (const std::string &path : paths) {
            HKObject image = LoadGray(path);
            KExtractionStatus status = 0;
            HKObject record = nullptr;
            if (image && KFExtractorExtract(e, image, 0, 0, &status, &record) == 0 && record) {
                records.push_back(Stored(record));
                KObjectFree(record);
            }
            KObjectFree(image);
        }
        KObjectFree(e);
        return records;
    }();
    return gallery;
}

void BM_Match(benchmark::State &state) {
    const std::vector<std::vector<KByte>> &gallery = Gallery();
    HKObject matcher = nullptr;
    if (gallery.empty() || KFMatcherCreate(&matcher) != 0 ||
        KFMatcherIdentifyStart(matcher, gallery[0].data(), gallery[0].size(), nullptr) != 0) {
        state.SkipWithError("no gallery or no matcher");
        KObjectFree(matcher);
        return;
    }
    long long scores = 0, comparisons = 0;
    size_t next = 0;
    for (auto _ : state) {
        KInt32 score = 0;
        const std::vector<KByte> &item = gallery[next];
        KFMatcherIdentifyNext(matcher, item.data(), item.size(), nullptr, &score);
        scores += score;
        ++comparisons;
        next = (next + 1) % gallery.size();
    }
    KFMatcherIdentifyEnd(matcher);
    KObjectFree(matcher);
    state.counters["comparisons/s"] = benchmark::Counter(static_cast<double>(comparisons), benchmark::Counter::kIsRate);
    state.counters["score"] = static_cast<double>(scores) / std::max<double>(1.0, state.iterations());
    state.counters["gallery"] = static_cast<double>(gallery.size());
}

}  // namespace

BENCHMARK(BM_CopyImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractMainPass)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Match)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    return 0;
}
