/* The multi-modal matcher: compares stored multi-modal templates (KTemplate,
 * KMultiTemplate.h) and fuses the scores of their modalities into one int32
 * score.
 *
 * It owns one template matcher per modality: a finger KfsMatcher, a face
 * KlsMatcher (KlsMatcher.h), an iris KesMatcher (KesMatcher.h) and a palm
 * KfsMatcher, and holds their MatchingThreshold at 0, so that only this
 * matcher applies a threshold. A probe or gallery item is read in place by
 * KTemplateParse, so a bare stored single-modality template or a bare stored
 * record stands for a template of that one modality: the iris demo hands it
 * stored iris records ("KER").
 *
 * It follows the identification protocol of KMatcherProtocol.h; the details
 * are KMatchingDetails (KMultiMatchingDetails.h), whose parts the contained
 * matchers fill.
 *
 * Scoring of one gallery item. Each modality the probe has gives a partial
 * score (0 when the gallery item lacks that modality; its matcher is then not
 * called): fingers, irises and palms their template matcher's score; faces
 * (f - FacesB) x FacesK rounded half up when positive, else 0, where f is
 * the face template matcher's score in [0, 1] (at most 4294967295). The
 * partial scores are summed, in 64 bits, and fused over the probe's d
 * modalities with the fusion weight w (per mille) fixed at the start:
 *     score = (2 x w x sum + 1000 x d) / (2000 x d)   (0 when d is 0)
 * that is the mean partial score times w / 1000, rounded half up. A fused
 * score above 2147483647 gives 2147483647 (the sum of four modalities can
 * exceed what an int32 score holds); every score within range is what the
 * 32-bit formula gives. A score below MatchingThreshold gives 0.
 * Fusion weight: 1000 for a probe of one modality (or none); otherwise, with
 * n the number of records of the probe's finger template (0 without
 * fingers), at min(n, 10):
 *     n                      0    1    2    3    4    5    6    7    8    9   10
 *     faces or irises     1000 1430 1370 1320 1320 1260 1260 1260 1260 1250 1250
 *     faces and irises    1520 1900 1800 1740 1740 1680 1680 1680 1680 1650 1650
 * FusionType chooses the order: FuseAlways visits every modality;
 * SelectByFaceThenFuse first scores the faces and gives 0 at once when f is
 * below FacesMatchingThreshold; SelectByIrisThenFuse first scores the irises
 * and gives 0 at once when their score is below IrisesMatchingThreshold.
 * When the probe lacks the selecting modality every modality is visited.
 *
 * Parameters (part 0):
 *   200 "FusionType"              int32   0     KFusionType (standard values
 *                                               "FuseAlways", "SelectByFaceThenFuse",
 *                                               "SelectByIrisThenFuse")
 *   210 "FacesMatchingThreshold"  double  0.6   0..1
 *   211 "FacesB"                  double  0.55  0..1
 *   212 "FacesK"                  double  400   minimum 0
 *   220 "IrisesMatchingThreshold" int32   12    minimum 0
 *   100 "MatchingThreshold"       int32   48    minimum 0
 * Parts: 10 "Fingers", 11 "Fingers+Kfm", 20 "Faces", 21 "Faces+Klm",
 * 30 "Irises", 31 "Irises+Kem", 40 "Palms", 41 "Palms+Kfm". Part 10 * m + s
 * addresses part s of the fingers (m = 1), faces (2), irises (3) or palms (4)
 * template matcher: s = 0 its own parameters, s = 1 those of its record
 * matcher (KEMatcher.h for part 31: MatchingSpeed 10001, MaximalRotation
 * 10002, ...), another s gives -10. The contained MatchingThreshold (id 100
 * in parts 10, 20, 30 and 40) is held at 0: setting it gives -101 and it
 * reads as read-only. Another part gives -10. While an identification is
 * started the parameters can be read but neither set nor copied into (-7);
 * resetting them (KObjectResetParameters) ends the identification and also
 * resets every contained matcher's parameters.
 *
 * Every function below clears the calling thread's previous error first and
 * checks hMatcher: null -11 "hMatcher is NULL", another type -10 "hMatcher
 * type is not the one that is expected". One thread at a time per matcher.
 */
