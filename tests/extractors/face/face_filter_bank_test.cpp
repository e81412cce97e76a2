// The Gabor filter bank: kernel geometry, the grids' points and window means,
// the separable grid responses against the direct definition, and the
// response vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "FaceFilterBank.hpp"
#include "KImage.h"
#include "KObject.h"
#include "last_error.hpp"

using namespace Vantor::Internal;
using ktest::IsFailure;

namespace {

// One set of parameters serves both grids. The 81 points are those of the 9 x 9 grid with step 15.
// The grid with step 5 has 29 rows, so buffers are sized from the grid's own counts through
// Grid::Outputs and not from PointCount.
FaceExtractParams Geometry() {
    FaceExtractParams p{};
    p.NormalizedWidth = p.NormalizedHeight = 151;
    p.ScaleCount = 8;
    p.OrientationCount = 16;
    p.PointCount = 81;
    return p;
}

// Owns one filter grid for the length of a test. Copying is deleted because the destructor frees
// the bank, and two copies would free it twice. The constructor uses EXPECT because the ASSERT
// macros of gtest return from the function and cannot be used in a constructor.
struct Grid {
    FaceFilterGrid *Get = nullptr;
    Grid(int half, int step) { EXPECT_EQ(FaceFilterGridCreate(half, step, step, Geometry(), &Get), 0); }
    ~Grid() { FaceGaborBankFree(Get); }
    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;
    // One value for each of the 128 kernels (8 scales x 16 orientations) at each grid point, 128 x
    // 81 = 10368 for the coarse grid. Kernels are the outer index: kernel k at point p is element
    // k x points + p.
    size_t Outputs() const { return size_t(128) * Get->ColumnCount * Get->RowCount; }
};

// The output sequence of std::mt19937 is fixed by the C++ standard, so a seed gives the same image
// on each platform. Rows are packed without padding, which is what the grid functions are given
// here.
std::vector<KUInt8> RandomImage(unsigned seed, int w = 151, int h = 151) {
    std::mt19937 rng(seed);
    std::vector<KUInt8> pixels(size_t(w) * h);
    for (KUInt8 &p : pixels) p = KUInt8(rng() & 255);
    return pixels;
}

// The largest absolute response, the scale of the rounding allowance.
double Largest(const std::vector<double> &a, const std::vector<double> &b) {
    double m = 0;
    // b is read with the indices of a, so it must be at least as long. Empty input gives 0.
    for (size_t i = 0; i < a.size(); ++i) m = std::max({m, std::fabs(a[i]), std::fabs(b[i])});
    return m;
}

}  // namespace

