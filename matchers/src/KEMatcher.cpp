// The iris record matcher object: type, parameters and the identification
// protocol around the comparison engine.
#include <cstddef>
#include <cstdint>
#include <new>

#include "KEMatcherObject.hpp"
#include "KError.h"
#include "KMemory.h"
#include "KParameter.h"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"

using namespace Vantor::Internal;

namespace {

// Both working records are reloadable because the matcher keeps one object of each kind and loads
// new data into it at every Start or Next.
constexpr KUInt32 kProbeRecordFlags = KER_FLAG_RELOADABLE;
// Gallery features are read only within the Next call that was handed the buffer; the probe record
// is created without the in-buffer flag.
constexpr KUInt32 kGalleryRecordFlags = KER_FLAG_RELOADABLE | KER_FLAG_FEATURES_IN_BUFFER;
// Must agree with kMaximalRotationDefault: 5 steps read back as a maximal rotation of 10.
constexpr int kDefaultRotationSteps = 5;
constexpr KUInt8 kMaxMaximalRotation = 128;
// Records made by the older algorithm carry a CBEFF product type below this.
constexpr KUInt16 kCurrentGenerationProductType = 256;

// The handle is the object's own address, so the cast is valid only for a handle CheckMatcher has
// accepted or the type's own callbacks receive.
KEMatcherObject *AsMatcher(HKObject hMatcher) { return reinterpret_cast<KEMatcherObject *>(hMatcher); }
KEMatcherObject *AsMatcherBlock(void *block) { return static_cast<KEMatcherObject *>(block); }

// ---- settings ------------------------------------------------------------------

struct SpeedSettings {
    KInt32 Speed;
    // 1 also compares half-code rows moved by one row either way; 0 compares aligned rows only.
    KInt32 AlignmentMode;
    KInt32 CoarseLimit;
    KInt32 RefineLimit;
};
// Only the low speed pays for the radial shifts of alignment mode 1. The last refine limit is the
// largest KInt32; both limits are cast to unsigned in Next, so they must not be negative.
constexpr SpeedSettings kSpeedSettings[] = {
    {kmsLow, 1, 1024, 65536},
    {kmsMedium, 0, 1024, 131072},
    {kmsHigh, 0, 1536, 2147483647},
};

// Next reads the three settings copied here and never MatchingSpeed itself, so a change of speed
// has to go through this function; writing the field alone would leave the engine on the old
// settings.
void ApplyMatchingSpeed(KEMatcherObject *pMatcher, KInt32 speed) {
    pMatcher->MatchingSpeed = speed;
    for (const SpeedSettings &settings : kSpeedSettings)
        if (settings.Speed == speed) {
            pMatcher->AlignmentMode = settings.AlignmentMode;
            pMatcher->CoarseLimit = settings.CoarseLimit;
            pMatcher->RefineLimit = settings.RefineLimit;
        }
}

// New rotation buffers for min(steps, 64) steps (the buffers stay when the
// count does not change); on failure the old buffers and step count stay.
KResult SetRotationSteps(KEMatcherObject *pMatcher, int steps) {
    if (steps > kMaxRotationSteps) steps = kMaxRotationSteps;
    // An unchanged count returns before ProbeComparable is touched, as the engine's buffers stay
    // as they were.
    if (steps == pMatcher->Engine->Steps()) return 0;
    if (KResult result = pMatcher->Engine->SetSteps(steps); result < 0) return result;
    // Read back from the engine, after SetSteps has succeeded, so that the field behind the
    // MaximalRotation parameter cannot differ from the buffers.
    pMatcher->RotationSteps = static_cast<KUInt8>(pMatcher->Engine->Steps());
    // The probe set by an earlier Start does not belong to the new buffers; the next Start sets
    // the flag again.
    pMatcher->ProbeComparable = false;
    return 0;
}

// Creates only what is missing, since every parameter reset comes through here again. If the
// second record fails, the first stays with the matcher and is freed by DisposeMatcher.
KResult CreateWorkingRecords(KEMatcherObject *pMatcher) {
    if (!pMatcher->ProbeRecord)
        if (KResult result = KERecordCreate(1, 1, kProbeRecordFlags, &pMatcher->ProbeRecord); result < 0)
            return result;
    if (!pMatcher->GalleryRecord)
        if (KResult result = KERecordCreate(1, 1, kGalleryRecordFlags, &pMatcher->GalleryRecord); result < 0)
            return result;
    return 0;
}

// Serves both creation and parameter reset. The engine must already exist, because
// SetRotationSteps dereferences it. The steps that can fail return at once, leaving the later
// parameters as they were.
KResult SetDefaultParameters(KEMatcherObject *pMatcher) {
    pMatcher->NormalizationUse = KTrue;
    pMatcher->Started = KFalse;
    if (KResult result = CreateWorkingRecords(pMatcher); result < 0) return result;
    pMatcher->MatchingThreshold = 48;
    pMatcher->MatchWithIvorel20Records = KFalse;
    if (KResult result = SetRotationSteps(pMatcher, kDefaultRotationSteps); result < 0) return result;
    ApplyMatchingSpeed(pMatcher, kmsLow);
    return 0;
}

// ---- parameter hooks -------------------------------------------------------------

KResult SetMatchingSpeed(void *block, const void *pValue) {
    // A hook instead of a plain store, so that the alignment mode and both limits follow the
    // speed.
    ApplyMatchingSpeed(AsMatcherBlock(block), *static_cast<const KInt32 *>(pValue));
    return 0;
}

constexpr KParameterStandardValue<KInt32> kSpeedValues[] = {
    {kmsLow, L"Low"}, {kmsMedium, L"Medium"}, {kmsHigh, L"High"}};

// The field holds steps while the parameter counts two per step. Reading need not return the value
// that was set: 11 is kept as 5 steps and reads as 10, and 0 or 1 is kept as 1 step and reads as
// 2.
KResult GetMaximalRotation(void *block, void *pValue) {
    if (!block) return KSetArgNull(L"pRootParameterData");
    *static_cast<KUInt8 *>(pValue) = static_cast<KUInt8>(2 * AsMatcherBlock(block)->RotationSteps);
    return 0;
}

KResult SetMaximalRotation(void *block, const void *pValue) {
    KUInt8 value = *static_cast<const KUInt8 *>(pValue);
    if (value > kMaxMaximalRotation) return KSetArgOutOfRange(L"pValue");
    // At least one step is kept, and odd values round down: 0 to 3 give 1 step, 10 gives 5, 127
    // gives 63. The top value 128 is held to 63 as well, not 64.
    int steps = value <= 1 ? 1 : value == kMaxMaximalRotation ? 63 : value / 2;
    return SetRotationSteps(AsMatcherBlock(block), steps);
}

// Without an object there is nothing to reset, and that counts as success.
KResult ResetParameters(HKObject hObject) { return hObject ? SetDefaultParameters(AsMatcher(hObject)) : 0; }

// Parameters are frozen between the start and the end of an identification, because a new step
// count would replace the buffers that hold the running probe. A null handle has no session and
// passes.
KResult CanChangeParameters(HKObject hObject, KUInt16 /*part*/, KParameterId /*parameterId*/) {
    return hObject && AsMatcher(hObject)->Started ? KSetError(KE_InvalidOperation) : 0;
}

// Handles the two parameters whose change reaches beyond their own field. Steps come first because
// they can fail; the destination's speed is then still untouched.
KResult CopyParameters(HKObject hDstObject, HKObject hSrcObject) {
    KEMatcherObject *pDst = AsMatcher(hDstObject);
    const KEMatcherObject *pSrc = AsMatcher(hSrcObject);
    if (pDst->Started) return KSetError(KE_InvalidOperation);
    if (KResult result = SetRotationSteps(pDst, pSrc->RotationSteps); result < 0) return result;
    ApplyMatchingSpeed(pDst, pSrc->MatchingSpeed);
    return 0;
}

// ---- the type ----------------------------------------------------------------------

const KBool kTrueValue = KTrue;
const KBool kFalseValue = KFalse;
// The parameter rows below keep the addresses of these values, so they must be objects that live
// as long as the table.
const KInt32 kThresholdMin = 0;
const KInt32 kThresholdDefault = 48;
const KInt32 kSpeedDefault = kmsLow;
// In the parameter's own unit, before SetMaximalRotation halves it to 5 steps.
const KUInt8 kMaximalRotationDefault = 10;

// Offset 0 counts from the group, whose own offset in the table below already leads to
// NormalizationUse.
const KParameterRow kNormalizationRows[] = {
    KParameterValue<kptBool>(KEM_PARAMETER_NORMALIZATION_USE, L"Use", 0).Default(&kTrueValue),
};

// Offsets are relative to the matcher object, so the field types must fit the row types.
// MaximalRotation points at RotationSteps, which holds another unit; its Get and Set hooks convert
// between the two.
const KParameterRow kParameterRows[] = {
    KParameterGroup(KEM_PARAMETER_NORMALIZATION, L"Normalization", offsetof(KEMatcherObject, NormalizationUse),
                    kNormalizationRows),
    KParameterValue<kptInt32>(KEM_PARAMETER_MATCHING_THRESHOLD, L"MatchingThreshold",
                              offsetof(KEMatcherObject, MatchingThreshold))
        .Min(&kThresholdMin)
        .Default(&kThresholdDefault),
    KParameterValue<kptBool>(KEM_PARAMETER_MATCH_WITH_IVOREL20_RECORDS, L"MatchWithIvorel20Records",
                             offsetof(KEMatcherObject, MatchWithIvorel20Records))
        .Default(&kFalseValue),
    KParameterValue<kptInt32>(KEM_PARAMETER_MATCHING_SPEED, L"MatchingSpeed", offsetof(KEMatcherObject, MatchingSpeed))
        .StandardValues(KParameterStandardValuesOf<kSpeedValues>)
        .Set(SetMatchingSpeed)
        .Default(&kSpeedDefault),
    KParameterValue<kptByte>(KEM_PARAMETER_MAXIMAL_ROTATION, L"MaximalRotation",
                             offsetof(KEMatcherObject, RotationSteps))
        .Get(GetMaximalRotation)
        .Set(SetMaximalRotation)
        .Default(&kMaximalRotationDefault),
};

// Used twice: by the parameter block below and by DisposeMatcher, which frees the parameter values
// through it.
const KParameterRow kRootRow = KParameterRootRow(kParameterRows);

const KParameterBlock kParameterBlock = {
    &kRootRow, ResetParameters, CanChangeParameters, nullptr, nullptr, nullptr, nullptr, CopyParameters,
};

void DisposeMatcher(HKObject hObject);

const KType kEMatcherType = {
    L"KEMatcher", KObjectTypeOf, KFalse, sizeof(KEMatcherObject), 0, DisposeMatcher, 0, nullptr, &kParameterBlock,
    nullptr,
};

// Also has to cope with a matcher whose creation stopped halfway, when Engine may still be null.
// The object's block goes last, since the pointers to everything else lie in it.
void DisposeMatcher(HKObject hObject) {
    KEMatcherObject *pMatcher = AsMatcher(hObject);
    KObjectFree(pMatcher->ProbeRecord);
    KObjectFree(pMatcher->GalleryRecord);
    if (pMatcher->Engine) {
        // The engine was built by placement new in KAlloc memory, so the destructor is called by
        // hand and the block returned with KFree; delete would not match.
        pMatcher->Engine->~KEIrisEngine();
        KFree(pMatcher->Engine);
    }
    KEMatchingDetailsFree(pMatcher->ScoreRecord);
    KParameterFreeValues(&kRootRow, pMatcher);
    KObjectFreeBlock(hObject);
}

// Every exported function that takes a handle calls this before casting it; KEMatcherNextStep does
// not.
KResult CheckMatcher(HKObject hMatcher) { return KCheckHandle(hMatcher, &kEMatcherType, L"hMatcher"); }

KResult CreateEngine(KEMatcherObject *pMatcher) {
    void *block = nullptr;
    if (KResult result = KAlloc(sizeof(KEIrisEngine), &block); result < 0) return result;
    // Stored in the matcher at once, so that DisposeMatcher releases the engine if a later
    // creation step fails.
    pMatcher->Engine = new (block) KEIrisEngine();
    // Starts with the kernels for the best path; KEMatcherSetBitPath can replace them between
    // sessions.
    pMatcher->Engine->SetKernels(KEIrisKernelsFor(KBitBestPath()));
    return 0;
}

// ---- protocol steps ------------------------------------------------------------------

const KEFeature *FeaturesOf(HKObject hRecord, KInt32 *pCount) {
    const KERecord *pRecord = reinterpret_cast<const KERecord *>(hRecord);
    *pCount = pRecord->Features.Count;
    // The list belongs to the record. Start and Next take item 0 as the full code and item 1 as
    // the half code.
    return K_LIST_ITEMS(pRecord->Features, const KEFeature);
}

// The boundary value itself is current: 255 is older, 256 is not.
bool IsOlderGeneration(HKObject hRecord) {
    return reinterpret_cast<const KERecord *>(hRecord)->CbeffProductType < kCurrentGenerationProductType;
}

// Loads the probe, hands it to the engine and opens the session. Started is set last, so any
// failure on the way leaves the matcher without a session and Next refuses to run.
KResult Start(KEMatcherObject *pMatcher, const void *pProbe, size_t probeSize, KEMatchingDetails **ppMatchDetails) {
    if (pMatcher->Started) return KSetError(KE_InvalidOperation);
    // Cleared before the load, so the caller finds null there if loading fails.
    if (ppMatchDetails) *ppMatchDetails = nullptr;
    if (KResult result = KERecordLoad(pMatcher->ProbeRecord, pProbe, probeSize, 0, &pMatcher->ProbeInfo); result < 0)
        return result;
    KInt32 count = 0;
    const KEFeature *features = FeaturesOf(pMatcher->ProbeRecord, &count);
    pMatcher->Engine->SetProbe(count >= 1 ? features[0].Data : nullptr, count >= 2 ? features[1].Data : nullptr);
    // Anything but exactly two features still starts a session, but every Next then scores 0
    // without calling the engine.
    pMatcher->ProbeComparable = count == 2;
    // Zero means no previous record, so the first Next takes the record's size as its step instead
    // of a distance left from the last session.
    pMatcher->PreviousGallery = 0;
    if (ppMatchDetails)
        if (KResult result = KEMatchingDetailsCreate(ppMatchDetails); result < 0) return result;
    pMatcher->Started = KTrue;
    return 0;
}

// Identification usually walks records laid out at a steady distance (one
// after another in a buffer, or allocated in turn): the step from the
// previous record (the record's size for the first one) predicts where the
// following records lie. While this record is compared, the processor is
// asked to fetch the lines that the record four steps on will be read from
// (its header and its half code, as the usual layout places them), so that
// memory latency overlaps the comparisons. A hint only: nothing is read, and
// a wrong guess costs nothing but the fetch.
void PrefetchFollowingRecords(KEMatcherObject *pMatcher, const void *pGallery, size_t gallerySize) {
    constexpr size_t kLine = 64;
    constexpr uintptr_t kAhead = 4;
    // Header of 16 bytes, the full code's own 4-byte header, then the full code; the half code's
    // 4-byte header starts here.
    constexpr size_t kHalfCodeStart = 16 + 4 + kFullCodeBytes;
    constexpr size_t kHalfCodeEnd = kHalfCodeStart + 4 + kHalfCodeBytes;
    const uintptr_t here = reinterpret_cast<uintptr_t>(pGallery);
    const uintptr_t previous = pMatcher->PreviousGallery;
    // Unsigned arithmetic: a step backwards wraps around and still adds up.
    const uintptr_t step = previous && previous != here ? here - previous : gallerySize;
    pMatcher->PreviousGallery = here;
    // With records at 1000 and then 1600 the step is 600, so the fetch goes to 1600 + 4 x 600 =
    // 4000.
    const uintptr_t ahead = here + kAhead * step;
    __builtin_prefetch(reinterpret_cast<const void *>(ahead));
    // The 16 header bytes can straddle two cache lines, so the first and the last byte are both
    // asked for.
    __builtin_prefetch(reinterpret_cast<const void *>(ahead + 15));
    // The half code with its header spans at most six lines: a line every
    // 64 bytes from its start, and its last byte (no loop to count).
    static_assert(kHalfCodeEnd - kHalfCodeStart <= 5 * kLine, "six fetches cover the half code");
    const uintptr_t half = ahead + kHalfCodeStart;
    __builtin_prefetch(reinterpret_cast<const void *>(half));
    __builtin_prefetch(reinterpret_cast<const void *>(half + kLine));
    __builtin_prefetch(reinterpret_cast<const void *>(half + 2 * kLine));
    __builtin_prefetch(reinterpret_cast<const void *>(half + 3 * kLine));
    __builtin_prefetch(reinterpret_cast<const void *>(half + 4 * kLine));
    // Needed when the start lies late in its line: 4 + 256 bytes from line offset 62 end at 321,
    // in a sixth line, while the fetch at 256 lands at 318, still in the fifth.
    __builtin_prefetch(reinterpret_cast<const void *>(ahead + kHalfCodeEnd - 1));
}

// A gallery record as records are usually stored: the 16-byte header, the
// full code, then the half code. Such a record is read in place here, with
// the checks the record reader makes on it (signature, major version, header
// size, eye position, feature count, feature sizes) and the load information
// it would give; the gallery record object is left as it is. Any other
// record, well formed or not, goes through the record reader, which also
// reports what is wrong with it.
struct UsualGallery {
    // Both pointers lead into the caller's buffer or the gallery record and own nothing; they are
    // used only during the current Next.
    const uint8_t *Full;
    const uint8_t *Half;
    KUInt16 CbeffProductType;
};

// Writes its outputs only after every check has passed, so on false the caller's values are
// untouched. False is no error, only a sign that the record reader has to decide.
bool ReadUsualLayout(const void *pGallery, size_t gallerySize, KERecordInfo &info, UsualGallery &gallery) {
    constexpr uint8_t kHeaderSize = 16;
    constexpr size_t kFullCodeAt = kHeaderSize + 4;
    constexpr size_t kHalfCodeHeaderAt = kFullCodeAt + kFullCodeBytes;
    constexpr size_t kUsualSize = kHalfCodeHeaderAt + 4 + kHalfCodeBytes;
    // A longer buffer is accepted; bytes after the half code are not looked at.
    if (!pGallery || gallerySize < kUsualSize) return false;
    // The size check above keeps every read inside the buffer.
    const uint8_t *bytes = static_cast<const uint8_t *>(pGallery);
    // Low byte first, whatever the processor's byte order: the bytes 0x00, 0x01 give 256. Built
    // from single bytes, it needs no alignment.
    auto u16 = [bytes](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
    // The version byte holds two numbers: 0x12 is major 1, minor 2.
    const uint8_t version = bytes[3], headerSize = bytes[6], position = bytes[11], featureCount = bytes[15];
    const uint16_t storedSize = u16(4), cbeff = u16(13);
    // The two 16-bit values before each code must be exactly the row size and row count the
    // kernels step by, since only bare pointers are passed on from here.
    if (bytes[0] != 'K' || bytes[1] != 'E' || bytes[2] != 'R' || version >> 4 != 1 || headerSize != kHeaderSize ||
        position > 2 || featureCount < 2 || u16(16) != kFullRowBytes || u16(18) != kFullRows ||
        u16(kHalfCodeHeaderAt) != kHalfRowBytes || u16(kHalfCodeHeaderAt + 2) != kHalfRows)
        return false;
    gallery = UsualGallery{bytes + kFullCodeAt, bytes + kHalfCodeHeaderAt + 4, cbeff};
    info.MajorVersion = 1;
    info.MinorVersion = version & 0x0F;
    info.Size = storedSize;
    info.HeaderSize = headerSize;
    return true;
}

KResult Next(KEMatcherObject *pMatcher, const void *pGallery, size_t gallerySize, KEMatchingDetails *pMatchDetails,
             KInt32 *pScore, KInt32 cutoff = 0) {
    // Tested before anything else, so a call without a score leaves the matcher unchanged.
    if (!pScore) return KSetArgNull(L"pScore");
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    if (pGallery) PrefetchFollowingRecords(pMatcher, pGallery, gallerySize);
    UsualGallery gallery{};
    // The in-place reader vouches for both codes, so 2 holds for its records; on the other route
    // FeaturesOf overwrites it.
    KInt32 count = 2;
    if (!ReadUsualLayout(pGallery, gallerySize, pMatcher->GalleryInfo, gallery)) {
        // A null or short buffer arrives here too, and the reader's error is returned with the
        // session still open for the next record.
        if (KResult result = KERecordLoad(pMatcher->GalleryRecord, pGallery, gallerySize, 0, &pMatcher->GalleryInfo);
            result < 0)
            return result;
        const KEFeature *features = FeaturesOf(pMatcher->GalleryRecord, &count);
        gallery.Full = count >= 1 ? features[0].Data : nullptr;
        gallery.Half = count >= 2 ? features[1].Data : nullptr;
        gallery.CbeffProductType = reinterpret_cast<const KERecord *>(pMatcher->GalleryRecord)->CbeffProductType;
    }
    // Only a mix is refused: two older or two current records pass, while product types 255 and
    // 256 fail together unless the parameter allows it.
    if (!pMatcher->MatchWithIvorel20Records &&
        IsOlderGeneration(pMatcher->ProbeRecord) != (gallery.CbeffProductType < kCurrentGenerationProductType))
        return KSetError(KE_Failed, L"Cannot match with template which was generated by Ivorel 2.0");
    // A cutoff can only raise the bar: with a threshold of 48, a cutoff of 60 gives 60 and the
    // default 0 leaves 48.
    const KInt32 threshold = cutoff > pMatcher->MatchingThreshold ? cutoff : pMatcher->MatchingThreshold;
    KInt32 score = 0;
    // Records without exactly two features are not an error; they keep the score 0 and the call
    // succeeds.
    if (pMatcher->ProbeComparable && count == 2) {
        KEIrisSettings settings = {pMatcher->AlignmentMode, static_cast<uint32_t>(pMatcher->CoarseLimit),
                                   static_cast<uint32_t>(pMatcher->RefineLimit), pMatcher->NormalizationUse != 0,
                                   threshold};
        score = pMatcher->Engine->Compare(gallery.Full, gallery.Half, settings);
    }
    // A score equal to the threshold stands: at 48, 47 becomes 0 and 48 is kept. Callers therefore
    // see either 0 or a value that reached the threshold.
    if (score < threshold) score = 0;
    pMatcher->ScoreRecord->Score = score;
    if (pMatchDetails) pMatchDetails->Score = score;
    *pScore = score;
    return 0;
}

}  // namespace

namespace Vantor::Internal {

// Gives the eye position, 0 to 2, without a record object. False leaves pPosition unwritten and
// does not mean the record is malformed, only that it is not laid out the usual way.
bool KEUsualRecordPosition(const void *pRecord, size_t size, KInt32 *pPosition) {
    KERecordInfo info{};
    UsualGallery gallery{};
    if (!ReadUsualLayout(pRecord, size, info, gallery)) return false;
    *pPosition = static_cast<const uint8_t *>(pRecord)[11];
    return true;
}

// Neither checks the handle nor clears the last error, which spares both per record; the caller
// must have a valid matcher with a started session.
KResult KEMatcherNextStep(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                          KEMatchingDetails *pMatchDetails, KInt32 *pScore, KInt32 cutoff) {
    return Next(AsMatcher(hMatcher), pGallery, gallerySize, pMatchDetails, pScore, cutoff);
}

KResult KEMatcherSetBitPath(HKObject hMatcher, KBitPath path) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    KEMatcherObject *pMatcher = AsMatcher(hMatcher);
    // The running probe was prepared by the present kernels, and each path may lay it out in its
    // own way, so kernels cannot change during a session.
    if (pMatcher->Started) return KSetError(KE_InvalidOperation);
    if (!KBitPathIsSupported(path)) return KSetError(KE_NotSupported);
    pMatcher->Engine->SetKernels(KEIrisKernelsFor(path));
    // What the engine holds was prepared for the former kernels; a new Start must set the probe
    // again.
    pMatcher->ProbeComparable = false;
    return 0;
}

}  // namespace Vantor::Internal

