// A small driver for the finger and palm comparisons, run under callgrind by
// scripts/finger-instructions.sh: it does one kind of comparison `count`
// times, so that the difference between two counts divided by the
// difference of the work gives the instructions of one comparison, without
// the start-up costs. It uses only the public interface, so the same source
// measures any earlier state of the matcher.
//
//   fmatch_counts_driver finger <count>          one finger probe against
//                               <count> impostor records (identification,
//                               default method, 40 to 60 minutiae)
//   fmatch_counts_driver genuine <count>         <count> verifications of
//                               genuine finger pairs (the probe's working
//                               form is built each time)
//   fmatch_counts_driver older <count>           as finger, older method
//   fmatch_counts_driver palm <count>            one palm probe against
//                               <count> impostor palms of 120 minutiae
//   fmatch_counts_driver real <count> <records>  one extracted print against
//                               the others of a records file, round robin
//   fmatch_counts_driver real-older <count> <records>  the same, older method
//   fmatch_counts_driver records <data-dir> <records>  extracts the prints of
//                               the shared NIST data (and of the synthetic
//                               SFinGe prints) into a records file
//   fmatch_counts_driver details [<records>]     scores and matching details
//                               of about 35,000 comparisons, one line each:
//                               synthetic finger identifications (genuine
//                               and impostor), verifications, the older
//                               method, palms, four-neighbour records with
//                               ridge counts (both methods), and with a
//                               records file every pair of extracted prints
//
// The count modes print a checksum of the scores, so that the work is not
// dropped; the details output is meant to be compared (md5) between builds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCore.h"
#include "KFExtractor.h"
#include "KFMatcher.h"
#include "KFMatchingDetails.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KParameter.h"
#include "synthetic_fingers.hpp"

namespace {

using ktest::FingerBytes;
using Records = std::vector<FingerBytes>;

// Eight neighbours with indexes, as the extractor stores them; `four`: four
// neighbours, every ridge count 5.
ktest::FingerRecordOptions OptionsOf(bool palm, bool four = false) {
    ktest::FingerRecordOptions options;
    options.Palm = palm;
    options.Size = palm ? 2000 : 1000;
    options.RidgeCountsType = four ? kfrctFourNeighborsWithIndexes : kfrctEightNeighborsWithIndexes;
    if (four) options.RidgeCount = 5;
    return options;
}

// Probe i and its genuine record i (minutiae moved, turned, some dropped and
// some added), as the finger benchmark makes them.
void GenuinePairs(size_t n, bool palm, Records &probes, Records &genuine, bool four = false) {
    const ktest::FingerRecordOptions options = OptionsOf(palm, four);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t seed = static_cast<uint32_t>(i * 2 + 1);
        const auto minutiae =
            ktest::RandomMinutiae(seed, palm ? 120 : 40 + static_cast<int>(i % 21), palm ? 1400 : 400, 100);
        probes.push_back(ktest::StoredFingerRecord(minutiae, options));
        genuine.push_back(ktest::StoredFingerRecord(ktest::Perturbed(minutiae, seed + 7, 3, 4, 4), options));
    }
}

// Unrelated records of 40 to 60 minutiae (fingers) or 120 (palms).
Records Impostors(size_t n, bool palm, bool four = false) {
    const ktest::FingerRecordOptions options = OptionsOf(palm, four);
    Records records;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t seed = static_cast<uint32_t>(i * 2 + 1) + 100000;
        records.push_back(ktest::StoredFingerRecord(
            ktest::RandomMinutiae(seed, palm ? 120 : 40 + static_cast<int>((i * 7) % 21), palm ? 1400 : 400, 100),
            options));
    }
    return records;
}

HKObject NewMatcher(bool palm, bool older) {
    HKObject h = nullptr;
    if (KFMatcherCreateEx(palm ? KTrue : KFalse, &h) < 0) return nullptr;
    const KBool useOld = older ? KTrue : KFalse;
    if (older) KObjectSetParameterW(h, KFM_PARAMETER_USE_OLD, &useOld);
    return h;
}

// `count` identifications of `probe` against the gallery, round robin.
int Identify(const FingerBytes &probe, const Records &gallery, long count, bool palm, bool older) {
    HKObject h = NewMatcher(palm, older);
    if (!h || gallery.empty() || KFMatcherIdentifyStart(h, probe.data(), probe.size(), nullptr) < 0) return 1;
    long long sum = 0;
    for (long i = 0; i < count; ++i) {
        const FingerBytes &record = gallery[static_cast<size_t>(i) % gallery.size()];
        KInt32 score = 0;
        if (KFMatcherIdentifyNext(h, record.data(), record.size(), nullptr, &score) < 0) return 1;
        sum += score;
    }
    KFMatcherIdentifyEnd(h);
    KObjectFree(h);
    std::printf("score sum %lld over %ld\n", sum, count);
    return 0;
}