// Kernels are stored scale by scale with 16 orientations each, so scale s and orientation o are at
// s * 16 + o. The expected cells are computed from the closed formula, independently of how the
// bank builds them.
TEST(FaceFilterBank, KernelSizesAmplitudesAndSeparableParts) {
    FaceFilterGrid *bank = nullptr;
    ASSERT_EQ(FaceGaborBankCreate(0, 8, 16, &bank), 0);
    // All sizes are odd, so Width / 2 is the exact centre cell: 55 gives 27, with 27 cells on
    // either side.
    const int sizes[] = {17, 21, 25, 29, 33, 41, 47, 55};
    // Each amplitude is the one before divided by the square root of 2, so two scales halve it:
    // 0.0625, then 0.03125. The values are written to seven decimals, hence the tolerance of half
    // a unit in the last one.
    const double amplitudes[] = {0.0625, 0.0441942, 0.03125, 0.0220971, 0.015625, 0.0110485, 0.0078125, 0.0055243};
    for (int s = 0; s < 8; ++s)
        for (int o = 0; o < 16; ++o) {
            const FaceGaborKernel &k = *bank->Kernels[s * 16 + o];
            EXPECT_EQ(k.Width, sizes[s]);
            EXPECT_EQ(k.Height, sizes[s]);
            // The 16 angles run from 0 to 15/16 of pi; pi itself is not among them.
            EXPECT_NEAR(k.Angle, M_PI * o / 16, 1e-15);
            const int h = k.Width / 2;
            // The centre value is the amplitude (Real) and 0 (Imaginary).
            EXPECT_NEAR(k.Real[h * k.Width + h], amplitudes[s], 5e-8);
            EXPECT_NEAR(k.Imaginary[h * k.Width + h], 0.0, 1e-18);
            // K(x, y) = A g(x) g(y) exp(i k (x cos + y sin)) at a corner cell.
            const double x = -h, y = h - 1, A = k.Frequency * k.Frequency / 39.47841760435743;
            const double env = A * std::exp(-A * (x * x + y * y) / 2);
            const double phase = k.Frequency * (x * std::cos(k.Angle) + y * std::sin(k.Angle));
            // For the 17 x 17 kernel h is 8, so x = -8 and y = 7 give row 15, column 0, cell 255.
            // Because x and y differ in size and in sign, exchanged axes or a flipped sine term
            // would show up here.
            const size_t cell = size_t(y + h) * k.Width + size_t(x + h);
            EXPECT_NEAR(k.Real[cell], env * std::cos(phase), 1e-15);
            EXPECT_NEAR(k.Imaginary[cell], env * std::sin(phase), 1e-15);
        }
    FaceGaborBankFree(bank);
    FaceGaborBankFree(nullptr);
    EXPECT_EQ(FaceGaborBankCreate(0, 8, 16, nullptr), -1);
    FaceGaborKernel *kernel = nullptr;
    // A refused creation leaves the output pointer null, so there is nothing to free afterwards.
    EXPECT_EQ(FaceGaborKernelCreate(0.0, 0.0, &kernel), -1);
    EXPECT_EQ(kernel, nullptr);
}

// A grid has 2 x half + 1 points along an axis, centred on pixel 75: half 4 with step 15 gives 9
// points from 15 to 135, half 14 with step 5 gives 29 points from 5 to 145.
TEST(FaceFilterBank, GridsHaveTheirPointsAndClippedMeans) {
    Grid coarse(4, 15), fine(14, 5);
    ASSERT_EQ(coarse.Get->ColumnCount, 9);
    ASSERT_EQ(fine.Get->RowCount, 29);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(coarse.Get->Columns[i], 15 + 15 * i);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(fine.Get->Rows[i], 5 + 5 * i);
    // At the coarse corner point (15, 15) the largest kernel (half size 27)
    // is clipped to offsets -15 .. 27: its mean is over that part only.
    const FaceGaborKernel &k = *coarse.Get->Kernels[7 * 16 + 3];
    double re = 0, im = 0;
    // The kernel is indexed from its own corner, so 27 is added to each offset and 55 cells make a
    // row. Offsets -15 to 27 are 43 values, the divisor used for each axis below.
    for (int y = -15; y <= 27; ++y)
        for (int x = -15; x <= 27; ++x) {
            re += k.Real[size_t(y + 27) * 55 + size_t(x + 27)];
            im += k.Imaginary[size_t(y + 27) * 55 + size_t(x + 27)];
        }
    // The means are laid out like the responses, 81 points per kernel. The first entry of the
    // kernel's block belongs to point (15, 15).
    EXPECT_NEAR(coarse.Get->RealMeans[(7 * 16 + 3) * 81], re / (43.0 * 43.0), 1e-15);
    EXPECT_NEAR(coarse.Get->ImaginaryMeans[(7 * 16 + 3) * 81], im / (43.0 * 43.0), 1e-15);
    // A point outside the image is refused.
    const KInt32 outside[] = {151};
    // The last valid coordinate is 150, so 151 is the smallest one that must be refused.
    EXPECT_EQ(FaceGridSetup(coarse.Get, outside, 1, outside, 1, 151, 151), -2);
}

