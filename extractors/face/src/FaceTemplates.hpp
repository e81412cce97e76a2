// Face templates made from other face templates: compression to a smaller
// template size, the Ward cluster tree of a set of records and its cut into
// clusters, and the generalisation that votes the records of each cluster
// into one record.
//
// Nothing here changes the templates or records it is given; new templates
// belong to the caller. Every routine returns 0 or a negative code with the
// thread's error record set.
//
// Resource limits: one generalisation takes at most kFaceMaxGeneralizeTemplates
// templates and kFaceMaxGeneralizeRecords records in all (-12 "templateCount
// is out of range" / "recordCount is out of range" beyond), so that the
// pairwise distance table, n(n-1)/2 floats sized in 64 bits, stays small and
// the 16-bit bit counts of the vote cannot overflow.
#ifndef K_FACE_TEMPLATES_HPP
#define K_FACE_TEMPLATES_HPP

#include "FaceExtractorParams.hpp"
#include "KLRecord.h"

namespace Vantor::Internal {

constexpr KInt32 kFaceMaxGeneralizeTemplates = KLE_MAX_GENERALIZE_TEMPLATES;
constexpr KInt32 kFaceMaxGeneralizeRecords = KLE_MAX_GENERALIZE_RECORDS;

// The sub-records a template of `templateSize` keeps: 1 (0), 5 (64), 9 (128);
// 0 for any other size.
KInt32 FaceCompressedSubrecordCount(KInt32 templateSize);

// A new template with a copy of every record of hSrcTemplate cut down to the
// first sub-records that `templateSize` keeps. Clears the previous error.
// -11 "hSrcTemplate is NULL", -10 "hSrcTemplate type is not the one that is
// expected", -11 "pHDstTemplate is NULL", -12 "Invalid destination template
// size", -10 "KLRecord is already compressed" (a record with fewer
// sub-records than kept), -7 at more than 255 records. *pHDstTemplate is
// written only on success.
KResult KLExtractorCompressCore(HKObject hSrcTemplate, KInt32 templateSize, HKObject *pHDstTemplate);

// Cuts a linkage tree (3 (n-1) floats in column order: first children,
// second children, heights) of n = tLength leaves into at most k clusters;
// labels[leaf - 1] receives the leaf's cluster number from 1. -10 "tLength is
// invalid" when tLength is not treeLength / 3 + 1; -12 "k is out of range"
// for k below 1; -10 "pTree is invalid" for child numbers that do not form a
// tree; -4.
KResult KClusterFromLinkage(const KSingle *pTree, KInt32 treeLength, KInt32 k, KInt32 *pLabels, KInt32 tLength);

// Ward's agglomerative clustering in single precision over the condensed
// distance vector pDist of N = n (n-1) / 2 floats (overwritten with working
// values). *ppTree is freed (KFree) and replaced by a new block of
// 3 (n-1) floats; *pTreeLength = 3 (n-1). -11 "pDist is NULL", -11
// "ppTree is NULL", -11 "pTreeLength is NULL", -12 "distanceCount is out of
// range" (N negative, not of the form n (n-1) / 2, or n above the record
// limit), -4.
KResult KClusterLinkage(KSingle *pDist, KInt64 distanceCount, KSingle **ppTree, KInt32 *pTreeLength);

// The eight bit counts of byte `bytePosition` of sub-record `subrecordIndex`
// over the records: count b = the number of records whose byte has bit b set.
void FaceGeneralizeSubrecord(KInt32 subrecordIndex, KInt32 bytePosition, KInt32 recordCount,
                             const KLRecord *const *ppRecords, KUInt16 counts[8]);

// Fills pGeneralized (empty) with the bitwise majority of the records' bits
// (ties alternately set and cleared, the first set), the first record's
// sub-record size, the rounded mean quality and product type 770.
KResult FaceGeneralizeSubrecords(KInt32 recordCount, const KLRecord *const *ppRecords, KLRecord *pGeneralized);

// Fills the empty template hTemplate with the generalised records: copies
// when there are at most maxRecords records, else one voted record per
// Ward cluster.
KResult FaceGeneralizeRecords(KInt32 maxRecords, KInt32 recordCount, const KLRecord *const *ppRecords,
                              HKObject hTemplate);

}  // namespace Vantor::Internal

#endif
