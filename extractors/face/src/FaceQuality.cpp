// Grey-level, uniformity and sharpness measures of a normalised face image.
#include "FaceQuality.hpp"

#include "FacePixels.hpp"
#include "internal/KCheck.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vantor::Internal {

namespace {

// The offset is formed in 64 bits, so large images do not overflow it.
inline const KByte *Row(const KImage &image, KInt64 y) {
    return static_cast<const KByte *>(image.Planes[0]) + y * KInt64(image.Stride);
}

// Clears the table itself, as callers pass it uninitialised. An image without pixels leaves every
// count at zero.
void GrayHistogram(const KImage &image, KInt64 histogram[256]) {
    std::fill(histogram, histogram + 256, KInt64(0));
    for (KInt64 y = 0; y < image.Height; ++y) {
        const KByte *row = Row(image, y);
        for (KInt64 x = 0; x < image.Width; ++x) ++histogram[row[x]];
    }
}

KInt32 LevelsPresent(const KInt64 histogram[256]) {
    return static_cast<KInt32>(std::count_if(histogram, histogram + 256, [](KInt64 n) { return n != 0; }));
}

// Count 0 is taken out first because its logarithm is minus infinity, which would clamp to 0
// instead of 255. Example: 100 levels give (6.644 - 6) x 127.5 = 82.
KByte GrayLevelQualityOf(KInt32 count) {
    if (count == 0) return 255;
    return FaceRoundClampByte((std::log(double(count)) / std::log(2.0) - 6.0) * 255.0 * 0.5);
}

// 500 uniform pixels of 10000 are 5 percent and give 16 x 11 = 176. An image without pixels
// divides 0 by 0, and the rounding turns that NaN into 0.
KByte UniformityQualityOf(const KImage &image, KInt32 uniform) {
    const double n = double(image.Width) * double(image.Height);
    return FaceRoundClampByte(16.0 * (16.0 - 100.0 * double(uniform) / n));
}

// The pieces meet at their borders: both formulas round to 128 at s = 1, and the upper one reaches
// 255 at s = 4. NaN fails every comparison and gives 0.
KByte SharpnessQualityOf(double s) {
    if (s > 4.0) return 255;
    if (s > 1.0) return FaceRoundClampByte(42.33 * s + 85.66);
    if (s > 0.5) return FaceRoundClampByte(256.0 * s - 128.0);
    return 0;
}

// The rows of an image are read through its stride, so a padded image is
// measured on its pixels alone.
KInt32 UniformPixels(const KImage &image, KInt64 radius, KInt64 percent) {
    const KInt64 W = image.Width, H = image.Height;
    // A negative radius becomes 0. One beyond the larger side already covers the whole image, so
    // capping it changes no result and bounds the sums below.
    const KInt64 r = std::clamp<KInt64>(radius, 0, std::max(W, H));
    KInt32 histogram[256];
    KInt64 uniform = 0;
    for (KInt64 y = 0; y < H; ++y) {
        const KInt64 top = std::max(y - r, KInt64(0)), bottom = std::min(y + r, H - 1);
        // Adds or removes one column of the window; top and bottom stay fixed for the whole row of
        // centres.
        auto column = [&](KInt64 x, KInt32 sign) {
            for (KInt64 row = top; row <= bottom; ++row) histogram[Row(image, row)[x]] += sign;
        };
        std::fill(histogram, histogram + 256, 0);
        // Fills the window for x = 0; after that it slides by one column per pixel instead of
        // being recounted.
        for (KInt64 x = 0; x <= std::min(r, W - 1); ++x) column(x, 1);
        for (KInt64 x = 0; x < W; ++x) {
            // The clipped window's pixel count. With radius 4 it is 81 inside a large image but 25
            // at a corner, so at 50 percent the mode must reach 41 or 13.
            const KInt64 n = (bottom - top + 1) * (std::min(x + r, W - 1) - std::max(x - r, KInt64(0)) + 1);
            const KInt64 mode = *std::max_element(histogram, histogram + 256);
            if (mode * 100 >= n * percent + 50) ++uniform;
            // Prepares the window for x + 1: the column entering on the right and the one leaving
            // on the left, each skipped when it lies outside the image.
            if (x + r + 1 < W) column(x + r + 1, 1);
            if (x - r >= 0) column(x - r, -1);
        }
    }
    return static_cast<KInt32>(uniform);
}

double SharpnessOf(const KImage &image) {
    const KInt64 W = image.Width, H = image.Height;
    if (W < 3 || H < 3) return 0.0;
    double total = 0.0;
    for (KInt64 y = 1; y < H - 1; ++y) {
        const KByte *up = Row(image, y - 1), *row = Row(image, y), *down = Row(image, y + 1);
        for (KInt64 x = 1; x < W - 1; ++x) {
            const int sum = up[x - 1] + up[x] + up[x + 1] + row[x - 1] + row[x] + row[x + 1] + down[x - 1] +
                            down[x] + down[x + 1];
            total += std::fabs(double(row[x]) - double(sum) * 0.1111111111111111);
        }
    }
    // Border pixels add nothing to the total but still count in the divisor. A 3 x 3 image with 90
    // in the middle and 0 around it gives |90 - 10| / 9 = 8.89.
    return total / (double(W) * double(H));
}

}  // namespace

