// Face sub-records: the filter responses of the 81 points of a 9 x 9 code
// grid turned into one code of sign bits, appended to a face record.
//
// A response vector is 1 + S x O doubles: element 0 its norm, element
// 1 + O s + o the magnitude m(s, o) for scale s and orientation o. Each
// point contributes O x (2S - 2) bits (224 with 8 scales and 16
// orientations, 28 bytes), starting on a fresh byte, points in row-major
// order from the top:
//   bits 16 s + o        D(s, o) = m(s, o) - m(s, (o + 1) mod O) > 0
//   bits 128 + 16 s + o  T(s, o) = m(s, o) - ((m(s + 2, o) + M(s)) - M(s + 2)) > 0
//                        for s up to S - 3, M(s) the mean over o of m(s, o)
// (shown for O = 16 and S = 8). Bit b of a point's code is bit b mod 8 (the
// least significant first) of its byte b / 8. A difference that is 0,
// negative or NaN gives a 0 bit. The layout is binding: stored records and
// the face matchers read these codes bit for bit.
//
// Cluster normalisation: before the signs are taken, the magnitudes of a
// point may be divided by the best-matching of six prototype rows for that
// point (the largest normalised correlation; the lowest table wins ties).
// The built-in tables are trained on real faces (FacePrototypeData.inc,
// made by tools/face-training/prototypes): per point, six typical response
// profiles, so that the signs tell how a face differs from faces like it
// rather than repeat what every face has. Tables of equal unit magnitudes
// make a normalised code equal to the code without normalisation.
#ifndef K_FACE_SUBRECORDS_HPP
#define K_FACE_SUBRECORDS_HPP

#include "KLRecord.h"

#include <cstddef>

namespace Vantor::Internal {

constexpr KInt32 kFacePrototypeTableCount = 6;
constexpr KInt32 kFaceCodePointCount = 81;      // 9 x 9
constexpr KInt32 kFaceResponseLength = 129;     // norm + 8 scales x 16 orientations
constexpr KInt32 kFaceSubrecordSize = 2268;     // 81 points x 28 bytes
constexpr KInt32 kFaceFineGridPointCount = 841; // 29 x 29

// Six tables of 81 rows laid out as response vectors: element 0 the
// Euclidean norm of elements 1 .. 128, which are positive magnitudes.
struct FacePrototypeTables {
    double Values[kFacePrototypeTableCount][kFaceCodePointCount][kFaceResponseLength];
};

constexpr size_t kFacePrototypeValueCount =
    size_t(kFacePrototypeTableCount) * kFaceCodePointCount * kFaceResponseLength;

// The tables the extraction uses: the built-in trained values; built once,
// read-only, shared by all threads.
const FacePrototypeTables &FaceClusterPrototypes();

// The built-in trained values, kFacePrototypeValueCount doubles in the order
// FacePrototypeTablesLoad takes them.
const double *FacePrototypeValues();

// Validates `count` doubles (6 x 81 x 129 in table, point, element order)
// and copies them into *pTables. Every element must be a finite number
// above 0 and element 0 of each row the norm of the row's magnitudes to six
// significant digits (relative difference at most 1e-5). Clears the
// thread's error first. -11 "pValues is NULL" / "pTables is NULL"; -10
// "count is invalid" for another count; -13 "Face prototype table holds a
// magnitude that is not above zero", "... a norm that is not above zero"
// or "... a norm that differs from its magnitudes". *pTables is written only
// on success.
KResult FacePrototypeTablesLoad(const double *pValues, size_t count, FacePrototypeTables *pTables);

// Codes `pointCount` response vectors of scaleCount x orientationCount
// magnitudes (scaleCount >= 2, orientationCount >= 1) into a new block of
// *pCodeSize bytes from KAlloc that the caller frees with KFree. With
// clusterNormalization set the magnitudes are divided in place by the
// chosen prototype rows, which needs at most 81 points of at most 128
// magnitudes. -11 "pResponses is NULL" / "pCode is NULL" / "pCodeSize is
// NULL"; -12 for counts outside these ranges; -4 passed on. Nothing is
// handed out on failure.
KResult FaceQuantizeResponses(double *pResponses, KInt32 pointCount, KInt32 scaleCount, KInt32 orientationCount,
                              int clusterNormalization, KByte **pCode, KInt32 *pCodeSize);

// The same with prototype tables of the caller's.
KResult FaceQuantizeResponsesWith(const FacePrototypeTables &tables, double *pResponses, KInt32 pointCount,
                                  KInt32 scaleCount, KInt32 orientationCount, int clusterNormalization,
                                  KByte **pCode, KInt32 *pCodeSize);

// Appends the code of a view filtered on the coarse grid (81 vectors of 129
// doubles, cluster normalisation always on; the vectors are divided in
// place) to the record's sub-records, setting its flag byte to 1 and its
// SubrecordSize to 2268. 0 or a negative code; the record keeps what was
// appended before a failure.
KResult FaceBuildSubrecord(double *pResponses, KLRecord *pRecord);

// Appends the codes of a view filtered on the fine grid (841 vectors, 29 x
// 29 points 5 pixels apart), taken from code grids of every third point
// shifted as the translation type says, in this order of start indices:
//   0: 60                 (the coarse grid's own positions)
//   1: 60, 31, 61, 59, 89 (no shift, up, right, left, down by 5 pixels)
//   2: 60, 30, 32, 88, 90 (no shift and the four diagonals)
//   3: 60, 30, 32, 88, 90, 31, 61, 59, 89
// A type outside 0 .. 3 appends nothing. The fine-grid vectors are not
// changed. 0 or a negative code, as FaceBuildSubrecord.
KResult FaceBuildSubrecords(const double *pResponses, KInt32 translationType, bool useClusterNormalization,
                            KLRecord *pRecord);

}  // namespace Vantor::Internal

#endif
