// Shared helpers of the face detector tests: images, lists, an extractor,
// and a detector set up the way the face extractor sets up its own.
#ifndef K_FACE_TEST_UTIL_HPP
#define K_FACE_TEST_UTIL_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FaceCascadeModels.hpp"
#include "FaceClassifier.hpp"
#include "FaceDetect.hpp"
#include "KImage.h"
#include "KImageFile.h"
#include "KLExtractor.h"
#include "KList.h"
#include "KObject.h"
#include "KParameter.h"

namespace facetest {

using namespace Vantor::Internal;

// An image object freed at the end of the scope.
struct Image {
    HKImage Handle = nullptr;
    Image() = default;
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() { KObjectFree(Handle); }
    KImage *Get() const { return reinterpret_cast<KImage *>(Handle); }
    KByte &At(KUInt32 x, KUInt32 y) const {
        return static_cast<KByte *>(Get()->Planes[0])[size_t(y) * Get()->Stride + x];
    }
};

// A new 8-bit grey image of w x h pixels with the given stride (0: default).
inline void MakeGray(Image &image, KUInt32 w, KUInt32 h, KUInt32 stride = 0) {
    ASSERT_EQ(0, KImageCreate(0x301001, w, h, stride, 0, 0, &image.Handle));
}

// One of the face test images of tests/data/shared/face-public-domain (8-bit grey PNG).
inline void LoadFaceImage(Image &image, const std::string &name) {
    const std::string path = std::string(K_SHARED_DATA_DIR) + "/face-public-domain/" + name;
    ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, &image.Handle)) << path;
    ASSERT_EQ(image.Get()->PixelFormat, KPixelFormat(0x301001)) << path;
}


// A KList of FaceDetection set up as the detector's callers do.
struct Detections {
    KList List{};
    Detections() { KListInit(&List, sizeof(FaceDetection), 16, INT32_MAX, -1, 0); }
    Detections(const Detections &) = delete;
    Detections &operator=(const Detections &) = delete;
    ~Detections() { KListFree(&List); }
    KInt32 Count() const { return List.Count; }
    const FaceDetection &operator[](KInt32 i) const { return K_LIST_ITEMS(List, FaceDetection)[i]; }
    std::vector<FaceDetection> All() const {
        return std::vector<FaceDetection>(K_LIST_ITEMS(List, FaceDetection),
                                          K_LIST_ITEMS(List, FaceDetection) + List.Count);
    }
    void Add(const FaceDetection &d) {
        KListEnsureCapacity(&List, sizeof(FaceDetection), List.Count + 1);
        K_LIST_ITEMS(List, FaceDetection)[List.Count++] = d;
    }
};

// A detector with the face extractor's default Face parameters: classifiers
// created for 640 x 480 from the first `count` model entries, minimum
// inter-ocular distance 40, maximum 4000, scale step 2^(1/3).
struct Detector {
    FaceDetectParams Params{};
    std::vector<FaceClassifier *> Classifiers;
    explicit Detector(int count = 1, int minIod = 40, int maxIod = 4000) {
        Params.MinIod = minIod;
        Params.MaxIod = maxIod;
        Params.ConfidenceThreshold = 50.0;
        Params.FavorLargestFace = KTrue;
        Params.MaxRollAngleDeviation = 15;
        Params.ImageRatioStep = static_cast<float>(std::pow(2.0, 1.0 / 3.0));
        for (int i = 0; i < count; ++i) {
            FaceClassifier *c = nullptr;
            EXPECT_EQ(0, FaceClassifierCreate(640, 480, &c));
            EXPECT_EQ(0, FaceClassifierInitFromModel(c, i));
            Classifiers.push_back(c);
        }
        Params.ClassifierCount = count;
        Params.Classifiers = Classifiers.data();
        UpdateScales();
    }
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;
    ~Detector() {
        for (FaceClassifier *c : Classifiers) FaceClassifierFree(c);
    }
    // The extractor's scale update: window / 3 is the inter-ocular distance
    // of a face that fills the window at scale 1.
    void UpdateScales() {
        const double eps = 2.220446049250313e-16, s = Params.ImageRatioStep;
        for (FaceClassifier *c : Classifiers) {
            const double a = c->WindowWidth / 3.0;
            Params.MinScale = float(std::pow(s, std::floor(std::log((Params.MinIod + eps) / a) / std::log(s))));
            Params.MaxScale = float(std::pow(s, std::ceil(std::log((Params.MaxIod - eps) / a) / std::log(s))));
            EXPECT_EQ(0, FaceClassifierPrepare(c, Params.MinScale, Params.ImageRatioStep, Params.MaxScale));
        }
    }
    KResult Detect(const KImage *image, Detections &faces, bool favorLargest = true) {
        return FaceDetect(image, &Params, favorLargest, &faces.List);
    }
};

// A face extractor freed at the end of the scope, with a parameter setter
// that expects success.
struct Extractor {
    HKObject Handle = nullptr;
    Extractor() { EXPECT_EQ(KLExtractorCreate(&Handle), 0); }
    ~Extractor() { KObjectFree(Handle); }
    Extractor(const Extractor &) = delete;
    Extractor &operator=(const Extractor &) = delete;
    template <typename T>
    void Set(KUInt16 id, T value) {
        EXPECT_EQ(KObjectSetParameterW(Handle, id, &value), 0) << id;
    }
};

// The extractor's confidence on 0 .. 100 of a detection (1/1024 units).
inline double Confidence100(const FaceDetection &d) {
    const double c = (d.Confidence / 1024.0 - 25.0) * 2.0;
    return c < 0 ? 0 : c > 100 ? 100 : c;
}

}  // namespace facetest

#endif
