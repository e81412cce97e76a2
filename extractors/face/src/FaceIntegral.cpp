// The detector's integral image with zero margins.
#include "FaceIntegral.hpp"

#include "FaceCommon.hpp"

#include <algorithm>
#include <cstring>

namespace Vantor::Internal {

KResult FaceIntegralCreate(const KImage *pImage, KInt32 marginX, KInt32 marginY, KUInt32 **ppIntegral) {
    if (!pImage) {
        if (ppIntegral) *ppIntegral = nullptr;
        return KSetArgNull(L"pImage");
    }
    if (!ppIntegral) return KSetArgNull(L"ppIntegral");
    *ppIntegral = nullptr;
    if (marginX < 0) return KSetArgNegative(L"marginX");
    if (marginY < 0) return KSetArgNegative(L"marginY");
    const KUInt64 W = pImage->Width, H = pImage->Height;
    const KUInt64 C = W + 2 * KUInt64(marginX) + 1, R = H + 2 * KUInt64(marginY) + 1;
    FaceBlock<KUInt32> table;
    if (KResult r = table.Allocate(C * R, true); r < 0) return r;
    KUInt32 *t = table.Get();
    const auto *pixels = static_cast<const KByte *>(pImage->Planes[0]);
    const size_t stride = pImage->Stride;
    const size_t first = size_t(marginY + 1) * C + size_t(marginX) + 1;
    // Image rows: running row sums plus the element above (row 0 has the
    // zero row of the margin above it).
    for (KUInt64 y = 0; y < H; ++y) {
        const KByte *row = pixels + y * stride;
        KUInt32 *out = t + first + y * C;
        const KUInt32 *above = out - C;
        KUInt32 s = 0;
        for (KUInt64 x = 0; x < W; ++x) {
            s += row[x];
            out[x] = s + above[x];
        }
        // Right margin: the full row prefix.
        std::fill(out + W, out + W + marginX, out[W - 1]);
    }
    // Bottom margin: copies of the last image row, from column marginX + 1 on.
    const KUInt32 *last = t + first + (H - 1) * C;
    for (KInt32 i = 1; i <= marginY; ++i)
        std::memcpy(t + first + (H - 1 + i) * C, last, size_t(W + marginX) * sizeof(KUInt32));
    *ppIntegral = table.Release();
    return 0;
}

KResult FaceIntegralCreateNoMargin(const KImage *pImage, KUInt32 **ppIntegral) {
    return FaceIntegralCreate(pImage, 0, 0, ppIntegral);
}

void FaceIntegralFree(KUInt32 *pIntegral) { KFree(pIntegral); }

}  // namespace Vantor::Internal
