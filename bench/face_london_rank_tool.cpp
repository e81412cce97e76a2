// Rank-1 identification of one expression against another through the
// public face interface: every image of the probe folder and of the gallery
// folder becomes a template with KLExtractorExtract, each probe template is
// identified against every gallery template with the face template matcher,
// and a probe counts when its best-scoring gallery template is its own
// person's (the first three characters of the file name); ties are also
// counted apart, as a probe whose own score is strictly the best.
//
//   face_london_rank_tool <probe folder> <gallery folder> [--verbose]
//
// The tool reads the folders only and writes nothing but its report.
#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KLExtractor.h"
#include "KMatchingDetails.h"
#include "KlsMatcher.h"
#include "KParameter.h"
#include "KTemplateObjects.h"

#include <algorithm>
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
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) names.push_back(name);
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <probe folder> <gallery folder> [--verbose]\n", argv[0]);
        return 2;
    }
    const bool verbose = argc > 3 && !std::strcmp(argv[3], "--verbose");
    KCoreStart();
    HKObject extractor = nullptr, matcher = nullptr;
    if (KLExtractorCreate(&extractor) < 0 || KlsMatcherCreate(&matcher) < 0) return 1;
    const KDouble threshold = 0.0;
    KObjectSetParameterW(matcher, KLSM_PARAMETER_MATCHING_THRESHOLD, &threshold);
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
            if (g.Person == p.Person)
                genuine = std::max(genuine, double(score));
            else
                impostor = std::max(impostor, double(score));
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
    KObjectFree(matcher);
    KObjectFree(extractor);
    KCoreStop();
    return 0;
}