extern "C" {

HKType KEMatcherTypeOf(void) { return &kEMatcherType; }

KResult KEMatcherCreate(HKObject *pHMatcher) {
    KErrorClear();
    if (!pHMatcher) return KSetArgNull(L"pHMatcher");
    *pHMatcher = nullptr;
    HKObject hObject = nullptr;
    if (KResult result = KObjectCreate(&kEMatcherType, &hObject); result < 0) return result;
    KEMatcherObject *pMatcher = AsMatcher(hObject);
    // Each step runs only if the one before succeeded. The engine has to come before the defaults,
    // which size its rotation buffers.
    KResult result = KEMatchingDetailsCreate(&pMatcher->ScoreRecord);
    if (result >= 0) result = CreateEngine(pMatcher);
    if (result >= 0) result = SetDefaultParameters(pMatcher);
    if (result < 0) {
        // Releases whatever the finished steps had made; the caller's handle stays null.
        KObjectFree(hObject);
        return result;
    }
    *pHMatcher = hObject;
    return 0;
}

// Opens a session: one start, any number of IdentifyNext calls, then IdentifyEnd. A second start
// before the end is refused.
KResult KEMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                               KEMatchingDetails **ppMatchDetails) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    return Start(AsMatcher(hMatcher), pProbe, probeSize, ppMatchDetails);
}

