// Views of a face, their quality gate, normalisation, responses and codes.
#include "FaceFeatureExtraction.hpp"

#include "FaceCommon.hpp"
#include "FaceFeatures.hpp"
#include "FaceFilterBank.hpp"
#include "FaceInterlace.hpp"
#include "FacePhotometric.hpp"
#include "FacePixels.hpp"
#include "FaceQuality.hpp"
#include "FaceSubrecords.hpp"
#include "FaceSynthesize.hpp"

#include <algorithm>
#include <cmath>

namespace Vantor::Internal {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr KUInt16 kFaceCbeffProductType = 770;  // 0x0302

// Center, Side and Corner each take their own translation type, so one parameter switches off or
// re-grids a whole group of views.
enum class ViewKind { Center, Side, Corner };

struct View {
    int Yaw;    // -1, 0 or +1 times YawAngle
    int Pitch;  // -1, 0 or +1 times PitchAngle
    ViewKind Kind;
};

// The center view must stay first: the quality gate runs on it, and a rejected face leaves before
// anything has been written to the record.
const View kViews[9] = {{0, 0, ViewKind::Center},  {+1, 0, ViewKind::Side},     {0, +1, ViewKind::Side},
                        {-1, 0, ViewKind::Side},   {0, -1, ViewKind::Side},     {+1, +1, ViewKind::Corner},
                        {-1, -1, ViewKind::Corner}, {-1, +1, ViewKind::Corner}, {+1, -1, ViewKind::Corner}};

// A negative type drops the view, 0 sends it through the coarse grid, and a positive one goes
// through the fine grid and on to FaceBuildSubrecords.
KInt32 TranslationType(const FaceExtractParams &params, ViewKind kind) {
    switch (kind) {
    case ViewKind::Center: return params.CenterTranslType;
    case ViewKind::Side: return params.SideTranslType;
    case ViewKind::Corner: return params.CornerTranslType;
    }
    return -1;
}

// The distance of the eyes. The squares are summed in integers while they
// fit; eye points far outside any image fall back on doubles.
double EyeDistance(const KLPoint &a, const KLPoint &b) {
    // Widened before subtracting, because the difference of two 32-bit coordinates can need 33
    // bits.
    const KInt64 dx = KInt64(b.X) - a.X, dy = KInt64(b.Y) - a.Y;
    // With both differences below 2^30 each square is below 2^60, so their sum fits in 64 bits.
    constexpr KInt64 kExact = KInt64(1) << 30;
    if (std::llabs(dx) < kExact && std::llabs(dy) < kExact) return std::sqrt(double(dx * dx + dy * dy));
    return std::sqrt(double(dx) * double(dx) + double(dy) * double(dy));
}

// A coordinate as an int32, truncated toward zero and kept in range.
KInt32 ToInt32(double value) {
    // The negated test also catches NaN, which fails every ordered comparison and would make the
    // cast undefined.
    if (!(value > -2147483648.0)) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<KInt32>(value);
}

// The margin M is a quarter of the eye distance, rounded. Eyes 60 pixels apart give 15.5, cut to
// 15: each eye must then lie within 15 to W - 15 across and 15 to H - 75 down. Below the eyes five
// margins are required, since the rest of the face lies there.
bool TooCloseToBorder(const KImage &image, const KLPoint &first, const KLPoint &second) {
    const KInt64 M = ToInt32(EyeDistance(first, second) * 0.25 + 0.5);
    const KInt64 W = image.Width, H = image.Height;
    for (const KLPoint &eye : {first, second})
        if (eye.X < M || eye.X > W - M || eye.Y < M || eye.Y > H - 5 * M) return true;
    return false;
}

struct Region {
    KInt32 X, Y, Width, Height;
};

// Without a detected face, the region is a square of twice the eye distance, starting half that
// distance left of and above the eye with the smaller X. Eyes at (100, 120) and (160, 120) give X
// 70, Y 90 and a side of 120.
Region InterlaceRegion(const KLDetectionDetails &details, const KLPoint &first, const KLPoint &second) {
    if (details.FaceAvailable) return {details.Face.X, details.Face.Y, details.Face.Width, details.Face.Height};
    const double d = EyeDistance(first, second);
    const KLPoint &left = first.X >= second.X ? second : first;
    return {ToInt32(left.X + d * -0.5), ToInt32(left.Y + d * -0.5), ToInt32(2.0 * d), ToInt32(2.0 * d)};
}

// The source, or a repaired copy of it when the face region is combed.
KResult RepairInterlace(const KImage &image, const Region &region, bool vertical, FaceOwnedImage &copy,
                        const KImage **ppSource) {
    *ppSource = &image;
    // Two gates precede the repair: the measure must exceed 9, and only then is the ratio
    // computed, which must exceed 0.5. Failing either leaves the source as the caller's image and
    // the copy empty.
    KInt32 measure = 0;
    if (KResult result = FaceInterlaceMeasure(&image, region.X, region.Y, region.Width, region.Height, &measure, vertical);
        result < 0)
        return FacePassOn(result);
    if (measure <= 9) return 0;
    KSingle ratio = 0.0f;
    if (KResult result = FaceAnalyzeInterlace(&image, region.X, region.Y, region.Width, region.Height, &ratio, vertical);
        result < 0)
        return FacePassOn(result);
    if (!(ratio > 0.5f)) return 0;
    // The field interpolation works in place, so it gets a clone and the caller's image stays
    // unchanged.
    if (KResult result = KImageClone(reinterpret_cast<HKImage>(const_cast<KImage *>(&image)), copy.Out()); result < 0)
        return FacePassOn(result);
    if (KResult result = FaceInterpolateField(copy.Get(), vertical); result < 0) return FacePassOn(result);
    *ppSource = copy.Get();
    return 0;
}

// Expects the overall quality to have failed already. Grey level is tested first, then uniformity;
// sharpness is reported when neither is below the threshold, without being tested itself.
KInt32 QualityStatus(const KLFaceQualityDetails &quality, KByte threshold) {
    if (quality.GrayLevelQuality < threshold) return kFaceStatusGrayLevelQuality;
    if (quality.UniformityQuality < threshold) return kFaceStatusUniformityQuality;
    return kFaceStatusSharpnessQuality;
}

bool GridFits(const FaceFilterGrid *grid, KInt32 points) {
    // The product is taken in 64 bits so that large counts cannot wrap round to the expected
    // number.
    return grid && KInt64(grid->ColumnCount) * grid->RowCount == points && grid->ScaleCount == 8 &&
           grid->OrientationCount == 16 && grid->ImageWidth == 151 && grid->ImageHeight == 151;
}

}  // namespace

