// Face sub-records: bit order on hand-made responses, the codes against a
// direct form of their definition, cluster normalisation, the prototype
// table loader and the trained tables, the shift indices on a fine grid whose points carry their
// own index, and record sizes per template size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "FaceSubrecords.hpp"
#include "KMemory.h"
#include "KObject.h"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;

namespace {

constexpr int kLen = kFaceResponseLength;
using Vectors = std::vector<double>;

// A record freed at the end of the scope.
struct Record {
    HKObject Handle = nullptr;
    explicit Record(KUInt32 flags = 0) { EXPECT_EQ(0, KLRecordCreate(flags, &Handle)); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record() { KObjectFree(Handle); }
    KLRecord *Get() const { return reinterpret_cast<KLRecord *>(Handle); }
    KInt32 Count() const { return Get()->Subrecords.Count; }
    const KByte *Sub(int i) const { return K_LIST_ITEMS(Get()->Subrecords, KByte *)[i]; }
    size_t StoredSize() const {
        size_t size = 0;
        EXPECT_EQ(0, KLRecordGetSize(Handle, 0, &size));
        return size;
    }
};

struct Code {
    KByte *Bytes = nullptr;
    KInt32 Size = 0;
    ~Code() { KFree(Bytes); }
    bool Bit(int point, int bit) const { return (Bytes[28 * point + bit / 8] >> (bit % 8)) & 1; }
};

Vectors Constant(int points, double value) {
    Vectors v(size_t(points) * kLen, value);
    for (int p = 0; p < points; ++p) v[size_t(p) * kLen] = value * std::sqrt(128.0);
    return v;
}

Vectors Random(int points, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(0.5, 40.0);
    Vectors v(size_t(points) * kLen);
    for (int p = 0; p < points; ++p) {
        double squares = 0.0;
        for (int j = 1; j < kLen; ++j) {
            v[size_t(p) * kLen + j] = d(rng);
            squares += v[size_t(p) * kLen + j] * v[size_t(p) * kLen + j];
        }
        v[size_t(p) * kLen] = std::sqrt(squares);
    }
    return v;
}

// The 224 bits of one point straight from their definition.
std::vector<bool> DirectBits(const double *v) {
    auto m = [&](int s, int o) { return v[1 + 16 * s + o]; };
    std::vector<bool> bits;
    double M[8];
    for (int s = 0; s < 8; ++s) {
        double sum = 0;
        for (int o = 0; o < 16; ++o) sum += m(s, o);
        M[s] = sum / 16;
    }
    for (int s = 0; s < 8; ++s)
        for (int o = 0; o < 16; ++o) bits.push_back(m(s, o) - m(s, (o + 1) % 16) > 0);
    for (int s = 0; s < 6; ++s)
        for (int o = 0; o < 16; ++o) bits.push_back(m(s, o) - ((m(s + 2, o) + M[s]) - M[s + 2]) > 0);
    return bits;
}

void Quantize(Vectors &v, int flag, Code &code, int points = 81) {
    ASSERT_EQ(0, FaceQuantizeResponses(v.data(), points, 8, 16, flag, &code.Bytes, &code.Size));
}

TEST(FaceSubrecords, BitOrderOnHandMadeResponses) {
    // Equal magnitudes give no bit at all; raising m(0, 0) sets D(0, 0)
    // (bit 0 of byte 0) and T(0, 0) (bit 0 of byte 16) and nothing else;
    // raising m(0, 8) sets bit 0 of bytes 1 and 17.
    const struct {
        int orientation;
        int bytes[2];
    } cases[] = {{0, {0, 16}}, {8, {1, 17}}};
    for (const auto &c : cases) {
        Vectors v = Constant(81, 4.0);
        v[size_t(5) * kLen + 1 + c.orientation] += 1.0;  // point 5 only
        Code code;
        Quantize(v, 0, code);
        ASSERT_EQ(code.Size, 2268);
        for (int i = 0; i < code.Size; ++i) {
            const bool set = i == 28 * 5 + c.bytes[0] || i == 28 * 5 + c.bytes[1];
            EXPECT_EQ(code.Bytes[i], set ? 1 : 0) << "byte " << i;
        }
    }
    // All zeros: zero bits; NaN magnitudes: zero bits too.
    Vectors zero(size_t(81) * kLen, 0.0), nan(size_t(81) * kLen, std::nan(""));
    for (Vectors *v : {&zero, &nan}) {
        Code code;
        Quantize(*v, 1, code);
        for (int i = 0; i < code.Size; ++i) ASSERT_EQ(code.Bytes[i], 0);
    }
}

// Six identical tables of unit magnitudes (norm sqrt(128)).
std::unique_ptr<FacePrototypeTables> UnitTables() {
    auto tables = std::make_unique<FacePrototypeTables>();
    for (auto &table : tables->Values)
        for (auto &row : table)
            for (int j = 0; j < kLen; ++j) row[j] = j == 0 ? std::sqrt(128.0) : 1.0;
    return tables;
}

TEST(FaceSubrecords, CodesEqualTheDirectFormAndUnitPrototypesChangeNothing) {
    const Vectors original = Random(81, 7);
    Vectors plain = original, normalised = original;
    Code a, b;
    Quantize(plain, 0, a);
    ASSERT_EQ(0, FaceQuantizeResponsesWith(*UnitTables(), normalised.data(), 81, 8, 16, 1, &b.Bytes, &b.Size));
    EXPECT_EQ(plain, original);
    EXPECT_EQ(normalised, original);  // divided by ones
    EXPECT_EQ(std::memcmp(a.Bytes, b.Bytes, 2268), 0);
    for (int p = 0; p < 81; ++p) {
        const std::vector<bool> bits = DirectBits(original.data() + size_t(p) * kLen);
        for (int bit = 0; bit < 224; ++bit) ASSERT_EQ(a.Bit(p, bit), bits[size_t(bit)]) << p << " " << bit;
    }
}

TEST(FaceSubrecords, TrainedTablesPassTheLoaderAndDivideByTheBestRow) {
    // The committed data is what the extraction uses, and it validates.
    auto loaded = std::make_unique<FacePrototypeTables>();
    ASSERT_EQ(0, FacePrototypeTablesLoad(FacePrototypeValues(), kFacePrototypeValueCount, loaded.get()));
    const FacePrototypeTables &tables = FaceClusterPrototypes();
    ASSERT_EQ(std::memcmp(loaded.get(), &tables, sizeof(FacePrototypeTables)), 0);
    // Trained rows have profiles: not flat, and not all six alike.
    int flatRows = 0;
    for (int t = 0; t < 6; ++t)
        for (int p = 0; p < 81; ++p) {
            const double *row = tables.Values[t][p];
            flatRows += *std::max_element(row + 1, row + kLen) < 1.05 * *std::min_element(row + 1, row + kLen);
        }
    EXPECT_EQ(flatRows, 0);
    EXPECT_NE(std::memcmp(tables.Values[0], tables.Values[1], sizeof tables.Values[0]), 0);

    // Random responses: each point divided by the row of its own point
    // that correlates best, as the direct form computes it, and the code
    // differs from the plain one. Coding again gives the same bytes.
    const Vectors original = Random(81, 11);
    Vectors v = original, again = original, plain = original;
    Code normalised, repeated, unnormalised;
    Quantize(v, 1, normalised);
    Quantize(again, 1, repeated);
    Quantize(plain, 0, unnormalised);
    EXPECT_EQ(std::memcmp(normalised.Bytes, repeated.Bytes, 2268), 0);
    EXPECT_NE(std::memcmp(normalised.Bytes, unnormalised.Bytes, 2268), 0);
    for (int p = 0; p < 81; ++p) {
        const double *o = &original[size_t(p) * kLen];
        int best = 0;
        double bestCorrelation = -1.0;
        for (int t = 0; t < 6; ++t) {
            double dot = 0.0;
            for (int j = 1; j < kLen; ++j) dot += o[j] * tables.Values[t][p][j];
            const double c = dot / (tables.Values[t][p][0] * o[0]);
            if (c > bestCorrelation) bestCorrelation = c, best = t;
        }
        for (int j = 1; j < kLen; ++j) ASSERT_EQ(v[size_t(p) * kLen + j], o[j] / tables.Values[best][p][j]) << p;
        EXPECT_EQ(v[size_t(p) * kLen], o[0]);
        const std::vector<bool> bits = DirectBits(&v[size_t(p) * kLen]);
        for (int bit = 0; bit < 224; ++bit) ASSERT_EQ(normalised.Bit(p, bit), bits[size_t(bit)]) << p << " " << bit;
    }
}

TEST(FaceSubrecords, ClusterNormalisationPicksTheBestTable) {
    // Table 3 has the profile of point 0's vector: it correlates 1 and the
    // divided magnitudes are all equal, so point 0 codes to zero bits. Other
    // points correlate equally with every table and take table 0 (ones).
    auto tables = UnitTables();
    const Vectors original = Random(81, 9);
    for (int j = 0; j < kLen; ++j) tables->Values[3][0][j] = original[size_t(j)] / 2.0;
    Vectors v = original;
    Code code;
    ASSERT_EQ(0, FaceQuantizeResponsesWith(*tables, v.data(), 81, 8, 16, 1, &code.Bytes, &code.Size));
    for (int j = 1; j < kLen; ++j) EXPECT_DOUBLE_EQ(v[size_t(j)], 2.0);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(code.Bytes[i], 0);
    for (size_t i = kLen; i < v.size(); ++i) ASSERT_EQ(v[i], original[i]);

    // Equal correlations: the lowest table wins. Tables 1 and 2 are the
    // same flat profile (correlation 1 with a flat vector); the others have
    // an uneven one.
    auto ties = UnitTables();
    for (int t = 0; t < 6; ++t) {
        double squares = 0;
        for (int j = 1; j < kLen; ++j) {
            const double value = t == 1 || t == 2 ? 2.0 : j < 64 ? 1.0 : 3.0;
            ties->Values[t][0][j] = value;
            squares += value * value;
        }
        ties->Values[t][0][0] = std::sqrt(squares);
    }
    Vectors flat = Constant(81, 6.0);
    Code tied;
    ASSERT_EQ(0, FaceQuantizeResponsesWith(*ties, flat.data(), 81, 8, 16, 1, &tied.Bytes, &tied.Size));
    EXPECT_EQ(flat[1], 3.0);  // divided by table 1
    // A vector of norm 0 correlates 0 everywhere and is divided by table 0.
    Vectors zero(size_t(81) * kLen, 0.0);
    zero[1] = 3.0;  // magnitudes, but norm 0
    Code z;
    ASSERT_EQ(0, FaceQuantizeResponsesWith(*ties, zero.data(), 81, 8, 16, 1, &z.Bytes, &z.Size));
    EXPECT_EQ(zero[1], 3.0);
}

TEST(FaceSubrecords, PrototypeTableLoaderValidates) {
    constexpr size_t kCount = size_t(6) * 81 * kLen;
    const auto unit = UnitTables();
    std::vector<double> values(&unit->Values[0][0][0], &unit->Values[0][0][0] + kCount);
    auto tables = std::make_unique<FacePrototypeTables>();
    ASSERT_EQ(0, FacePrototypeTablesLoad(values.data(), kCount, tables.get()));
    EXPECT_EQ(std::memcmp(tables.get(), unit.get(), sizeof(FacePrototypeTables)), 0);

    // A trained-looking row whose norm is given to six significant digits.
    std::vector<double> trained = values;
    double squares = 0;
    for (int j = 1; j < kLen; ++j) trained[size_t(kLen + j)] = 2.82411 + j * 0.5, squares += std::pow(2.82411 + j * 0.5, 2);
    trained[kLen] = std::round(std::sqrt(squares) * 1000.0) / 1000.0;  // e.g. 264.21x
    EXPECT_EQ(0, FacePrototypeTablesLoad(trained.data(), kCount, tables.get()));

    const struct {
        size_t index;
        double value;
        const wchar_t *message;
    } bad[] = {{5, 0.0, L"Face prototype table holds a magnitude that is not above zero"},
               {kCount - 1, -1.0, L"Face prototype table holds a magnitude that is not above zero"},
               {7, std::nan(""), L"Face prototype table holds a magnitude that is not above zero"},
               {8, INFINITY, L"Face prototype table holds a magnitude that is not above zero"},
               {kLen * 10, 0.0, L"Face prototype table holds a norm that is not above zero"},
               {kLen * 11, std::nan(""), L"Face prototype table holds a norm that is not above zero"},
               {kLen * 12, std::sqrt(128.0) * 1.001, L"Face prototype table holds a norm that differs from its magnitudes"}};
    for (const auto &b : bad) {
        std::vector<double> broken = values;
        broken[b.index] = b.value;
        EXPECT_EQ(-13, FacePrototypeTablesLoad(broken.data(), kCount, tables.get())) << b.index;
        ktest::ExpectError(-13, b.message);
    }
    EXPECT_EQ(-10, FacePrototypeTablesLoad(values.data(), kCount - 1, tables.get()));
    ktest::ExpectError(-10, L"count is invalid", L"count");
    EXPECT_EQ(-11, FacePrototypeTablesLoad(nullptr, kCount, tables.get()));
    EXPECT_EQ(-11, FacePrototypeTablesLoad(values.data(), kCount, nullptr));
}

// A fine grid whose point i carries i in the signs of its first two
// scales: at even orientations 2k the magnitude is 100, at the odd ones 99
// when bit k of the index is set and 101 otherwise, so D(s, 2k) > 0 exactly
// for the set bits (scale 0: bits 0 .. 7, scale 1: bits 8 .. 15).
Vectors IndexedFineGrid() {
    Vectors v = Constant(kFaceFineGridPointCount, 50.0);
    for (int i = 0; i < kFaceFineGridPointCount; ++i)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 8; ++k) {
                double *m = &v[size_t(i) * kLen + 1 + 16 * s];
                m[2 * k] = 100.0;
                m[2 * k + 1] = (i >> (8 * s + k)) & 1 ? 99.0 : 101.0;
            }
    return v;
}

int DecodeIndex(const KByte *code, int point) {
    int index = 0;
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < 8; ++k) {
            const int bit = 16 * s + 2 * k;
            if ((code[28 * point + bit / 8] >> (bit % 8)) & 1) index |= 1 << (8 * s + k);
        }
    return index;
}