TEST(FaceFilterBank, UniformImagesGiveZeroResponsesAlsoAtTheBorder) {
    // With the clipped means subtracted every kernel is zero-mean over the
    // window it sees, so a flat image responds with nothing anywhere.
    for (int half : {4, 14}) {
        Grid grid(half, half == 4 ? 15 : 5);
        for (KUInt8 level : {0, 97, 255}) {
            const std::vector<KUInt8> flat(151 * 151, level);
            // Where the direct sums are skipped, dre and dim keep their initial zeros, so the
            // common loop below can check all four arrays on both grids.
            std::vector<double> re(grid.Outputs()), im(grid.Outputs()), dre(grid.Outputs()), dim(grid.Outputs());
            ASSERT_EQ(FaceGridResponses(grid.Get, 151, 151, flat.data(), re.data(), im.data()), 0);
            // The direct sums on the fine grid are slow and already checked
            // against the separable ones on random images.
            if (half == 4) {
                ASSERT_EQ(FaceGridResponsesDirect(grid.Get, 151, 151, flat.data(), dre.data(), dim.data()), 0);
            }
            for (size_t i = 0; i < re.size(); ++i) {
                // The expected value is zero, so the allowance is absolute; a relative one would
                // shrink to nothing.
                ASSERT_NEAR(re[i], 0.0, 1e-9) << i;
                ASSERT_NEAR(im[i], 0.0, 1e-9) << i;
                ASSERT_NEAR(dre[i], 0.0, 1e-9) << i;
                ASSERT_NEAR(dim[i], 0.0, 1e-9) << i;
            }
        }
    }
}

TEST(FaceFilterBank, SeparableResponsesEqualTheDirectDefinition) {
    const struct {
        int half, step;
        unsigned seed;
    } cases[] = {{4, 15, 1}, {4, 15, 2}, {14, 5, 3}};
    for (const auto &c : cases) {
        Grid grid(c.half, c.step);
        const std::vector<KUInt8> image = RandomImage(c.seed);
        std::vector<double> re(grid.Outputs()), im(grid.Outputs()), dre(grid.Outputs()), dim(grid.Outputs());
        ASSERT_EQ(FaceGridResponses(grid.Get, 151, 151, image.data(), re.data(), im.data()), 0);
        ASSERT_EQ(FaceGridResponsesDirect(grid.Get, 151, 151, image.data(), dre.data(), dim.data()), 0);
        // The allowance follows the largest response and not the single value, because a response
        // close to zero can be the difference of large terms and carries their rounding error.
        const double tolerance = 1e-10 * Largest(dre, dim);
        for (size_t i = 0; i < re.size(); ++i) {
            ASSERT_NEAR(re[i], dre[i], tolerance) << "seed " << c.seed << " output " << i;
            ASSERT_NEAR(im[i], dim[i], tolerance) << "seed " << c.seed << " output " << i;
        }
    }
}