int Verify(const Records &probes, const Records &records, long count) {
    HKObject h = NewMatcher(false, false);
    if (!h) return 1;
    long long sum = 0;
    for (long i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(i) % probes.size();
        KInt32 score = 0;
        if (KFMatcherVerify(h, probes[k].data(), probes[k].size(), records[k].data(), records[k].size(), nullptr,
                            &score) < 0)
            return 1;
        sum += score;
    }
    KObjectFree(h);
    std::printf("score sum %lld over %ld\n", sum, count);
    return 0;
}

// ---- records file: count, then size and bytes of each record (32-bit LE) --

bool WriteRecords(const std::string &path, const Records &records) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto put = [&](uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        return std::fwrite(b, 1, 4, f) == 4;
    };
    bool ok = put(static_cast<uint32_t>(records.size()));
    for (const FingerBytes &r : records)
        ok = ok && put(static_cast<uint32_t>(r.size())) && std::fwrite(r.data(), 1, r.size(), f) == r.size();
    return std::fclose(f) == 0 && ok;
}

bool ReadRecords(const std::string &path, Records &records) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    auto get = [&](uint32_t &v) {
        uint8_t b[4];
        if (std::fread(b, 1, 4, f) != 4) return false;
        v = b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        return true;
    };
    uint32_t count = 0;
    bool ok = get(count) && count < 100000;
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint32_t size = 0;
        ok = get(size) && size < (1u << 26);
        if (!ok) break;
        FingerBytes r(size);
        ok = std::fread(r.data(), 1, size, f) == size;
        records.push_back(std::move(r));
    }
    std::fclose(f);
    return ok && !records.empty();
}

// An 8-bit binary PGM (P5, maximum 255) at 500 ppi, or null.
HKObject LoadPgm(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    unsigned width = 0, height = 0, maximum = 0;
    HKObject image = nullptr;
    if (std::fscanf(f, "P5 %u %u %u", &width, &height, &maximum) == 3 && maximum == 255 && std::fgetc(f) != EOF &&
        width > 0 && height > 0 && width <= 4096 && height <= 4096) {
        std::vector<KByte> pixels(static_cast<size_t>(width) * height);
        if (std::fread(pixels.data(), 1, pixels.size(), f) == pixels.size())
            KImageCreateFromData(0x301001, width, height, width, 500.0f, 500.0f, pixels.data(), KFalse, &image);
    }
    std::fclose(f);
    return image;
}

