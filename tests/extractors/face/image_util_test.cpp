// Small image utilities: label images, Otsu threshold, argmax, the quartic,
// Sobel gradients, local maxima, and the radial symmetry transform finding
// the centre of a drawn disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KLArray2D.hpp"
#include "internal/KMemoryFaults.hpp"
#include "KLImageUtil.hpp"

namespace {

using namespace Vantor::Internal;

// A 6 x 4 label image with three regions of 5, 3 and 7 pixels.
const KInt32 kW = 6, kH = 4;
const std::vector<KInt32> kLabels = {
    1, 1, 0, 0, 3, 3,  //
    1, 1, 0, 2, 3, 3,  //
    1, 0, 0, 2, 3, 3,  //
    0, 0, 0, 2, 0, 3,  //
};

TEST(ImageUtil, LabelsAbsentFromRowAndTheirRemoval) {
    std::vector<KInt32> flags(3, -1);
    FaceLabelsAbsentFromRow(kW, kLabels.data(), 0, flags.data(), 3);
    EXPECT_EQ(flags, (std::vector<KInt32>{0, 1, 0}));
    FaceLabelsAbsentFromRow(kW, kLabels.data(), 3, flags.data(), 3);
    EXPECT_EQ(flags, (std::vector<KInt32>{1, 0, 0}));
    // Labels beyond the table are skipped.
    FaceLabelsAbsentFromRow(kW, kLabels.data(), 1, flags.data(), 2);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 0);

    std::vector<KInt32> labels = kLabels;
    const std::vector<KInt32> removeFirstAndThird = {1, 0, 1};
    FaceRemoveFlaggedLabels(kW, kH, labels.data(), removeFirstAndThird.data());
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], kLabels[i] == 2 ? 2 : 0) << i;
}

TEST(ImageUtil, LargestLabelAndSmallLabels) {
    std::vector<FaceRegionCount> counts(3);
    EXPECT_EQ(FaceLargestLabel(kW, kH, kLabels.data(), counts.data(), 3), 2);
    EXPECT_EQ(counts[0].index, 2);
    EXPECT_EQ(counts[0].count, 7);
    EXPECT_EQ(counts[1].index, 0);
    EXPECT_EQ(counts[1].count, 5);
    EXPECT_EQ(counts[2].index, 1);
    EXPECT_EQ(counts[2].count, 3);
    EXPECT_EQ(FaceLargestLabel(kW, kH, kLabels.data(), counts.data(), 0), -1);
    EXPECT_GT(FaceCompareByCountDesc(FaceRegionCount{0, 1}, FaceRegionCount{1, 9}), 0);
    EXPECT_EQ(FaceCompareByCountDesc(FaceRegionCount{0, 4}, FaceRegionCount{1, 4}), 0);

    FaceLargestLabel(kW, kH, kLabels.data(), counts.data(), 3);
    // Every count exceeds 2: nothing changes.
    std::vector<KInt32> labels = kLabels;
    EXPECT_EQ(FaceRemoveSmallLabels(kW, kH, labels.data(), counts.data(), 3, 2), 0);
    EXPECT_EQ(labels, kLabels);
    // Limit 5: the regions of 5 and 3 pixels go, the 7 stays.
    EXPECT_EQ(FaceRemoveSmallLabels(kW, kH, labels.data(), counts.data(), 3, 5), 0);
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], kLabels[i] == 3 ? 3 : 0) << i;

    labels = kLabels;
    KMemorySetFailAfter(0);
    EXPECT_EQ(FaceRemoveSmallLabels(kW, kH, labels.data(), counts.data(), 3, 5), -4);
    KMemorySetFailAfter(-1);
    EXPECT_EQ(labels, kLabels);
}

