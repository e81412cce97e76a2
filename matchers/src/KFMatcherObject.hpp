// The KFMatcher object: its parameter values (laid out for the parameter
// table) and the matching engine it owns.
#ifndef K_MATCHERS_F_MATCHER_OBJECT_HPP
#define K_MATCHERS_F_MATCHER_OBJECT_HPP

#include "KFMatcher.h"

namespace Vantor::Internal {

class KFEngine;

// The values of the group "Params" (20000), in table order. Two of them
// (NoSubRecordQualitiesK, FillAdvancedMatchDetails) share an id with an
// earlier row and keep their defaults.
struct KFMatcherParams {
    KBool UseOld;
    KBool UsePro;
    KBool UseAsm;
    KBool UseMinutiaeParts;
    KInt32 MinutiaePartRadius;
    KInt32 MaxNeighborDistDiff;
    KUInt8 MaxNeighborAngleDiff;
    KUInt8 MinutiaCurvatureDiffMax;
    KUInt8 MinutiaGDiffMax;
    KInt32 NeighborMinutiaTypeK;
    KInt32 MaxDistDiff;
    KUInt8 MaxAngleDiff;
    KInt32 K;
    KBool UseFourNeighbors;
    KBool MatchMinutiaeWithSameTypeOnly;
    KBool UseCurvatures;
    KBool UseGs;
    KBool UseNeighborRidgeCounts;
    KBool UseSubRecordQualities;
    KBool UseEerGain;
    KInt32 EerGainWeight;
    KBool UseQuality;
    KInt32 QualityK;
    KBool UseSubRecord;
    KInt32 UsedSubRecords;
    KInt32 SubRecordUseMinScore;
    KInt32 SubRecordUseMaxScore;
    KInt32 SubRecordWeights[6];  // main, inverted, not filtered, not filtered inverted, light, light inverted
    KBool NormalizeScore;
    KInt32 NoSubRecordQualitiesK;
    KInt32 NoneRidgeCountsK;
    KInt32 FourNeighborsRidgeCountsK;
    KInt32 EightNeighborsRidgeCountsK;
    KInt32 SmallK;
    KInt32 LargeK;
    KInt32 LightSmallK;
    KInt32 LightLargeK;
    KBool FillAdvancedMatchDetails;
};

struct KFMatcherObject {
    KObjectHeader Header;
    KFEngine *Engine;
    KInt32 IsPalm;
    KBool Started;
    KBool EnableBlockedParams;  // 1
    KInt32 MatchingThreshold;   // 200
    KUInt8 MaximalRotation;     // 201
    KInt32 MatchingSpeed;       // 220
    KUInt32 Mode;               // 1000
    // 511..513, 521..523, 531..533: none, four and eight neighbours per speed
    KInt32 RidgeCountsK[3][3];
    KInt32 SpeedK[3];  // 591..593
    KFMatcherParams Params;
};

}  // namespace Vantor::Internal

#endif
