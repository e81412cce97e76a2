// Rank-1 identification of one expression against another through the
// public face interface: every image of the probe folder and of the gallery
// folder (.jpg or .png) becomes a template with KLExtractorExtract, each probe template is
// identified against every gallery template with the face template matcher,
// and a probe counts when its best-scoring gallery template is its own
// person's (the first three characters of the file name); ties are also
// counted apart, as a probe whose own score is strictly the best.
//
// It also prints the score distributions of the genuine pairs (a probe
// against its own person's gallery template) and of the impostor pairs (a
// probe against every other person's): mean, percentiles, the share at or
// above the face record matcher's threshold (0.65), the separation
// d' = (mean genuine - mean impostor) / sqrt((var genuine + var impostor) / 2)
// and the equal error rate.
//
//   face_london_rank_tool <probe folder> <gallery folder> [options]
//     --verbose                  one line per probe
//     --detected-eyes            eyes from the eye search (UseDetectedEyes)
//                                instead of the face box
//     --cluster-normalization on|off
//                                the extractor's UseClusterNormalization
//     --raw                      the record matcher's score normalisation
//                                off: scores are shares of agreeing bits
//
// The tool reads the folders only and writes nothing but its report.
#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KLExtractor.h"
#include "KLMatcher.h"
#include "KMatchingDetails.h"
#include "KlsMatcher.h"
#include "KParameter.h"
#include "KTemplateObjects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string Person;
    std::vector<unsigned char> Stored;  // empty when extraction gave no template
    int Status = 0;
};

HKObject LoadGray(const std::string &path) {
    HKObject image = nullptr, gray = nullptr;
    if (KImageCreateFromFileA(path.c_str(), nullptr, &image) < 0) return nullptr;
    if (KImageCreateFromImage(0x301001, 0, image, &gray) < 0) gray = nullptr;
    KObjectFree(image);
    return gray;
}

std::vector<Entry> ExtractFolder(HKObject extractor, const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string end = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
            if (end == ".jpg" || end == ".png") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<Entry> entries;
    for (const std::string &name : names) {
        Entry e;
        e.Person = name.substr(0, 3);
        if (HKObject image = LoadGray(folder + "/" + name)) {
            KLDetectionDetails details{};
            HKObject tmpl = nullptr;
            if (KLExtractorExtract(extractor, image, &details, &e.Status, &tmpl) >= 0 && tmpl) {
                size_t size = 0;
                if (KLTemplateGetSize(tmpl, 0, &size) >= 0) {
                    e.Stored.resize(size);
                    if (KLTemplateSaveToMemory(tmpl, e.Stored.data(), size, 0, &size) < 0) e.Stored.clear();
                }
                KObjectFree(tmpl);
            }
            KObjectFree(image);
        } else {
            e.Status = -1;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

double Percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return 0.0;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5))];
}

void MeanAndVariance(const std::vector<double> &values, double *pMean, double *pVariance) {
    double sum = 0.0, squares = 0.0;
    for (double v : values) sum += v;
    const double mean = values.empty() ? 0.0 : sum / double(values.size());
    for (double v : values) squares += (v - mean) * (v - mean);
    *pMean = mean;
    *pVariance = values.size() > 1 ? squares / double(values.size() - 1) : 0.0;
}

void ReportScores(const char *name, const std::vector<double> &scores, double threshold) {
    if (scores.empty()) {
        std::printf("%-9s no pairs\n", name);
        return;
    }
    double mean = 0.0, variance = 0.0;
    MeanAndVariance(scores, &mean, &variance);
    size_t above = 0;
    for (double s : scores) above += s >= threshold;
    std::printf("%-9s n=%5zu mean=%.4f sd=%.4f p5=%.4f p25=%.4f median=%.4f p75=%.4f p95=%.4f  >=%.2f: %.2f %%\n",
                name, scores.size(), mean, std::sqrt(variance), Percentile(scores, 0.05), Percentile(scores, 0.25),
                Percentile(scores, 0.5), Percentile(scores, 0.75), Percentile(scores, 0.95), threshold,
                100.0 * double(above) / double(scores.size()));
}