TEST(ImageUtil, LabelExtremesAndMeanRow) {
    // Both points start at {3, 2}; labels 1 and 3 reach columns 0 and 5.
    const FaceRegionCount listed[] = {{0, 5}, {2, 7}};
    FacePoint left{-1, -1}, right{-1, -1};
    FaceLabelExtremes(kW, 0, kH, kLabels.data(), listed, 2, left, right);
    EXPECT_EQ(left.x, 0);
    EXPECT_EQ(left.y, 0);
    EXPECT_EQ(right.x, 5);
    EXPECT_EQ(right.y, 0);
    // Label 2 lies only in column 3, which moves neither point.
    const FaceRegionCount second[] = {{1, 3}};
    FaceLabelExtremes(kW, 0, kH, kLabels.data(), second, 1, left, right);
    EXPECT_EQ(left.x, 3);
    EXPECT_EQ(left.y, 2);
    EXPECT_EQ(right.x, 3);
    EXPECT_EQ(right.y, 2);
    // Nothing listed in the rows scanned: both stay at the start point.
    FaceLabelExtremes(kW, 3, 4, kLabels.data(), listed, 1, left, right);
    EXPECT_EQ(left.x, 3);
    EXPECT_EQ(left.y, 0);
    EXPECT_EQ(right.x, 3);
    EXPECT_EQ(right.y, 0);

    // Columns within 0.2 x 6 = 1.2 of column 4: 3, 4 and 5.
    FacePoint point{4, -1};
    FaceMeanRowNearColumn(kW, 0, kH, kLabels.data(), point);
    EXPECT_EQ(point.y, (0 + 0 + 1 + 1 + 1 + 2 + 2 + 2 + 3 + 3) / 10);
    EXPECT_EQ(point.x, 4);
    point = FacePoint{2, 7};
    FaceMeanRowNearColumn(kW, 3, 4, kLabels.data(), point);
    EXPECT_EQ(point.y, 3);  // only label 2 at (3, 3)
    point = FacePoint{1, 7};
    FaceMeanRowNearColumn(kW, 3, 4, kLabels.data(), point);
    EXPECT_EQ(point.y, 0);  // nothing near column 1 in row 3
}

TEST(ImageUtil, OtsuThreshold) {
    std::vector<KInt32> histogram(256, 0);
    EXPECT_EQ(FaceOtsuThreshold(histogram.data()), 0);
    histogram[10] = 100;
    EXPECT_EQ(FaceOtsuThreshold(histogram.data()), 0);  // one level only
    histogram[200] = 100;
    EXPECT_EQ(FaceOtsuThreshold(histogram.data()), 10);

    // Two spread clusters: the threshold separates them.
    std::fill(histogram.begin(), histogram.end(), 0);
    for (int level = 40; level <= 60; ++level) histogram[std::size_t(level)] = 50 - std::abs(level - 50);
    for (int level = 150; level <= 190; ++level) histogram[std::size_t(level)] = 30 - std::abs(level - 170);
    const KInt32 t = FaceOtsuThreshold(histogram.data());
    EXPECT_GE(t, 60);
    EXPECT_LT(t, 150);
}

TEST(ImageUtil, ArgMaxAndPolynomial) {
    const std::vector<KInt32> flat(12, 4);
    FacePoint p{-1, -1};
    FaceArgMax(4, 3, flat.data(), 1, 3, p);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 0);

    const std::vector<KInt32> values = {
        9, 1, 2, 9,  //
        0, 5, 7, 9,  //
        0, 7, 3, 9,  //
    };
    FaceArgMax(4, 3, values.data(), 1, 3, p);  // columns 1 and 2 only
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 1);
    FaceArgMax(4, 3, values.data(), 0, 4, p);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);

    EXPECT_EQ(FacePolynomial4(2.0, 1.0, 2.0, 3.0, 4.0), 52.0);
    EXPECT_EQ(FacePolynomial4(0.0, 1.0, 2.0, 3.0, 4.0), 0.0);
    EXPECT_EQ(FacePolynomial4(-1.0, 0.0, 0.0, 0.0, 5.0), -5.0);
}

TEST(ImageUtil, SobelGradients) {
    // 5 x 6: dark (0) above row 3, bright (100) from row 3 down; and the
    // transposed picture for the horizontal gradient.
    const KInt32 W = 5, H = 6;
    std::vector<KByte> rows(std::size_t(W * H)), columns(std::size_t(H * W));
    for (KInt32 y = 0; y < H; ++y)
        for (KInt32 x = 0; x < W; ++x) rows[std::size_t(y * W + x)] = y >= 3 ? 100 : 0;
    for (KInt32 y = 0; y < W; ++y)
        for (KInt32 x = 0; x < H; ++x) columns[std::size_t(y * H + x)] = x >= 3 ? 100 : 0;
    std::vector<KInt32> gy(rows.size(), 77), gx(columns.size(), 77);
    FaceSobelY(W, H, rows.data(), gy.data());
    FaceSobelX(H, W, columns.data(), gx.data());
    for (KInt32 y = 0; y < H; ++y)
        for (KInt32 x = 0; x < W; ++x) {
            const bool border = x == 0 || y == 0 || x == W - 1 || y == H - 1;
            const KInt32 expected = (!border && (y == 2 || y == 3)) ? -400 : 0;
            EXPECT_EQ(gy[std::size_t(y * W + x)], expected) << x << "," << y;
            // The transposed picture's horizontal gradient: right minus left.
            EXPECT_EQ(gx[std::size_t(x * H + y)], -expected) << y << "," << x;
        }
}