#ifndef K_MATCHER_H
#define K_MATCHER_H

#include "KMatcherProtocol.h"
#include "KMultiMatchingDetails.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

/* How the modalities of a comparison are combined (parameter 200). */
typedef enum KFusionType_ {
    kftFuseAlways = 0,
    kftSelectByFaceThenFuse = 1,
    kftSelectByIrisThenFuse = 2
} KFusionType;

#define KM_PARAMETER_MATCHING_THRESHOLD 100
#define KM_PARAMETER_FUSION_TYPE 200
#define KM_PARAMETER_FACES_MATCHING_THRESHOLD 210
#define KM_PARAMETER_FACES_B 211
#define KM_PARAMETER_FACES_K 212
#define KM_PARAMETER_IRISES_MATCHING_THRESHOLD 220

#define KM_PART_FINGERS 10
#define KM_PART_FINGERS_RECORD_MATCHER 11
#define KM_PART_FACES 20
#define KM_PART_FACES_RECORD_MATCHER 21
#define KM_PART_IRISES 30
#define KM_PART_IRISES_RECORD_MATCHER 31
#define KM_PART_PALMS 40
#define KM_PART_PALMS_RECORD_MATCHER 41

/* The static type record ("KMatcher", base KObject). Works at any time;
 * records no error. */
K_API HKType KMatcherTypeOf(void);

/* Creates an idle matcher with its four template matchers and default
 * parameters; the caller owns it (KObjectFree). pHMatcher null -11
 * "pHMatcher is NULL"; -4; a contained matcher's failure. On failure
 * *pHMatcher is null and nothing is left behind. */
K_API KResult KMatcherCreate(HKObject *pHMatcher);

/* Starts an identification with a stored KTemplate, sub-template or record
 * as probe (probeSize bytes, read during the call only): the parse fixes the
 * modalities, each contained matcher of a present modality starts with its
 * part (fingers, faces, irises, palms in this order), and the fusion weight
 * is fixed. With ppMatchDetails a new KMatchingDetails holding one part per
 * probe modality goes there (free with KMatchingDetailsFree).
 * Codes: -7 when already started (the running identification is ended and
 * the matcher is idle); pProbe null -11 "pProbe is NULL"; the parser's
 * failure (KTemplateParse); -6 "Palm fusion with other modalities is not
 * supported" for palms together with another modality; a contained
 * matcher's failure. A failing start leaves the matcher idle and hands out
 * no details. */
K_API KResult KMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                                    KMatchingDetails **ppMatchDetails);

/* Scores a stored KTemplate, sub-template or record (gallerySize bytes) into
 * *pScore (see the scoring above). pMatchDetails is null or the record of
 * this identification's start; it is reset and refilled: Score and the parts
 * of the modalities compared. pGallery or pScore null -11; -7 when not
 * started; the parser's or a contained matcher's failure (the identification
 * stays started, *pScore is not written). */
K_API KResult KMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                                   KMatchingDetails *pMatchDetails, KInt32 *pScore);

/* Ends the identification and the contained matchers' identifications; -7
 * when not started. */
K_API KResult KMatcherIdentifyEnd(HKObject hMatcher);

/* Start with template 1, next with template 2, end. On success the details
 * (when ppMatchDetails is given) go to *ppMatchDetails; on failure they are
 * freed and the first failure is returned and kept in the error record. The
 * matcher is idle afterwards whatever happened. */
K_API KResult KMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                             size_t size2, KMatchingDetails **ppMatchDetails, KInt32 *pScore);

/* The standard values of FusionType: index -1 gives their number, 3; index
 * 0 to 2 writes the value (a KInt32) to pValue when it is not null, copies
 * its wide name ("FuseAlways", "SelectByFaceThenFuse",
 * "SelectByIrisThenFuse") into szName (null: length only) and returns the
 * name's length; another index gives -12 "index is out of range". */
K_API KResult KMatcherGetFusionTypeValues(KInt32 index, void *pValue, KWChar *szName);

K_EXTERN_C_END

#endif