// The equal error rate: over every threshold t among the scores, the false
// rejection share (genuine below t) and the false acceptance share
// (impostor at or above t); the mean of the two where they are closest.
double EqualErrorRate(std::vector<double> genuine, std::vector<double> impostor) {
    if (genuine.empty() || impostor.empty()) return 0.0;
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    std::vector<double> thresholds = genuine;
    thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
    thresholds.push_back(2.0);
    std::sort(thresholds.begin(), thresholds.end());
    double best = 1.0, gap = 2.0;
    for (double t : thresholds) {
        const double frr = double(std::lower_bound(genuine.begin(), genuine.end(), t) - genuine.begin()) /
                           double(genuine.size());
        const double far = double(impostor.end() - std::lower_bound(impostor.begin(), impostor.end(), t)) /
                           double(impostor.size());
        if (std::fabs(frr - far) < gap) gap = std::fabs(frr - far), best = 0.5 * (frr + far);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    bool verbose = false, detectedEyes = false, raw = false, usage = argc < 3;
    int clusterNormalization = -1;
    for (int i = 3; i < argc && !usage; ++i) {
        if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else if (!std::strcmp(argv[i], "--detected-eyes"))
            detectedEyes = true;
        else if (!std::strcmp(argv[i], "--raw"))
            raw = true;
        else if (!std::strcmp(argv[i], "--cluster-normalization") && i + 1 < argc &&
                 (!std::strcmp(argv[i + 1], "on") || !std::strcmp(argv[i + 1], "off")))
            clusterNormalization = !std::strcmp(argv[++i], "on");
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: %s <probe folder> <gallery folder> [--verbose] [--detected-eyes]\n"
                     "       [--cluster-normalization on|off] [--raw]\n",
                     argv[0]);
        return 2;
    }
    KCoreStart();
    HKObject extractor = nullptr, matcher = nullptr;
    if (KLExtractorCreate(&extractor) < 0 || KlsMatcherCreate(&matcher) < 0) return 1;
    const KDouble threshold = 0.0;
    KObjectSetParameterW(matcher, KLSM_PARAMETER_MATCHING_THRESHOLD, &threshold);
    // The face record matcher's own threshold, which its scores are judged by.
    double recordThreshold = 0.0;
    {
        HKObject recordMatcher = nullptr;
        if (KLMatcherCreate(&recordMatcher) >= 0)
            KObjectGetParameterW(recordMatcher, KLM_PARAMETER_MATCHING_THRESHOLD, &recordThreshold);
        KObjectFree(recordMatcher);
    }
    const KBool on = KTrue, off = KFalse;
    if (detectedEyes) KObjectSetParameterW(extractor, KLEP_USE_DETECTED_EYES, &on);
    if (clusterNormalization >= 0)
        KObjectSetParameterW(extractor, KLEP_USE_CLUSTER_NORMALIZATION, clusterNormalization ? &on : &off);
    if (raw &&
        KObjectSetParameterWithPartW(matcher, KLSM_PART_RECORD_MATCHER, KLM_PARAMETER_NORMALIZATION_USE, &off) < 0) {
        std::fprintf(stderr, "cannot turn the score normalisation off\n");
        return 1;
    }
    KBool clusterOn = KTrue;
    KObjectGetParameterW(extractor, KLEP_USE_CLUSTER_NORMALIZATION, &clusterOn);
    std::printf("eyes from the %s, UseClusterNormalization %s, %s scores\n",
                detectedEyes ? "eye search" : "face box", clusterOn ? "on" : "off",
                raw ? "raw (shares of agreeing bits)" : "normalised");
    std::vector<double> genuineScores, impostorScores;
    const std::vector<Entry> probes = ExtractFolder(extractor, argv[1]);
    const std::vector<Entry> gallery = ExtractFolder(extractor, argv[2]);
    int extractedProbes = 0, extractedGallery = 0, rank1 = 0, strict = 0;
    for (const Entry &g : gallery) extractedGallery += !g.Stored.empty();
    for (const Entry &p : probes) {
        if (p.Stored.empty()) {
            if (verbose) std::printf("%s probe status %d\n", p.Person.c_str(), p.Status);
            continue;
        }
        ++extractedProbes;
        KlsMatchingDetails *details = nullptr;
        if (KlsMatcherIdentifyStart(matcher, p.Stored.data(), p.Stored.size(), &details) < 0) continue;
        double best = -1.0, genuine = -1.0, impostor = -1.0;
        const Entry *bestEntry = nullptr;
        for (const Entry &g : gallery) {
            if (g.Stored.empty()) continue;
            KDouble score = 0.0;
            if (KlsMatcherIdentifyNext(matcher, g.Stored.data(), g.Stored.size(), details, &score) < 0) continue;
            if (score > best) best = score, bestEntry = &g;
            if (g.Person == p.Person) {
                genuine = std::max(genuine, double(score));
                genuineScores.push_back(score);
            } else {
                impostor = std::max(impostor, double(score));
                impostorScores.push_back(score);
            }
        }
        strict += genuine > impostor;
        KlsMatcherIdentifyEnd(matcher);
        KlsMatchingDetailsFree(details);
        const bool hit = bestEntry && bestEntry->Person == p.Person;
        rank1 += hit;
        if (verbose)
            std::printf("%s best %s score %.4f, own %.4f, best other %.4f%s\n", p.Person.c_str(),
                        bestEntry ? bestEntry->Person.c_str() : "-", best, genuine, impostor, hit ? "" : "  MISS");
    }
    std::printf("probes %zu (templates %d), gallery %zu (templates %d)\n", probes.size(), extractedProbes,
                gallery.size(), extractedGallery);
    std::printf("rank-1: %d of %zu probes (%.1f %%)\n", rank1, probes.size(),
                probes.empty() ? 0.0 : 100.0 * rank1 / double(probes.size()));
    std::printf("own template strictly above every other person's: %d of %zu probes\n", strict, probes.size());
    ReportScores("genuine", genuineScores, recordThreshold);
    ReportScores("impostor", impostorScores, recordThreshold);
    double gm = 0.0, gv = 0.0, im = 0.0, iv = 0.0;
    MeanAndVariance(genuineScores, &gm, &gv);
    MeanAndVariance(impostorScores, &im, &iv);
    std::printf("d' %.3f, equal error rate %.2f %%\n", gv + iv > 0.0 ? (gm - im) / std::sqrt(0.5 * (gv + iv)) : 0.0,
                100.0 * EqualErrorRate(genuineScores, impostorScores));
    KObjectFree(matcher);
    KObjectFree(extractor);
    KCoreStop();
    return 0;
}