// The prints of the shared data: the ten-print card's rolled and plain
// prints and slaps, the Type-14 slaps, the WSQ reference prints and the
// synthetic SFinGe prints (those the image reader takes).
int ExtractRecords(const std::string &dir, const std::string &out) {
    static const char *const kFiles[] = {
        "nist-an2-extracted/type-4-tpcard_rec01_typebin_fgp1_804x752.wsq",
        "nist-an2-extracted/type-4-tpcard_rec02_typebin_fgp2_804x752.wsq",
        "nist-an2-extracted/type-4-tpcard_rec03_typebin_fgp3_804x752.wsq",
        "nist-an2-extracted/type-4-tpcard_rec04_typebin_fgp4_776x752.wsq",
        "nist-an2-extracted/type-4-tpcard_rec05_typebin_fgp5_796x752.wsq",
        "nist-an2-extracted/type-4-tpcard_rec06_typebin_fgp6_804x748.wsq",
        "nist-an2-extracted/type-4-tpcard_rec07_typebin_fgp7_804x748.wsq",
        "nist-an2-extracted/type-4-tpcard_rec08_typebin_fgp8_804x748.wsq",
        "nist-an2-extracted/type-4-tpcard_rec09_typebin_fgp9_776x748.wsq",
        "nist-an2-extracted/type-4-tpcard_rec10_typebin_fgp10_796x748.wsq",
        "nist-an2-extracted/type-4-tpcard_rec11_typebin_fgp14_1608x1000.wsq",
        "nist-an2-extracted/type-4-tpcard_rec12_typebin_fgp12_412x1000.wsq",
        "nist-an2-extracted/type-4-tpcard_rec13_typebin_fgp11_392x1000.wsq",
        "nist-an2-extracted/type-4-tpcard_rec14_typebin_fgp13_1572x1000.wsq",
        "nist-an2-extracted/type-14-amp-nqm-utf8_rec01_type14_804x1000.wsq",
        "nist-an2-extracted/type-14-amp-nqm-utf8_rec02_type14_1572x1000.wsq",
        "nist-an2-extracted/type-14-amp-nqm-utf8_rec03_type14_1608x1000.wsq",
        "nist-an2-extracted/valid1.8_rec01_type14_1800x1000.wsq",
        "nist-an2-extracted/valid1.8_rec02_type14_1800x1000.wsq",
        "nist-an2-extracted/valid1.8_rec03_type14_1800x900.wsq",
        "nist-nfiq2-sfinge-synthetic/SFinGe_Test01.pgm",
        "nist-nfiq2-sfinge-synthetic/SFinGe_Test02.pgm",
        "nist-nfiq2-sfinge-synthetic/SFinGe_Test03.pgm",
        "nist-nfiq2-sfinge-synthetic/SFinGe_Test04.pgm",
        "nist-nfiq2-sfinge-synthetic/SFinGe_Test05.pgm",
    };
    HKObject extractor = nullptr;
    if (KFExtractorCreate(&extractor) < 0) return 1;
    const KInt32 none = KFERI_NONE;
    KObjectSetParameterW(extractor, KFEP_RETURNED_IMAGE, &none);
    Records records;
    for (const char *file : kFiles) {
        const std::string path = dir + "/" + file;
        HKObject loaded = nullptr, gray = nullptr, record = nullptr;
        KExtractionStatus status = 0;
        const bool pgm = path.size() > 4 && path.compare(path.size() - 4, 4, ".pgm") == 0;
        if (pgm)
            gray = LoadPgm(path);
        else if (KImageCreateFromFileA(path.c_str(), nullptr, &loaded) == 0)
            KImageCreateFromImageWithResolution(0x301001, 0, 500.0f, 500.0f, loaded, &gray);
        if (gray &&
            KFExtractorExtract(extractor, gray, 0, 0, &status, &record) == 0 && status == kesSucceeded && record) {
            KUInt32 size = 0;
            KFRecordGetSize(record, 0, &size);
            FingerBytes bytes(size);
            if (KFRecordSaveToMemory(record, bytes.data(), size, 0, &size) == 0) {
                records.push_back(std::move(bytes));
                std::fprintf(stderr, "extracted %s\n", file);
            }
        } else {
            std::fprintf(stderr, "skipped %s\n", file);
        }
        KObjectFree(record);
        KObjectFree(gray);
        KObjectFree(loaded);
    }
    KObjectFree(extractor);
    if (!WriteRecords(out, records)) return 1;
    std::printf("%zu records\n", records.size());
    return 0;
}

// ---- details ----------------------------------------------------------------

void PrintDetails(const char *set, size_t probe, size_t record, KInt32 plainScore, KInt32 score,
                  const KFMatchingDetails *d) {
    std::printf("%s %zu %zu %d %d %d %d", set, probe, record, plainScore, score, d->IsPalm, d->Score);
    for (const KFMatchingDetailsEntry &e : d->Entries) {
        if (e.Score == -1 && e.MatedMinutiaCount == -1) {
            std::printf(" |-");
            continue;
        }
        std::printf(" | %d %d %d %d %d %d %d %d:", e.Score, e.ConsistentPairCount, e.CenterX, e.CenterY, e.Rotation,
                    e.TranslationX, e.TranslationY, e.MatedMinutiaCount);
        for (KInt32 k = 0; k < e.MatedMinutiaCount; ++k)
            std::printf(" %d-%d", e.MatedMinutiae[k].ProbeIndex, e.MatedMinutiae[k].GalleryIndex);
    }
    std::printf("\n");
}

