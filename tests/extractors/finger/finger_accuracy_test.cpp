// Accuracy on real prints, extracted with the default parameters (rated by
// self-matching) and compared with the finger matcher: the NIST ten-print
// card gives the genuine pairs (each thumb rolled against the same thumb
// pressed flat), and impostor pairs come from the card's other fingers, the
// NIST WSQ reference prints and synthetic SFinGe prints. Every genuine pair
// must score above the matcher's default threshold, every impostor pair
// below it. The scores are printed.
//
// The default run covers the right thumb pair and a few impostors; the
// release build also runs the full set (K_FINGER_ACCURACY_FULL=1, labelled
// statistics).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "KFExtractor.h"
#include "KFMatcher.h"
#include "finger_print_images.hpp"

using namespace fingertest;

namespace {

constexpr KInt32 kDefaultThreshold = 48;

struct Print {
    std::string Name, Path;
};

std::string WsqReference(const std::string &name) {
    return std::string(K_SHARED_DATA_DIR) + "/nist-wsq-reference-v2/ReferenceWsq/BitRate225/" + name + ".wsq";
}

std::vector<KByte> StoredRecord(const Print &print) {
    Handle image = LoadPrintImage(print.Path);
    Handle e = NewExtractor();
    KExtractionStatus status = 0;
    Handle record;
    EXPECT_EQ(KFExtractorExtract(e.h, image.h, 0, 0, &status, record.Out()), 0) << print.Name;
    EXPECT_EQ(status, kesSucceeded) << print.Name;
    if (!record.h) return {};
    std::printf("%-22s minutiae %3d quality %3d\n", print.Name.c_str(), record.Record()->SubRecords[0].Minutiae.Count,
                record.Record()->Quality);
    KUInt32 size = 0;
    EXPECT_EQ(KFRecordGetSize(record.h, 0, &size), 0);
    std::vector<KByte> bytes(size);
    EXPECT_EQ(KFRecordSaveToMemory(record.h, bytes.data(), size, 0, &size), 0);
    return bytes;
}

TEST(FingerAccuracy, CardThumbsMatchAndOtherPrintsDoNot) {
    const bool full = std::getenv("K_FINGER_ACCURACY_FULL") != nullptr;
    std::vector<std::pair<Print, Print>> genuine = {
        {{"right thumb rolled", RolledPath(1)}, {"right thumb plain", PlainRightThumbPath()}}};
    std::vector<Print> impostors = {{"right index rolled", RolledPath(2)}};
    if (full) {
        genuine.push_back({{"left thumb rolled", RolledPath(6)}, {"left thumb plain", PlainLeftThumbPath()}});
        for (int finger : {3, 4, 5, 7, 8, 9, 10})
            impostors.push_back({"card finger " + std::to_string(finger), RolledPath(finger)});
        for (const char *name : {"a039", "a129", "b186", "cmp00001", "cmp00010", "cmp00014"})
            impostors.push_back({std::string("WSQ reference ") + name, WsqReference(name)});
        impostors.push_back({"SFinGe 1", SfingePath(1)});
        impostors.push_back({"SFinGe 2", SfingePath(2)});
    }
    std::map<std::string, std::vector<KByte>> stored;
    auto recordOf = [&](const Print &p) -> const std::vector<KByte> & {
        auto it = stored.find(p.Name);
        if (it == stored.end()) it = stored.emplace(p.Name, StoredRecord(p)).first;
        return it->second;
    };
    Handle matcher;
    ASSERT_EQ(KFMatcherCreate(matcher.Out()), 0);
    const KInt32 zero = 0;
    ASSERT_EQ(KObjectSetParameterW(matcher.h, KFM_PARAMETER_MATCHING_THRESHOLD, &zero), 0);
    auto score = [&](const Print &a, const Print &b) {
        const std::vector<KByte> &x = recordOf(a), &y = recordOf(b);
        KInt32 s = -1;
        if (x.empty() || y.empty()) return s;
        EXPECT_EQ(KFMatcherVerify(matcher.h, x.data(), x.size(), y.data(), y.size(), nullptr, &s), 0);
        return s;
    };
    std::vector<Print> thumbs;
    for (const auto &pair : genuine) {
        const KInt32 forward = score(pair.first, pair.second), backward = score(pair.second, pair.first);
        std::printf("genuine  %-22s vs %-22s %5d %5d\n", pair.first.Name.c_str(), pair.second.Name.c_str(), forward,
                    backward);
        EXPECT_GE(forward, kDefaultThreshold) << pair.first.Name;
        EXPECT_GE(backward, kDefaultThreshold) << pair.second.Name;
        thumbs.push_back(pair.first);
        thumbs.push_back(pair.second);
    }
    for (size_t i = 0; i < thumbs.size(); ++i) {
        std::vector<const Print *> others;
        for (const Print &p : impostors) others.push_back(&p);
        // The two hands' thumbs are different fingers too.
        for (size_t j = 0; j < thumbs.size(); ++j)
            if (i / 2 != j / 2) others.push_back(&thumbs[j]);
        for (const Print *o : others) {
            const Print &other = *o;
            const KInt32 s = score(thumbs[i], other);
            std::printf("impostor %-22s vs %-22s %5d\n", thumbs[i].Name.c_str(), other.Name.c_str(), s);
            EXPECT_LT(s, kDefaultThreshold) << thumbs[i].Name << " vs " << other.Name;
        }
    }
}

}  // namespace