// A rejected face is not a failure: the function returns 0 and the reason is in pStatus. On a
// negative result pStatus is not written, and the record may already hold sub-records of earlier
// views.
KResult FaceExtractFeatures(const FaceExtractParams *pParams, const KImage *pImage, const KLDetectionDetails *pDetails,
                            KInt32 *pStatus, KLRecord *pRecord) {
    KErrorClear();
    if (!pParams) return KSetArgNull(L"pParams");
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pDetails) return KSetArgNull(L"pDetails");
    if (!pStatus) return KSetArgNull(L"pStatus");
    if (!pRecord) return KSetArgNull(L"pRecord");
    const FaceExtractParams &params = *pParams;
    const KLDetectionDetails &details = *pDetails;
    // The codes take the fixed geometry of the extractor's two grids.
    if (!GridFits(params.CoarseGrid, kFaceCodePointCount) || !GridFits(params.FineGrid, kFaceFineGridPointCount) ||
        params.NormalizedWidth != 151 || params.NormalizedHeight != 151)
        return KSetError(KE_InvalidOperation, L"The face filter grids are not set up");

    // With UseDetectedEyes off, the eyes are derived from the face rectangle and its angles; if no
    // face is available, the given eye points are used after all.
    KLPoint first = details.FirstEye, second = details.SecondEye;
    if (!params.UseDetectedEyes && details.FaceAvailable)
        FaceEyesFromRect(details.Face, details.Face.Yaw, details.Face.Pitch, details.Face.Roll, &first, &second);

    if (params.CheckTooCloseToImageBorder && TooCloseToBorder(*pImage, first, second)) {
        *pStatus = kFaceStatusTooCloseToBorder;
        return 0;
    }

    // Declared outside the loop because source may point into it for all the views.
    FaceOwnedImage repaired;
    const KImage *source = nullptr;
    if (KResult result = RepairInterlace(*pImage, InterlaceRegion(details, first, second),
                                         params.DeinterlaceVertically != KFalse, repaired, &source);
        result < 0)
        return result;

    const HKObject hRecord = reinterpret_cast<HKObject>(pRecord);
    const FacePoint firstEye{first.X, first.Y}, secondEye{second.X, second.Y};
    for (int v = 0; v < 9; ++v) {
        const View &view = kViews[v];
        const KInt32 type = TranslationType(params, view.Kind);
        // Skipping the center view also skips the quality gate and the setting of the record's
        // quality.
        if (type < 0) continue;

        FaceOwnedImage image;
        if (KResult result = FaceCreateGrayImage(KUInt32(params.NormalizedWidth), KUInt32(params.NormalizedHeight), image);
            result < 0)
            return FacePassOn(result);
        // The table holds only signs; with a YawAngle of 15 degrees, a view with Yaw -1 is
        // synthesized at about -0.262 radians.
        const double yaw = view.Yaw * params.YawAngle * kRadiansPerDegree;
        const double pitch = view.Pitch * params.PitchAngle * kRadiansPerDegree;
        if (KResult result = KFaceSynthesizeImage(source, &firstEye, &secondEye, yaw, pitch, image.Get()); result < 0)
            return FacePassOn(result);

        if (view.Kind == ViewKind::Center) {
            // This value is recorded when the quality check is off.
            KByte quality = 255;
            if (params.CheckFaceQuality) {
                KLFaceQualityDetails measures{};
                if (KResult result = KFaceGetQualityDetails(image.Get(), &measures); result < 0)
                    return FacePassOn(result);
                // The quality is measured before photometric normalisation, which would change the
                // grey levels being judged.
                if (measures.Quality < params.FaceQualityThreshold) {
                    *pStatus = QualityStatus(measures, params.FaceQualityThreshold);
                    return 0;
                }
                quality = measures.Quality;
            }
            if (KResult result = KLRecordSetQuality(hRecord, quality); result < 0) return FacePassOn(result);
        }

        if (params.UsePhotometricNormalization) {
            FaceOwnedImage normalised;
            if (KResult result = FaceCreateGrayImage(image.Get()->Width, image.Get()->Height, normalised); result < 0)
                return FacePassOn(result);
            if (KResult result = KFaceImageFilter(image.Get(), &params, normalised.Get()); result < 0)
                return FacePassOn(result);
            // From here on, the responses are computed from the filtered view.
            image.Take(normalised);
        }

        const FaceFilterGrid *grid = type == 0 ? params.CoarseGrid : params.FineGrid;
        FaceBlock<double> responses;
        // Each grid point takes 8 x 16 + 1 = 129 doubles, so the 81 coarse points need 10449. The
        // product is formed in 64 bits.
        const KUInt64 length = KUInt64(grid->ScaleCount) * KUInt64(grid->OrientationCount) + 1;
        if (KResult result = responses.Allocate(KUInt64(grid->RowCount) * KUInt64(grid->ColumnCount) * length, false);
            result < 0)
            return result;
        if (KResult result = FaceComputeResponses(image.Get(), grid, responses.Get()); result < 0)
            return FacePassOn(result);
        const KResult built = type == 0 ? FaceBuildSubrecord(responses.Get(), pRecord)
                                        : FaceBuildSubrecords(responses.Get(), type,
                                                              params.UseClusterNormalization != KFalse, pRecord);
        if (built < 0) return FacePassOn(built);
    }

    if (KResult result = KLRecordSetCbeffProductType(hRecord, kFaceCbeffProductType); result < 0)
        return FacePassOn(result);
    // Clears whatever error state the steps left behind, and success is reported only once every
    // view and the product type are in the record.
    KErrorClear();
    *pStatus = kFaceStatusSucceeded;
    return 0;
}

}  // namespace Vantor::Internal