TEST(FaceSubrecords, ShiftIndicesOfEachTranslationType) {
    const std::vector<int> starts[] = {{60}, {60, 31, 61, 59, 89}, {60, 30, 32, 88, 90},
                                       {60, 30, 32, 88, 90, 31, 61, 59, 89}};
    const Vectors fine = IndexedFineGrid();
    // The code grid of a start index, copied out of the fine grid.
    auto codeGrid = [&](const Vectors &grid, int start) {
        Vectors coarse(size_t(81) * kLen);
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 9; ++c)
                std::memcpy(&coarse[size_t(9 * r + c) * kLen], &grid[size_t(start + 87 * r + 3 * c) * kLen],
                            sizeof(double) * kLen);
        return coarse;
    };
    for (bool cluster : {false, true})
        for (int type = 0; type < 4; ++type) {
            Record record;
            Vectors copy = fine;
            ASSERT_EQ(0, FaceBuildSubrecords(copy.data(), type, cluster, record.Get()));
            EXPECT_EQ(copy, fine);
            ASSERT_EQ(record.Count(), int(starts[type].size()));
            EXPECT_EQ(record.Get()->SubrecordSize, 2268);
            for (size_t j = 0; j < starts[type].size(); ++j) {
                if (!cluster) {
                    for (int r = 0; r < 9; ++r)
                        for (int c = 0; c < 9; ++c)
                            ASSERT_EQ(DecodeIndex(record.Sub(int(j)), 9 * r + c), starts[type][j] + 87 * r + 3 * c)
                                << "type " << type << " code " << j;
                    continue;
                }
                // With the cluster normalisation, the same code grid divided
                // by the prototypes.
                Vectors grid = codeGrid(fine, starts[type][j]);
                Code expected;
                Quantize(grid, 1, expected);
                ASSERT_EQ(std::memcmp(record.Sub(int(j)), expected.Bytes, 2268), 0) << "type " << type << " code " << j;
            }
        }
    // The start index 60 is the coarse grid (15, 30, ... 135): fine index
    // 60 + 87 r + 3 c is row 2 + 3 r, column 2 + 3 c, at 5 + 5 (2 + 3 r).
    EXPECT_EQ(5 + 5 * ((60 + 87 * 8 + 3 * 8) / 29), 135);
    EXPECT_EQ(5 + 5 * ((60 + 87 * 8 + 3 * 8) % 29), 135);

    // Another type appends nothing; the first code of every type equals the
    // coarse code of the same vectors.
    Record none;
    ASSERT_EQ(0, FaceBuildSubrecords(fine.data(), 4, true, none.Get()));
    ASSERT_EQ(0, FaceBuildSubrecords(fine.data(), -1, true, none.Get()));
    EXPECT_EQ(none.Count(), 0);
    Vectors coarse = codeGrid(fine, 60);
    Record a, b;
    ASSERT_EQ(0, FaceBuildSubrecord(coarse.data(), a.Get()));
    ASSERT_EQ(0, FaceBuildSubrecords(fine.data(), 2, true, b.Get()));
    EXPECT_EQ(std::memcmp(a.Sub(0), b.Sub(0), 2268), 0);
}