// The vectors are ordered by point and the grid responses by kernel. Each point owns 129 doubles:
// the norm first, then the 128 magnitudes. The expected values come from the direct sums, so an
// error in the separable path cannot cancel out.
TEST(FaceFilterBank, ResponseVectorsHoldNormThenMagnitudes) {
    Grid grid(4, 15);
    const std::vector<KUInt8> pixels = RandomImage(7);
    HKObject image = nullptr;
    ASSERT_EQ(KImageCreate(0x301001, 151, 151, 151, 0, 0, &image), 0);
    KImage *img = reinterpret_cast<KImage *>(image);
    // One run of bytes fills the plane because the stride passed above equals the width; with
    // padding the rows would have to be copied one by one.
    std::copy(pixels.begin(), pixels.end(), static_cast<KUInt8 *>(img->Planes[0]));
    std::vector<double> vectors(81 * 129);
    ASSERT_EQ(FaceComputeResponses(img, grid.Get, vectors.data()), 0);
    std::vector<double> re(grid.Outputs()), im(grid.Outputs());
    ASSERT_EQ(FaceGridResponsesDirect(grid.Get, 151, 151, pixels.data(), re.data(), im.data()), 0);
    for (int p = 0; p < 81; ++p) {
        double total = 0;
        for (int k = 0; k < 128; ++k) {
            const size_t at = size_t(k) * 81 + p;
            const double magnitude = std::hypot(re[at], im[at]);
            // The added 1 keeps the allowance from vanishing for tiny magnitudes, while large ones
            // get a relative allowance.
            EXPECT_NEAR(vectors[size_t(p) * 129 + 1 + k], magnitude, 1e-9 * (1 + magnitude));
            total += magnitude * magnitude;
        }
        EXPECT_NEAR(vectors[size_t(p) * 129], std::sqrt(total), 1e-8 * (1 + std::sqrt(total)));
    }

    EXPECT_TRUE(IsFailure(FaceComputeResponses(nullptr, grid.Get, vectors.data()), KE_ArgumentNull,
                          L"pImage is NULL", L"pImage"));
    EXPECT_TRUE(IsFailure(FaceComputeResponses(img, grid.Get, nullptr), KE_ArgumentNull, L"pResponses is NULL",
                          L"pResponses"));
    // img points at this same object, so it must not be used from here on. The handle variable is
    // reused by the loop below.
    KObjectFree(image);
    // A padded stride, or a size other than the grid's, is refused.
    for (KUInt32 w : {151u, 150u}) {
        // Each case breaks one condition: width 151 has stride 152, while width 150 is packed and
        // wrong in size alone.
        ASSERT_EQ(KImageCreate(0x301001, w, 151, w == 151 ? 152 : 150, 0, 0, &image), 0);
        EXPECT_TRUE(IsFailure(FaceComputeResponses(reinterpret_cast<KImage *>(image), grid.Get, vectors.data()),
                              KE_Argument, L"pImage is invalid", L"pImage"));
        KObjectFree(image);
    }
    // The grid functions' own codes.
    EXPECT_EQ(FaceGridResponses(grid.Get, 150, 151, pixels.data(), re.data(), im.data()), -2);
    // A missing grid or missing pixels give -1, a size that does not match the grid gives -2.
    EXPECT_EQ(FaceGridResponses(nullptr, 151, 151, pixels.data(), re.data(), im.data()), -1);
    EXPECT_EQ(FaceGridResponsesDirect(grid.Get, 151, 151, nullptr, re.data(), im.data()), -1);
}

TEST(FaceFilterBank, BoxSumsAndIntegralTables) {
    Grid grid(4, 15);
    const std::vector<KUInt8> pixels = RandomImage(11);
    // The sums do not depend on orientation, so there is one per scale and point. The caller owns
    // the array and releases it with std::free.
    KInt32 *sums = FaceGridBoxSums(grid.Get, 151, 151, pixels.data());
    ASSERT_NE(sums, nullptr);
    // Scale 7 (half size 27) at the point (15, 135): columns 0 .. 42, rows 108 .. 150.
    KInt32 expected = 0;
    // Rows 135 - 27 = 108 to 162 are cut at 150. The sum is at most 43 x 43 x 255 = 471495, well
    // within 32 bits.
    for (int y = 108; y <= 150; ++y)
        for (int x = 0; x <= 42; ++x) expected += pixels[size_t(y) * 151 + x];
    EXPECT_EQ(sums[(7 * 9 + 8) * 9 + 0], expected);
    std::free(sums);
    EXPECT_EQ(FaceGridBoxSums(nullptr, 151, 151, pixels.data()), nullptr);

    const double values[] = {1, 2, 3, 4, 5, 6};
    double table[12];
    // The table has one more row and column than the image, 4 x 3 = 12 entries, with zeros in
    // front. Row 1, column 1 is the first pixel alone, and the last entry is the total, 21.
    FaceIntegralImageDouble(3, 2, values, table);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[4 + 1], 1);
    EXPECT_EQ(table[2 * 4 + 3], 21);
    // The offset (1, 0) from the centre (1, 1) turns into (0, 1). The third argument therefore
    // acts as the sine and the fourth as the cosine; exchanged, they would leave the point where
    // it is.
    FacePointF turned = FacePointRotate({2, 1}, {1, 1}, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(turned.X, 1);
    EXPECT_FLOAT_EQ(turned.Y, 2);
    EXPECT_DOUBLE_EQ(FacePointDistance({0, 0}, {3, 4}), 5.0);
}
