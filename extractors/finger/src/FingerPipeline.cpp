// The finger engine's main and light passes and their minutiae stages.
#include "FingerPipeline.hpp"

#include "FingerBinarize.hpp"
#include "FingerEdgeRepair.hpp"
#include "FingerMinutiae.hpp"
#include "FingerOrientation.hpp"
#include "FingerSingular.hpp"
#include "FingerSkeleton.hpp"
#include "FingerSmoothing.hpp"
#include "FingerWork.hpp"
#include "KError.h"
#include "internal/KCheck.hpp"

#include <algorithm>

namespace Vantor::Internal {

namespace {

// A working image of the pass, freed with the pass.
class WorkImage {
public:
    WorkImage() = default;
    // The destructor frees the rows, so a copy would free them a second time.
    WorkImage(const WorkImage &) = delete;
    WorkImage &operator=(const WorkImage &) = delete;
    ~WorkImage() { Free(); }
    KResult Alloc(KInt32 width, KInt32 height) {
        // Frees with the old height before the new one is stored, because FingerRowsFree needs the
        // height the rows were allocated with.
        Free();
        height_ = height;
        return FingerRowsAlloc(width, height, &rows_);
    }
    void Free() {
        FingerRowsFree(rows_, height_);
        // Clearing the pointer lets an image be freed early, as the light pass does with its
        // coherence, and again by the destructor. Get returns null from then on.
        rows_ = nullptr;
    }
    FingerRows Get() const { return rows_; }

private:
    FingerRows rows_ = nullptr;
    KInt32 height_ = 0;
};

// Owns the list that carries singular points from the block search to the pixel search. It is
// created just when the record is not being updated; otherwise Get returns null and the pass does
// not use it.
class PointRecord {
public:
    ~PointRecord() { FingerPointListFree(record_); }
    KResult Create() { return FingerPointListCreate(&record_); }
    BlockedFeatures *Get() const { return record_; }

private:
    BlockedFeatures *record_ = nullptr;
};

// The record's cores, deltas and double cores as points of the image.
KResult RecordPoints(const KFRecord *pRecord, FingerBuffer<FingerPoint> &points, KInt32 *pCount) {
    // Negative counts are taken as 0, so the sum below and the loops stay in step with the
    // buffer's size.
    const KInt32 cores = std::max(pRecord->Cores.Count, 0), deltas = std::max(pRecord->Deltas.Count, 0),
                 doubles = std::max(pRecord->DoubleCores.Count, 0);
    if (KResult r = points.Alloc(static_cast<std::uint64_t>(cores) + deltas + doubles)) return r;
    KInt32 n = 0;
    for (KInt32 i = 0; i < cores; ++i) {
        const KFCore &c = K_LIST_ITEMS(pRecord->Cores, KFCore)[i];
        points[n++] = FingerPoint{c.X, c.Y};
    }
    for (KInt32 i = 0; i < deltas; ++i) {
        const KFDelta &d = K_LIST_ITEMS(pRecord->Deltas, KFDelta)[i];
        points[n++] = FingerPoint{d.X, d.Y};
    }
    for (KInt32 i = 0; i < doubles; ++i) {
        const KFDoubleCore &d = K_LIST_ITEMS(pRecord->DoubleCores, KFDoubleCore)[i];
        points[n++] = FingerPoint{d.X, d.Y};
    }
    *pCount = n;
    return 0;
}

// Lowers the count alone: the items stay in place and a list is never lengthened. A negative limit
// empties it.
void CutList(KList &list, KInt32 count) { list.Count = std::min(list.Count, std::max(count, 0)); }

// Both lists are cut to the same count because entry i of the neighbours belongs to minutia i. The
// first minutiae in list order stay, so the filter has to run before this, or false ones would use
// up the limit.
void CutSubRecord(KFSubRecord *s, KInt32 maxMinutiaCount) {
    const KInt32 most = std::max(maxMinutiaCount, 0);
    if (s->Minutiae.Count > most) {
        s->Minutiae.Count = most;
        s->MinutiaeNeighbors.Count = most;
    }
}

// In an inverted image ridges and valleys trade places, so an ending there is a bifurcation of the
// print and the other way round. Other types are left alone, and a second call restores the first
// state.
void SwapTypes(KFSubRecord *s) {
    KFMinutia *m = K_LIST_ITEMS(s->Minutiae, KFMinutia);
    for (KInt32 i = 0; i < s->Minutiae.Count; ++i) {
        if (m[i].Type == kfmtEnd)
            m[i].Type = kfmtBifurcation;
        else if (m[i].Type == kfmtBifurcation)
            m[i].Type = kfmtEnd;
    }
}

// The two parameter structs have different fields for the pair test. With if constexpr the branch
// not chosen is not instantiated, so Params needs just the fields of its own form.
template <bool Light, typename Params>
KResult Filter(KInt32 width, KInt32 height, FingerRows orientations, KFSubRecord *s, const Params *p, KInt32 maxX,
               KInt32 maxY) {
    if constexpr (Light)
        return FingerFilterBadMinutiaeLight(width, height, orientations, s, p->BadMinutiaeDistance,
                                            p->BadMinutiaeCount, p->BadMinutiaeTwoDistance,
                                            p->BadMinutiaeEdgeDistance, maxX, maxY);
    else
        return FingerFilterBadMinutiae(width, height, orientations, s, p->BadMinutiaeDistance, p->BadMinutiaeCount,
                                       p->BadMinutiaeEndsDistance, p->BadMinutiaeBifurcationsDistance,
                                       p->BadMinutiaeDirDiff, p->BadMinutiaeEdgeDistance, maxX, maxY);
}

// Turns one binary image into the minutiae of one sub-record: thin, clean the skeleton, detect,
// filter and cut, count ridges. The image is thinned in place and holds the skeleton afterwards,
// which FingerExtract uses. With update the stored minutiae are kept, and detection, filter and
// cut are skipped.
template <bool Light, typename Params>
KResult Stage(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations, FingerRows qualitySource,
              FingerRows gSource, FingerRows work, KFRecord *pRecord, KFSubRecord *pSubRecord, bool update,
              KInt32 maxMinutiaCount, const Params *p, KInt32 maxX, KInt32 maxY, bool swapTypes, bool filterHere) {
    KErrorClear();
    if (!binary || !orientations || !work || !pRecord || !pSubRecord || !p) return KSetError(KE_ArgumentNull);
    if (KResult r = FingerThinPasses(width, height, binary, p->SkeletonizationMaxIterations)) return r;
    // Line and eye elimination work on the thinned image and have to precede detection, which
    // would otherwise report the ends and branches of these artefacts as minutiae.
    if (KResult r = FingerLinesElimination(width, height, binary, orientations, p->LinesEliminationTraceLength,
                                           p->LinesEliminationMinLength, p->TraceCorrectLength, p->UseOldDirCompute,
                                           p->LinesEliminationWindow, p->LinesEliminationDirDiff))
        return r;
    const FingerEyesSettings eyes{p->EyesEliminationTraceLength, p->UseOldDirCompute != 0, p->EyesEliminationDir1,
                                  p->EyesEliminationDir2,        p->EyesEliminationDir3,    p->EyesEliminationDir4,
                                  p->EyesEliminationDir5,        p->EyesEliminationLength1, p->EyesEliminationLength2,
                                  p->EyesEliminationLength3,     p->EyesEliminationLengthT, p->EyesEliminationDirDiff};
    FingerEyesElimination(width, height, binary, orientations, eyes);
    const KInt32 features = pRecord->MinutiaFormat;
    if (!update) {
        // Detection gets its inputs by what the record stores: a curvature window of -1, a null
        // quality source or a null G source stands for a field the record's format does not have.
        const FingerDetectionSettings detection{p->LineTraceLength,
                                                p->EndMinLength,
                                                p->BranchMinLength,
                                                p->TraceCorrectLength != 0,
                                                p->UseOldDirCompute != 0,
                                                p->UseBranchHeuristics != 0,
                                                p->MinutiaQualityWindow,
                                                (features & kfmfHasCurvature) ? p->MinutiaCurvatureWindow : -1};
        if (KResult r = FingerStoreMinutiae(width, height, binary, orientations,
                                            (features & kfmfHasQuality) ? qualitySource : nullptr,
                                            (features & kfmfHasG) ? gSource : nullptr, pSubRecord, detection))
            return r;
        // When minutiae are exchanged by type later, filter and cut wait for that step: the filter
        // judges a minutia by its neighbours in the list, and the exchange changes the list.
        if (filterHere) {
            if (KResult r = Filter<Light>(width, height, orientations, pSubRecord, p, maxX, maxY)) return r;
            CutSubRecord(pSubRecord, maxMinutiaCount);
        }
    }
    // On update the record holds types already swapped for the print, while the skeleton here is
    // that of the inverted image. They are swapped to match it for the ridge count, and the swap
    // at the end turns them back.
    if (update && swapTypes) SwapTypes(pSubRecord);
    // Comes after filter and cut, so that the neighbours are searched among the minutiae that
    // remain.
    if (pRecord->RidgeCountsType != 0)
        if (KResult r = FingerCountRidges(width, height, binary, orientations, work, pRecord, pSubRecord,
                                          p->RidgeCountsPWA != 0, p->RidgeCountsWindow, p->RidgeCountsEdge))
            return r;
    // Fresh minutiae get their final types here, after a ridge count that saw the types as
    // detected.
    if (swapTypes) SwapTypes(pSubRecord);
    return 0;
}

}  // namespace

KResult FingerExtractMinutiae(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations,
                              FingerRows qualitySource, FingerRows gSource, FingerRows work, KFRecord *pRecord,
                              KFSubRecord *pSubRecord, bool update, KInt32 maxMinutiaCount,
                              const FingerParams *params, KInt32 maxX, KInt32 maxY, bool swapTypes, bool filterHere) {
    return Stage<false>(width, height, binary, orientations, qualitySource, gSource, work, pRecord, pSubRecord, update,
                        maxMinutiaCount, params, maxX, maxY, swapTypes, filterHere);
}

KResult FingerExtractMinutiaeLight(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations,
                                   FingerRows qualitySource, FingerRows gSource, FingerRows work, KFRecord *pRecord,
                                   KFSubRecord *pSubRecord, bool update, KInt32 maxMinutiaCount,
                                   const FingerLightParams *params, KInt32 maxX, KInt32 maxY, bool swapTypes,
                                   bool filterHere) {
    return Stage<true>(width, height, binary, orientations, qualitySource, gSource, work, pRecord, pSubRecord, update,
                       maxMinutiaCount, params, maxX, maxY, swapTypes, filterHere);
}

KResult FingerFinishSubRecords(KInt32 width, KInt32 height, FingerRows orientations, KFSubRecord *pSubRecord,
                               KFSubRecord *pInvertedSubRecord, KInt32 keptType, KInt32 maxMinutiaCount,
                               const FingerParams *params, KInt32 maxX, KInt32 maxY) {
    KErrorClear();
    if (!params) return KSetError(KE_ArgumentNull);
    // The exchange comes first, so that filter and cut see the final mix of types in both
    // sub-records. Filtering earlier would miss crowds and facing pairs formed by minutiae from
    // different sources.
    if (KResult r = FingerExchangeMinutiaeByType(pSubRecord, pInvertedSubRecord, keptType)) return r;
    for (KFSubRecord *s : {pSubRecord, pInvertedSubRecord}) {
        if (KResult r = Filter<false>(width, height, orientations, s, params, maxX, maxY)) return r;
        CutSubRecord(s, maxMinutiaCount);
    }
    return 0;
}

KResult FingerExtract(KInt32 width, KInt32 height, FingerRows input, bool skeleton, KFRecord *pRecord, bool update,
                      bool extractSingularPoints, KInt32 maxMinutiaCount, KInt32 maxCoreCount, KInt32 maxDeltaCount,
                      KInt32 maxDoubleCoreCount, const FingerParams *params, KInt32 maxX, KInt32 maxY,
                      KInt32 extractMinutiaType) {
    KErrorClear();
    if (!input || !pRecord || !params) return KSetError(KE_ArgumentNull);
    // The gradients and 3 x 3 steps need at least one pixel with neighbours on all sides.
    if (width < 3 || height < 3) return KSetError(KE_ArgumentOutOfRange);
    const FingerParams &p = *params;
    const KInt32 w = width, h = height;
    // The images change their meaning along the pass. normalised holds in turn the normalised
    // print, the coherence, the G image and the final binary image, so what is needed later is
    // copied out first.
    WorkImage normalised, orientations, work, unfilteredOrientations, coherence, filtered, filteredInverse, unfiltered,
        unfilteredInverse, gCopy;
    // These are allocated before the input is touched, so running out of memory here leaves the
    // input and the record as they were. gCopy is left out because just the G image path needs it.
    for (WorkImage *image : {&normalised, &orientations, &work, &unfilteredOrientations, &coherence, &filtered,
                             &filteredInverse, &unfiltered, &unfilteredInverse})
        if (KResult r = image->Alloc(w, h)) return r;
    PointRecord blocked;
    if (!update)
        if (KResult r = blocked.Create()) return r;
    // Works on the raw rows; the smoothing that follows would blur the row edges it looks for.
    if (p.UareU4KTweaks)
        if (KResult r = FingerRepairRowEdges(w, h, input, p.UareU4KEdgesMinWhite, p.UareU4KEdgesWindow,
                                             p.UareU4KEdgesPercent, p.UareU4KEdgesSmoothWindow))
            return r;
    // normalised and orientations are lent to the filter as working images; neither holds a result
    // yet.
    if (p.WienerFirst)
        if (KResult r = FingerWienerFilter(w, h, input, normalised.Get(), orientations.Get(), input)) return r;
    if (KResult r = FingerBoxMean3x3InPlace(w, h, input)) return r;
    // From here two versions of the print exist: input goes on to smoothing and binarisation,
    // while normalised feeds the orientation field.
    if (KResult r = FingerRowsCopy(normalised.Get(), input, w, h)) return r;
    if (KResult r = FingerBoxMean(w, h, normalised.Get(), p.NormalizationSmoothingWindow)) return r;
    if (KResult r = FingerNormalize(w, h, input, normalised.Get(), p.NormalizationWindow)) return r;
    if (KResult r = FingerBoxMean3x3InPlace(w, h, normalised.Get())) return r;
    if (!update) {
        // The coarse block field serves the search for singular points alone. On update the record
        // already has its points, so the whole block is skipped; its two images are freed at the
        // closing brace.
        KInt32 columns = 0, rows = 0;
        FingerBlockCount16(w, h, &columns, &rows);
        WorkImage blockOrientations, blockCoherences;
        if (KResult r = blockOrientations.Alloc(columns, rows)) return r;
        if (KResult r = blockCoherences.Alloc(columns, rows)) return r;
        // An image under 16 pixels in width or height has no whole block. The field is then
        // skipped, and the search below is called with a count of 0.
        if (columns > 0 && rows > 0) {
            if (KResult r = FingerBlockOrientations(w, h, normalised.Get(), columns, rows, blockOrientations.Get(),
                                                    blockCoherences.Get(), p.OrientsMinModule, p.UseOldOrients != 0))
                return r;
            // Marked before the search, so that it can tell unreliable blocks by bit 7.
            FingerMarkBadBlocks(columns, rows, blockOrientations.Get(), blockCoherences.Get(), p.BadAreaMinCoherence);
        }
        if (KResult r = FingerFindSingularPoints(columns, rows, blockOrientations.Get(),
                                                 &blocked.Get()->SingularPoints))
            return r;
    }
    if (KResult r = FingerPixelOrientations(w, h, normalised.Get(), orientations.Get(), p.OrientsWindow,
                                            p.OrientsMinModule, p.UseOldOrients != 0))
        return r;
    // FingerPixelOrientations has just turned normalised into the coherence. It is copied because
    // normalised is reused below, while the bad areas and the minutia quality still need it.
    if (KResult r = FingerRowsCopy(coherence.Get(), normalised.Get(), w, h)) return r;
    // Refines the block positions on the pixel field and writes them to the record. It has to run
    // before RecordPoints, which reads the record's lists.
    if (!update)
        if (KResult r = FingerFindCoresDeltas(w, h, orientations.Get(), &blocked.Get()->SingularPoints, pRecord,
                                              p.SPCurvatureWindow, p.SPDirectionRadius, maxX, maxY))
            return r;
    FingerBuffer<FingerPoint> points;
    KInt32 pointCount = 0;
    // Taken before the lists are cut further down, so a core or delta that the caller does not
    // want in the record still protects its surroundings from the bad-area mark and takes part in
    // the filtering.
    if (KResult r = RecordPoints(pRecord, points, &pointCount)) return r;
    if (KResult r = FingerMarkBadAreas(w, h, orientations.Get(), coherence.Get(), points.Data(), pointCount,
                                       p.BadAreaWindow, p.BadAreaMinCoherence, p.BadAreaSPDistance, &pRecord->Quality))
        return r;
    if (KResult r = FingerSmoothAlongOrientation(w, h, input, orientations.Get())) return r;
    // Called once for the unfiltered image and again after filtering. With UseGImage it also reads
    // normalised, which must hold the G image by then; the block below prepares it.
    auto binarise = [&]() -> KResult {
        if (p.UseGImage)
            return FingerBinarizeThreeWindows(w, h, input, normalised.Get(), p.BinarizationThreshold1,
                                              p.BinarizationThreshold2, p.BinarizationWindow1, p.BinarizationWindow2,
                                              p.BinarizationWindow3);
        return FingerBinarizeLocalMean(w, h, input, p.BinarizationWindow2);
    };
    if (p.UseGImage) {
        if (KResult r = gCopy.Alloc(w, h)) return r;
        if (KResult r = FingerBinarizeTwoMeans(w, h, input, normalised.Get(), p.BinarizationWindow1,
                                               p.BinarizationWindow3))
            return r;
        if (KResult r = FingerGImage(w, h, normalised.Get(), orientations.Get(), p.GImageWindow)) return r;
        if (KResult r = FingerBoxMean(w, h, normalised.Get(), p.GImageSmoothingWindow)) return r;
        // Kept aside because normalised receives the binary image later, while detection still
        // needs the G values.
        if (KResult r = FingerRowsCopy(gCopy.Get(), normalised.Get(), w, h)) return r;
    }
    if (KResult r = binarise()) return r;
    // Image and orientations are both saved before the filters run, since the not filtered
    // sub-records must be built from a matching pair.
    if (KResult r = FingerRowsCopy(unfiltered.Get(), input, w, h)) return r;
    if (KResult r = FingerRowsCopy(unfilteredOrientations.Get(), orientations.Get(), w, h)) return r;
    // Added in 64 bits, so two large iteration counts cannot overflow.
    const KInt64 countIterations = KInt64{p.FilteringNecessaryIterations} + p.FilteringAdditionalIterations;
    if (KInt64{p.OrientFilteringIterations} + countIterations != 0) {
        if (p.OrientFilteringIterations != 0)
            if (KResult r = FingerOrientFiltering(w, h, input, p.OrientFilteringWindow, p.OrientFilteringIterations,
                                                  p.UseOldOrients != 0))
                return r;
        if (countIterations != 0) {
            if (KResult r = FingerFilteringCounts(w, h, input, orientations.Get(), normalised.Get(), points.Data(),
                                                  pointCount, p.FilteringOrientsWindow, p.FilteringMaxCoherence,
                                                  p.FilteringMinCoherence, p.FilteringNecessaryIterations,
                                                  p.FilteringAdditionalIterations, p.BadAreaSPDistance,
                                                  p.UseOldOrients != 0))
                return r;
            if (KResult r = FingerSmoothAlongOrientationRepeated(w, h, input, orientations.Get(), normalised.Get()))
                return r;
        }
        // The filters work on input, so it is binarised again before the majority step and the
        // thinning.
        if (KResult r = binarise()) return r;
    }
    if (KResult r = FingerMajority3x3(w, h, unfiltered.Get())) return r;
    // The inverse is taken after the majority filter, so both images of a pair agree pixel by
    // pixel. The filtered pair below keeps the same order.
    if (KResult r = FingerRowsInvert(unfiltered.Get(), unfilteredInverse.Get(), w, h)) return r;
    if (KResult r = FingerMajority3x3(w, h, input)) return r;
    if (KResult r = FingerRowsCopy(normalised.Get(), input, w, h)) return r;
    pRecord->G = static_cast<KUInt8>(FingerGValue(w, h, normalised.Get(), orientations.Get()));
    if (KResult r = FingerRowsCopy(filtered.Get(), normalised.Get(), w, h)) return r;
    if (KResult r = FingerRowsInvert(normalised.Get(), filteredInverse.Get(), w, h)) return r;
    // The points have done their work in the marks and the filters, so the lists can now be cut to
    // what the caller asked for. Without extractSingularPoints the limit is 0 and the lists end up
    // empty. On update they stay as they are.
    if (!update) {
        const bool keep = extractSingularPoints;
        CutList(pRecord->Cores, keep ? maxCoreCount : 0);
        CutList(pRecord->Deltas, keep ? maxDeltaCount : 0);
        CutList(pRecord->DoubleCores, keep ? maxDoubleCoreCount : 0);
    }
    // Type 0 stands for no exchange: each sub-record is then filtered and cut in its own stage.
    // Otherwise FingerFinishSubRecords does both once a pair is complete.
    const bool filterHere = extractMinutiaType == 0;
    const bool swapInverted = !p.DoNotInvertInvertedMinutiaTypes;
    KFSubRecord *subRecords = pRecord->SubRecords;
    if (KResult r = FingerExtractMinutiae(w, h, filtered.Get(), orientations.Get(), coherence.Get(), gCopy.Get(),
                                          work.Get(), pRecord, &subRecords[KFR_SUB_RECORD], update, maxMinutiaCount,
                                          params, maxX, maxY, false, filterHere))
        return r;
    // The stage above has thinned filtered in place, so this returns the skeleton to the caller.
    // Without the flag, input keeps the binary image.
    if (skeleton)
        if (KResult r = FingerRowsCopy(input, filtered.Get(), w, h)) return r;
    // Blanks the bad areas in the returned image. input is not read again below, so the remaining
    // sub-records are not affected.
    for (KInt32 y = 0; y < h; ++y)
        for (KInt32 x = 0; x < w; ++x)
            if (orientations.Get()[y][x] & kFingerBadMark) input[y][x] = 255;
    const KInt32 flags = pRecord->SubRecordFlags;
    // Bit 1 asks for the inverted sub-record, 2 for the not filtered one and 4 for its inverse;
    // the plain sub-record is extracted whatever the flags say.
    if (flags & 1) {
        if (KResult r = FingerExtractMinutiae(w, h, filteredInverse.Get(), orientations.Get(), coherence.Get(),
                                              gCopy.Get(), work.Get(), pRecord, &subRecords[KFR_INVERTED_SUB_RECORD],
                                              update, maxMinutiaCount, params, maxX, maxY, swapInverted, filterHere))
            return r;
        // Needs both sub-records of the pair, so it follows the inverted stage. Ridge counts were
        // made before it, and minutiae taken over from the twin arrive with empty neighbour
        // entries.
        if (extractMinutiaType != 0)
            if (KResult r = FingerFinishSubRecords(w, h, orientations.Get(), &subRecords[KFR_SUB_RECORD],
                                                   &subRecords[KFR_INVERTED_SUB_RECORD], extractMinutiaType,
                                                   maxMinutiaCount, params, maxX, maxY))
                return r;
    }
    // Uses the orientations saved before filtering, so they match the unfiltered image. Coherence
    // and G image are shared with the filtered sub-records.
    if (flags & 2)
        if (KResult r = FingerExtractMinutiae(w, h, unfiltered.Get(), unfilteredOrientations.Get(), coherence.Get(),
                                              gCopy.Get(), work.Get(), pRecord,
                                              &subRecords[KFR_NOT_FILTERED_SUB_RECORD], update, maxMinutiaCount, params,
                                              maxX, maxY, false, filterHere))
            return r;
    if (flags & 4) {
        if (KResult r = FingerExtractMinutiae(w, h, unfilteredInverse.Get(), unfilteredOrientations.Get(),
                                              coherence.Get(), gCopy.Get(), work.Get(), pRecord,
                                              &subRecords[KFR_NOT_FILTERED_INVERTED_SUB_RECORD], update,
                                              maxMinutiaCount, params, maxX, maxY, swapInverted, filterHere))
            return r;
        // The edge test looks at bad-area pixels, so this pair is filtered with its own saved
        // orientations.
        if (extractMinutiaType != 0)
            if (KResult r = FingerFinishSubRecords(w, h, unfilteredOrientations.Get(),
                                                   &subRecords[KFR_NOT_FILTERED_SUB_RECORD],
                                                   &subRecords[KFR_NOT_FILTERED_INVERTED_SUB_RECORD],
                                                   extractMinutiaType, maxMinutiaCount, params, maxX, maxY))
                return r;
    }
    return 0;
}

KResult FingerExtractLight(KInt32 width, KInt32 height, FingerRows input, KFRecord *pRecord, bool update,
                           KInt32 maxMinutiaCount, const FingerLightParams *params, KInt32 maxX, KInt32 maxY,
                           KInt32 extractMinutiaType) {
    KErrorClear();
    if (!input || !pRecord || !params) return KSetError(KE_ArgumentNull);
    if (width < 3 || height < 3) return KSetError(KE_ArgumentOutOfRange);
    const FingerLightParams &p = *params;
    const KInt32 w = width, h = height;
    // Fewer images than the main pass: the normalised and smoothed images are reused in place, and
    // the other four are allocated after the coherence has had its chance to be freed.
    WorkImage normalised, smoothed, binary, gImage, inverse, work;
    if (KResult r = normalised.Alloc(w, h)) return r;
    if (KResult r = smoothed.Alloc(w, h)) return r;
    if (p.UareU4KTweaks)
        if (KResult r = FingerRepairRowEdges(w, h, input, p.UareU4KEdgesMinWhite, p.UareU4KEdgesWindow,
                                             p.UareU4KEdgesPercent, p.UareU4KEdgesSmoothWindow))
            return r;
    if (KResult r = FingerRowsCopy(normalised.Get(), input, w, h)) return r;
    if (KResult r = FingerBoxMean(w, h, normalised.Get(), p.NormalizationSmoothingWindow)) return r;
    if (KResult r = FingerNormalize(w, h, input, normalised.Get(), p.NormalizationWindow)) return r;
    FingerSmooth3x3(w, h, normalised.Get(), smoothed.Get());
    // From here the normalised image holds the orientations and the
    // smoothed image the coherence.
    if (KResult r = FingerPixelOrientations(w, h, smoothed.Get(), normalised.Get(), p.OrientsWindow,
                                            p.OrientsMinModule, p.UseOldOrients != 0))
        return r;
    FingerRows orientations = normalised.Get();
    // This pass finds no cores or deltas, so there are no points and BadAreaSPDistance has no
    // effect; the window test alone decides.
    if (KResult r = FingerMarkBadAreas(w, h, orientations, smoothed.Get(), nullptr, 0, p.BadAreaWindow,
                                       p.BadAreaMinCoherence, p.BadAreaSPDistance, &pRecord->Quality))
        return r;
    // The coherence is needed further on for minutia quality alone. Stage tests the same bit
    // before it uses the quality source, so the null that Get returns from here on is not read.
    if (!(pRecord->MinutiaFormat & kfmfHasQuality)) smoothed.Free();
    for (WorkImage *image : {&binary, &gImage, &inverse, &work})
        if (KResult r = image->Alloc(w, h)) return r;
    if (KResult r = FingerSmoothAlongOrientationLight(w, h, input, orientations)) return r;
    // The same choice as in FingerExtract, but the G values have an image of their own, which is
    // not overwritten later and needs no copy.
    auto binarise = [&]() -> KResult {
        if (p.UseGImage)
            return FingerBinarizeThreeWindows(w, h, input, gImage.Get(), p.BinarizationThreshold1,
                                              p.BinarizationThreshold2, p.BinarizationWindow1, p.BinarizationWindow2,
                                              p.BinarizationWindow3);
        return FingerBinarizeLocalMean(w, h, input, p.BinarizationWindow2);
    };
    if (p.UseGImage) {
        if (KResult r = FingerBinarizeTwoMeans(w, h, input, gImage.Get(), p.BinarizationWindow1, p.BinarizationWindow3))
            return r;
        if (KResult r = FingerGImageLight(w, h, gImage.Get(), orientations, p.GImageWindow)) return r;
        // Half the configured window, rounded down: a setting of 7 smooths with 3.
        if (KResult r = FingerBoxMean(w, h, gImage.Get(), p.GImageSmoothingWindow / 2)) return r;
    }
    if (KResult r = binarise()) return r;
    if (p.OrientFilteringIterations != 0) {
        if (KResult r = FingerOrientFilteringLight(w, h, input, p.OrientFilteringWindow, p.OrientFilteringIterations,
                                                   p.UseOldOrients != 0))
            return r;
        // Filtering changed input, so it is binarised once more with the same settings.
        if (KResult r = binarise()) return r;
    }
    FingerBinarize(w, h, input, binary.Get());
    // The inverse is taken before the diagonal joins are cut, so that the cut is made on ridges
    // and valleys separately. Inverting afterwards would carry the cuts of one image into the
    // other.
    if (KResult r = FingerRowsInvert(binary.Get(), inverse.Get(), w, h)) return r;
    if (KResult r = FingerCutDiagonalJoins(w, h, binary.Get())) return r;
    if (KResult r = FingerCutDiagonalJoins(w, h, inverse.Get())) return r;
    const bool filterHere = extractMinutiaType == 0;
    // gImage is allocated in either case but filled just with UseGImage; passing null otherwise
    // keeps detection from reading unset pixels.
    FingerRows gSource = p.UseGImage ? gImage.Get() : nullptr;
    KFSubRecord *subRecords = pRecord->SubRecords;
    if (KResult r = FingerExtractMinutiaeLight(w, h, binary.Get(), orientations, smoothed.Get(), gSource, work.Get(),
                                               pRecord, &subRecords[KFR_SUB_RECORD], update, maxMinutiaCount, params,
                                               maxX, maxY, false, filterHere))
        return r;
    if (pRecord->SubRecordFlags & 1) {
        if (KResult r = FingerExtractMinutiaeLight(w, h, inverse.Get(), orientations, smoothed.Get(), gSource,
                                                   work.Get(), pRecord, &subRecords[KFR_INVERTED_SUB_RECORD], update,
                                                   maxMinutiaCount, params, maxX, maxY,
                                                   !p.DoNotInvertInvertedMinutiaTypes, filterHere))
            return r;
        // The same order as in FingerFinishSubRecords, written out here because the light filter
        // has to be used: exchange, then filter and cut both sub-records.
        if (extractMinutiaType != 0) {
            if (KResult r = FingerExchangeMinutiaeByType(&subRecords[KFR_SUB_RECORD],
                                                         &subRecords[KFR_INVERTED_SUB_RECORD], extractMinutiaType))
                return r;
            for (KFSubRecord *s : {&subRecords[KFR_SUB_RECORD], &subRecords[KFR_INVERTED_SUB_RECORD]}) {
                if (KResult r = Filter<true>(w, h, orientations, s, params, maxX, maxY)) return r;
                CutSubRecord(s, maxMinutiaCount);
            }
        }
    }
    return 0;
}

}  // namespace Vantor::Internal