TEST(FaceSubrecords, CountsAndStoredSizesPerTemplateSize) {
    // The builder calls of one extraction per template size: the frontal
    // view with the center type, then four side views or four corner views.
    const Vectors coarse = Random(81, 1), fine = Random(kFaceFineGridPointCount, 2);
    auto view = [&](Record &record, int type) {
        if (type == 0) {
            Vectors copy = coarse;
            ASSERT_EQ(0, FaceBuildSubrecord(copy.data(), record.Get()));
        } else if (type > 0) {
            ASSERT_EQ(0, FaceBuildSubrecords(fine.data(), type, true, record.Get()));
        }
    };
    const struct {
        int center, corner, side, count;
        size_t stored;
    } sizes[] = {{0, -1, -1, 1, 2286}, {2, -1, -1, 5, 11358}, {2, -1, 0, 9, 20430}, {2, 2, -1, 25, 56718}};
    for (const auto &s : sizes) {
        Record record;
        view(record, s.center);
        for (int v = 1; v <= 4; ++v) view(record, s.side);
        for (int v = 5; v <= 8; ++v) view(record, s.corner);
        EXPECT_EQ(record.Count(), s.count);
        EXPECT_EQ(record.Get()->SubrecordSize, 2268);
        EXPECT_EQ(record.Get()->FlagByte, 1);
        EXPECT_EQ(record.StoredSize(), s.stored);
        // The stored form holds the codes unchanged, in list order.
        std::vector<KByte> stored(s.stored);
        size_t size = 0;
        ASSERT_EQ(0, KLRecordSaveToMemory(record.Handle, stored.data(), stored.size(), 0, &size));
        for (int i = 0; i < s.count; ++i)
            ASSERT_EQ(std::memcmp(stored.data() + 18 + size_t(i) * 2268, record.Sub(i), 2268), 0);
    }
}