TEST(ImageUtil, LocalMaxima) {
    const KInt32 W = 6, H = 5;
    const std::vector<KInt32> in = {
        0, 0, 0, 0, 0, 0,  //
        0, 5, 5, 1, 0, 0,  //
        0, 5, 5, 1, 9, 0,  //
        0, 1, 1, 1, 0, 0,  //
        0, 0, 0, 0, 0, 8,  //
    };
    std::vector<KInt32> out(in.size(), -1);
    FaceLocalMaxima(W, H, in.data(), out.data(), 1, 2);
    const std::vector<KInt32> expected = {
        0, 0, 0, 0, 0, 0,  //
        0, 5, 5, 0, 0, 0,  //  the plateau keeps every pixel
        0, 5, 5, 0, 9, 0,  //
        0, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0,  //  8 lies on the border
    };
    EXPECT_EQ(out, expected);
    FaceLocalMaxima(W, H, in.data(), out.data(), 1, 6);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i == 2 * 6 + 4 ? 9 : 0) << i;
    // Radius 2: the 9 lies in the window of both candidates.
    FaceLocalMaxima(W, H, in.data(), out.data(), 2, 0);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST(ImageUtil, RadialSymmetryFindsTheCentreOfADisc) {
    // A dark disc of radius 8 centred at (37, 22) on a bright ground.
    const KInt32 W = 64, H = 48, cx = 37, cy = 22, radius = 8;
    std::vector<KByte> image(std::size_t(W * H));
    for (KInt32 y = 0; y < H; ++y)
        for (KInt32 x = 0; x < W; ++x)
            image[std::size_t(y * W + x)] = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius ? 20 : 220;
    std::vector<KInt32> gx(image.size()), gy(image.size()), out(image.size(), -1);
    FaceSobelX(W, H, image.data(), gx.data());
    FaceSobelY(W, H, image.data(), gy.data());
    ASSERT_EQ(FaceRadialSymmetry(W, H, gx.data(), gy.data(), out.data(), radius - 2, radius + 3), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](KInt32 v) { return v >= 0; }));
    FacePoint best{-1, -1};
    FaceArgMax(W, H, out.data(), 0, W, best);
    EXPECT_LE(std::abs(best.x - cx), 1) << best.x;
    EXPECT_LE(std::abs(best.y - cy), 1) << best.y;

    // No radius: no votes.
    ASSERT_EQ(FaceRadialSymmetry(W, H, gx.data(), gy.data(), out.data(), 5, 5), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](KInt32 v) { return v == 0; }));

    // Without working memory the output is 0 and the result says so.
    std::fill(out.begin(), out.end(), -1);
    KMemorySetFailAfter(0);
    EXPECT_EQ(FaceRadialSymmetry(W, H, gx.data(), gy.data(), out.data(), 6, 11), -4);
    KMemorySetFailAfter(-1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](KInt32 v) { return v == 0; }));
}

TEST(ImageUtil, RadialSymmetryVotesAgainstTheGradient) {
    // One pixel with a gradient pointing right (brighter to the right)
    // votes to its left: at radius k the pixel x - trunc(0.5 + k).
    const KInt32 W = 9, H = 1;
    std::vector<KInt32> gx(9, 0), gy(9, 0), out(9, -1);
    // Zero gradients vote too (theta 0, magnitude 0): only O counts them,
    // so their products stay 0 unless a magnitude lands there as well.
    gx[6] = 30;
    gy[6] = 40;  // magnitude 50, theta = atan2(-40, 30): up and right
    ASSERT_EQ(FaceRadialSymmetry(W, H, gx.data(), gy.data(), out.data(), 1, 3), 0);
    // cos 0.6, sin -0.8: radius 1 gives u = trunc(1.1) = 1, v = trunc(-0.3)
    // = 0, the pixel (5, 0); radius 2 gives u = trunc(1.7) = 1,
    // v = trunc(-1.1) = -1, the pixel (5, 1), outside. Pixel 5 also gets
    // the zero-gradient vote of pixel 7 at radius 2: O = -2, M = -50.
    EXPECT_EQ(out[5], 2 * 50);
    for (KInt32 x = 0; x < W; ++x) {
        if (x == 5) continue;
        EXPECT_EQ(out[std::size_t(x)], 0) << x;
    }
}

}  // namespace
