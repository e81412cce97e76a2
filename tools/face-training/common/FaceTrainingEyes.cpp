#include "FaceTrainingEyes.hpp"

#include "KCore.h"
#include "KImage.h"
#include "KLExtractor.h"
#include "KParameter.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace FaceTraining {

bool ReadEyeList(const std::string &path, std::map<std::string, EyePair> *pEyes) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        EyePair e;
        if (fields >> name >> e.X0 >> e.Y0 >> e.X1 >> e.Y1) (*pEyes)[name] = e;
    }
    return true;
}

bool ReadTemEyes(const std::string &path, EyePair *pEyes) {
    std::ifstream in(path);
    int count = 0;
    if (!(in >> count) || count < 2) return false;
    double v[4];
    for (double &d : v)
        if (!(in >> d)) return false;
    *pEyes = EyePair{v[0] / 2, v[1] / 2, v[2] / 2, v[3] / 2};
    return true;
}

ProductEyeFinder::ProductEyeFinder() {
    HKObject extractor = nullptr;
    if (KLExtractorCreate(&extractor) < 0) return;
    const KBool on = 1;
    KObjectSetParameterW(extractor, KLEP_USE_RADIAL_SYMMETRY, &on);
    // Every vote counts: the angle and centre tests against the box's eye
    // line still apply, and the caller checks the pair's plausibility.
    const KInt32 anyVote = 0;
    KObjectSetParameterW(extractor, KLEP_RSV_THRESHOLD, &anyVote);
    m_extractor = extractor;
}

ProductEyeFinder::~ProductEyeFinder() {
    if (m_extractor) KObjectFree(static_cast<HKObject>(m_extractor));
}

bool ProductEyeFinder::Find(const Gray &image, EyePair *pEyes, double pBox[4]) {
    if (!m_extractor) return false;
    const GrayImage product(image);
    const HKImage hImage = product.Get();
    if (!hImage) return false;
    const HKObject extractor = static_cast<HKObject>(m_extractor);
    KInt32 detected = 0;
    KLFace face{};
    KLDetectionDetails details{};
    auto bothFound = [&] { return details.FirstEyeConfidence == 50.0 && details.SecondEyeConfidence == 50.0; };
    bool ok = KLExtractorDetectFace(extractor, hImage, &detected, &face) >= 0 && detected &&
              KLExtractorDetectFacialFeatures(extractor, hImage, &face, &details) >= 0 && bothFound();
    // The search looks in a small crop around the box's eyes, so its result
    // leans towards them; search again around the eyes found until they
    // stay (at most 4 times): a box whose own eyes are the found ones. At
    // least one repeat must find both eyes.
    for (int pass = 0; ok && pass < 4; ++pass) {
        const double x0 = details.FirstEye.X, y0 = details.FirstEye.Y, x1 = details.SecondEye.X,
                     y1 = details.SecondEye.Y;
        const double iod = std::hypot(x1 - x0, y1 - y0);
        KLFace around = face;
        around.Width = around.Height = static_cast<KInt32>(std::lround(2 * iod));
        around.X = static_cast<KInt32>(std::lround(0.5 * (x0 + x1) - 0.5 * around.Width));
        around.Y = static_cast<KInt32>(std::lround(0.5 * (y0 + y1) - 0.25 * around.Height));
        around.Roll = 0;
        KLDetectionDetails next{};
        const KLDetectionDetails last = details;
        if (KLExtractorDetectFacialFeatures(extractor, hImage, &around, &next) < 0) {
            ok = false;
            break;
        }
        details = next;
        if (!bothFound()) {
            // After one successful repeat the last found eyes stand.
            ok = pass > 0;
            details = last;
            break;
        }
        const double moved = std::max(std::hypot(details.FirstEye.X - x0, details.FirstEye.Y - y0),
                                      std::hypot(details.SecondEye.X - x1, details.SecondEye.Y - y1));
        if (moved < 1.0) break;
    }
    if (ok) {
        *pEyes = EyePair{static_cast<double>(details.FirstEye.X), static_cast<double>(details.FirstEye.Y),
                         static_cast<double>(details.SecondEye.X), static_cast<double>(details.SecondEye.Y)};
        pBox[0] = face.X;
        pBox[1] = face.Y;
        pBox[2] = face.Width;
        pBox[3] = face.Height;
    }
    return ok;
}

}  // namespace FaceTraining