TEST(FaceSubrecords, AlignedRecordsAndRecordsThatCannotTakeCodes) {
    const Vectors fine = Random(kFaceFineGridPointCount, 3);
    Record aligned(KLR_FLAG_ALIGNED);
    ASSERT_EQ(0, FaceBuildSubrecords(fine.data(), 3, true, aligned.Get()));
    EXPECT_EQ(aligned.Count(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.Sub(i)) % 16, 0u);

    Record inBuffer(KLR_FLAG_IN_BUFFER);
    EXPECT_EQ(-7, FaceBuildSubrecords(fine.data(), 0, true, inBuffer.Get()));
    EXPECT_EQ(inBuffer.Count(), 0);

    Record other;
    other.Get()->SubrecordSize = 100;
    ASSERT_EQ(0, KListEnsureCapacity(&other.Get()->Subrecords, sizeof(KByte *), 1));
    void *block = nullptr;
    ASSERT_EQ(0, KAlloc(100, &block));
    K_LIST_ITEMS(other.Get()->Subrecords, KByte *)[other.Get()->Subrecords.Count++] = static_cast<KByte *>(block);
    EXPECT_EQ(-7, FaceBuildSubrecords(fine.data(), 0, true, other.Get()));
    ktest::ExpectError(-7, L"KLRecord sub-records differ in size");
    EXPECT_EQ(other.Count(), 1);
    EXPECT_EQ(other.Get()->SubrecordSize, 100);

    Record broken;
    broken.Get()->Subrecords.Count = -1;
    EXPECT_EQ(-12, FaceBuildSubrecords(fine.data(), 0, true, broken.Get()));
    ktest::ExpectError(-12, L"(pRecord->Subrecords).Count is less than zero", L"(pRecord->Subrecords).Count");
    broken.Get()->Subrecords.Count = 0;
}