KResult KEMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                              KEMatchingDetails *pMatchDetails, KInt32 *pScore) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    return Next(AsMatcher(hMatcher), pGallery, gallerySize, pMatchDetails, pScore);
}

KResult KEMatcherIdentifyEnd(HKObject hMatcher) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    KEMatcherObject *pMatcher = AsMatcher(hMatcher);
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    // Only the session ends; records, engine and buffers stay allocated for the next start.
    pMatcher->Started = KFalse;
    return 0;
}

KResult KEMatcherVerify(HKObject hMatcher, const void *pRecord1, size_t size1, const void *pRecord2, size_t size2,
                        KEMatchingDetails **ppMatchDetails, KInt32 *pScore) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    KEMatcherObject *pMatcher = AsMatcher(hMatcher);
    // Held locally until both steps succeed, so a failure can free the details without leaving the
    // caller a dangling pointer.
    KEMatchingDetails *pDetails = nullptr;
    // Runs the same two steps as an identification with a single gallery record; without
    // ppMatchDetails no details object is created.
    KResult result = Start(pMatcher, pRecord1, size1, ppMatchDetails ? &pDetails : nullptr);
    if (result >= 0) result = Next(pMatcher, pRecord2, size2, pDetails, pScore);
    // The end step records nothing of its own.
    pMatcher->Started = KFalse;
    if (result < 0) {
        KEMatchingDetailsFree(pDetails);
        return result;
    }
    if (ppMatchDetails) *ppMatchDetails = pDetails;
    return 0;
}

}  // extern "C"