// Every probe against every gallery record, once without and once with the
// matching details (the two paths of a comparison).
bool IdentifyAll(const char *set, const Records &probes, const Records &gallery, bool palm, bool older) {
    HKObject plain = NewMatcher(palm, older), detailed = NewMatcher(palm, older);
    bool ok = plain && detailed;
    for (size_t i = 0; ok && i < probes.size(); ++i) {
        KFMatchingDetails *details = nullptr;
        ok = KFMatcherIdentifyStart(plain, probes[i].data(), probes[i].size(), nullptr) == 0 &&
             KFMatcherIdentifyStart(detailed, probes[i].data(), probes[i].size(), &details) == 0;
        for (size_t j = 0; ok && j < gallery.size(); ++j) {
            KInt32 plainScore = -1, score = -1;
            ok = KFMatcherIdentifyNext(plain, gallery[j].data(), gallery[j].size(), nullptr, &plainScore) == 0 &&
                 KFMatcherIdentifyNext(detailed, gallery[j].data(), gallery[j].size(), details, &score) == 0;
            if (ok) PrintDetails(set, i, j, plainScore, score, details);
        }
        KFMatcherIdentifyEnd(plain);
        KFMatcherIdentifyEnd(detailed);
        KFMatchingDetailsFree(details);
    }
    KObjectFree(plain);
    KObjectFree(detailed);
    return ok;
}

bool VerifyPairs(const char *set, const Records &probes, const Records &records) {
    HKObject h = NewMatcher(false, false);
    bool ok = h != nullptr;
    for (size_t i = 0; ok && i < probes.size(); ++i) {
        KFMatchingDetails *details = nullptr;
        KInt32 plainScore = -1, score = -1;
        ok = KFMatcherVerify(h, probes[i].data(), probes[i].size(), records[i].data(), records[i].size(), nullptr,
                             &plainScore) == 0 &&
             KFMatcherVerify(h, probes[i].data(), probes[i].size(), records[i].data(), records[i].size(), &details,
                             &score) == 0;
        if (ok) PrintDetails(set, i, i, plainScore, score, details);
        KFMatchingDetailsFree(details);
    }
    KObjectFree(h);
    return ok;
}

Records Joined(const Records &a, const Records &b) {
    Records all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

int Details(const char *recordsPath) {
    Records probes, genuine, palmProbes, palmGenuine;
    GenuinePairs(1000, false, probes, genuine);
    GenuinePairs(20, true, palmProbes, palmGenuine);
    const Records impostors = Impostors(100, false), palmImpostors = Impostors(20, true);
    const Records head(probes.begin(), probes.begin() + 100), headGenuine(genuine.begin(), genuine.begin() + 100);
    const Records gallery = Joined(headGenuine, impostors);
    bool ok = IdentifyAll("finger", head, gallery, false, false) &&
              IdentifyAll("older", Records(head.begin(), head.begin() + 40), gallery, false, true) &&
              VerifyPairs("verify", probes, genuine) &&
              IdentifyAll("palm", palmProbes, Joined(palmGenuine, palmImpostors), true, false);
    if (ok) {
        Records fourProbes, fourGenuine;
        GenuinePairs(30, false, fourProbes, fourGenuine, true);
        const Records fourGallery = Joined(fourGenuine, Impostors(30, false, true));
        ok = IdentifyAll("four", fourProbes, fourGallery, false, false) &&
             IdentifyAll("four-older", fourProbes, fourGallery, false, true);
    }
    if (ok && recordsPath) {
        Records real;
        ok = ReadRecords(recordsPath, real) && IdentifyAll("real", real, real, false, false) &&
             IdentifyAll("real-older", real, real, false, true);
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s finger|genuine|older|palm <count> | real|real-older <count> <records> | records "
                     "<data-dir> <records> | details [<records>]\n",
                     argv[0]);
        return 2;
    }
    KCoreStart();
    const std::string what = argv[1];
    const long count = argc > 2 ? std::atol(argv[2]) : 0;
    int result = 2;
    if (what == "finger" || what == "older") {
        Records probes, genuine;
        GenuinePairs(1, false, probes, genuine);
        result = Identify(probes[0], Impostors(200, false), count, false, what == "older");
    } else if (what == "palm") {
        Records probes, genuine;
        GenuinePairs(1, true, probes, genuine);
        result = Identify(probes[0], Impostors(200, true), count, true, false);
    } else if (what == "genuine") {
        Records probes, genuine;
        GenuinePairs(200, false, probes, genuine);
        result = Verify(probes, genuine, count);
    } else if ((what == "real" || what == "real-older") && argc > 3) {
        Records real;
        if (!ReadRecords(argv[3], real)) {
            std::fprintf(stderr, "cannot read the records file %s\n", argv[3]);
            result = 1;
        } else {
            result = Identify(real[0], Records(real.begin() + 1, real.end()), count, false, what == "real-older");
        }
    } else if (what == "records" && argc > 3) {
        result = ExtractRecords(argv[2], argv[3]);
    } else if (what == "details") {
        result = Details(argc > 2 ? argv[2] : nullptr);
    }
    KCoreStop();
    return result;
}