TEST(FaceSubrecords, RefusedMemoryKeepsEarlierCodes) {
    const Vectors fine = Random(kFaceFineGridPointCount, 4);
    Record reference;
    ASSERT_EQ(0, FaceBuildSubrecords(fine.data(), 3, true, reference.Get()));
    Record record;
    ktest::ForEachAllocationFailure(
        [&] {
            KList &list = record.Get()->Subrecords;  // emptied without allocating
            for (int i = 0; i < list.Count; ++i) KFree(K_LIST_ITEMS(list, KByte *)[i]);
            list.Count = 0;
            const KResult result = FaceBuildSubrecords(fine.data(), 3, true, record.Get());
            for (int i = 0; i < record.Count(); ++i)
                EXPECT_EQ(std::memcmp(record.Sub(i), reference.Sub(i), 2268), 0);
            return result;
        },
        [&] { EXPECT_EQ(record.Count(), 9); });
}

TEST(FaceSubrecords, ArgumentChecks) {
    Vectors v = Random(81, 5);
    Code code;
    EXPECT_EQ(-11, FaceQuantizeResponses(nullptr, 81, 8, 16, 1, &code.Bytes, &code.Size));
    EXPECT_EQ(-11, FaceQuantizeResponses(v.data(), 81, 8, 16, 1, nullptr, &code.Size));
    EXPECT_EQ(-11, FaceQuantizeResponses(v.data(), 81, 8, 16, 1, &code.Bytes, nullptr));
    EXPECT_EQ(-12, FaceQuantizeResponses(v.data(), 82, 8, 16, 1, &code.Bytes, &code.Size));
    EXPECT_EQ(-12, FaceQuantizeResponses(v.data(), 81, 1, 16, 0, &code.Bytes, &code.Size));
    EXPECT_EQ(-12, FaceQuantizeResponses(v.data(), 81, 8, 17, 1, &code.Bytes, &code.Size));
    EXPECT_EQ(code.Bytes, nullptr);
    // Other shapes without normalisation: points start on fresh bytes.
    ASSERT_EQ(0, FaceQuantizeResponses(v.data(), 3, 2, 3, 0, &code.Bytes, &code.Size));
    EXPECT_EQ(code.Size, 3);  // 6 bits a point
}

}  // namespace