KResult FaceCountGrayLevels(const KImage *pImage, KInt32 *pCount) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pCount) return KSetArgNull(L"pCount");
    KInt64 histogram[256];
    GrayHistogram(*pImage, histogram);
    *pCount = LevelsPresent(histogram);
    return 0;
}

KResult FaceGrayLevelQuality(const KImage *pImage, KInt32 count, KByte *pQuality) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pQuality) return KSetArgNull(L"pQuality");
    *pQuality = GrayLevelQualityOf(count);
    return 0;
}

KResult FaceCountUniformPixels(const KImage *pImage, KInt32 r, KInt32 b, KInt32 *pCount) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pCount) return KSetArgNull(L"pConsts");
    *pCount = UniformPixels(*pImage, r, b);
    return 0;
}

KResult FaceUniformityQuality(const KImage *pImage, KInt32 uniform, KByte *pQuality) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pQuality) return KSetArgNull(L"pQuality");
    *pQuality = UniformityQualityOf(*pImage, uniform);
    return 0;
}

KResult FaceSharpness(const KImage *pImage, KDouble *pSharpness) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pSharpness) return KSetArgNull(L"pSharpness");
    *pSharpness = SharpnessOf(*pImage);
    return 0;
}

KResult FaceSharpnessQuality(const KImage *pImage, KDouble sharpness, KByte *pQuality) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pQuality) return KSetArgNull(L"pQuality");
    *pQuality = SharpnessQualityOf(sharpness);
    return 0;
}

KResult KFaceGetQualityDetails(const KImage *pImage, KLFaceQualityDetails *pFaceQualityDetails) {
    // Cleared before the argument checks, so that an error they record survives.
    KErrorClear();
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pFaceQualityDetails) return KSetArgNull(L"pFaceQualityDetails");
    KLFaceQualityDetails &details = *pFaceQualityDetails;
    KInt64 histogram[256];
    GrayHistogram(*pImage, histogram);
    details.GrayLevelQuality = GrayLevelQualityOf(LevelsPresent(histogram));
    // Windows of up to 9 x 9 pixels, half filled by one grey level.
    details.UniformityQuality = UniformityQualityOf(*pImage, UniformPixels(*pImage, 4, 50));
    details.SharpnessQuality = SharpnessQualityOf(SharpnessOf(*pImage));
    // Taken last, from the three values just stored; one poor measure decides: 200, 176 and 90
    // give 90.
    details.Quality = std::min({details.GrayLevelQuality, details.UniformityQuality, details.SharpnessQuality});
    return 0;
}

}  // namespace Vantor::Internal
