// The merge behind finger record generalisation.
#include "FingerGeneralize.hpp"

#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace Vantor::Internal {

namespace {

// Merges several records of a finger into one new record. FingerGeneralizeRecords picks the record
// with the highest total match score as base, and FingerBuildCorrespondences links the matched
// minutiae of all records into rows with one index per record. Average turns each row with enough
// members into one minutia in the base's frame and remembers the row in `kept`. Only after the
// neighbour data has been set up can VoteRidgeCounts use `kept` to trace new minutiae back to
// their sources. The remaining data is copied from the base, and angles throughout are 256 steps
// to the turn.
struct Tables {
    std::array<KInt32, 256> Sin{}, Cos{};
    Tables() {
        const double pi = std::acos(-1.0);
        for (int k = 0; k < 256; ++k) {
            // Fixed point with 14 fraction bits: Sin[64] is 16384 and Sin[32] is 11585. The shift
            // by 14 in Average removes this scale again.
            Sin[k] = static_cast<KInt32>(std::lround(16384.0 * std::sin(2.0 * pi * k / 256.0)));
            Cos[k] = static_cast<KInt32>(std::lround(16384.0 * std::cos(2.0 * pi * k / 256.0)));
        }
    }
};

const Tables &TrigTables() {
    // Built on first use; C++ guarantees that this happens once even when several threads arrive
    // together.
    static const Tables tables;
    return tables;
}

KInt32 IndexOfSlot(const KFNeighborSlot &slot) {
    // A word of -1 marks an empty slot. Otherwise the low 16 bits are the index, so 0x00050012
    // gives 18.
    return slot.Word == -1 ? -1 : static_cast<KInt32>(static_cast<KUInt32>(slot.Word) & 0xFFFFu);
}

// The row of the table that holds minutia `index` of record `column`.
struct Found {
    // Row positions of a pair's two minutiae, -1 while not found. Both are equal when one row
    // already holds the pair.
    KInt32 P = -1, Q = -1;
};

// Records that minutia u of record p and minutia v of record q are the same point, by joining,
// extending or adding rows. A contradiction marks rows invalid instead of removing them, so that
// later pairs touching them are rejected too.
void Place(std::vector<FingerCorrespondence> &rows, KInt32 n, KInt32 p, KInt32 u, KInt32 q, KInt32 v) {
    bool valid = true;
    Found f;
    for (KInt32 r = 0; r < static_cast<KInt32>(rows.size()); ++r) {
        const FingerCorrespondence &row = rows[r];
        if (row.Index[p] == u) {
            // Every matching row passed on the way counts: if u stands in several rows before v is
            // found, the last one is used, but one invalid row among them spoils the pair.
            valid = valid && row.Valid;
            if (f.Q >= 0) {
                f.P = r;
                break;
            }
            f.P = r;
        }
        if (row.Index[q] == v) {
            valid = valid && row.Valid;
            if (f.P >= 0) {
                f.Q = r;
                break;
            }
            f.Q = r;
        }
    }
    auto newRow = [&](bool rowValid) {
        FingerCorrespondence row;
        row.Valid = rowValid;
        row.Index.assign(static_cast<size_t>(n), -1);
        rows.push_back(std::move(row));
        return &rows.back();
    };
    // Invalidity spreads to whichever rows were found, and nothing is joined. A minutia without a
    // row does not get one here.
    if (!valid) {
        if (f.P >= 0) rows[f.P].Valid = false;
        if (f.Q >= 0) rows[f.Q].Valid = false;
        return;
    }
    // This is how points that the base record lacks enter the table.
    if (f.P < 0 && f.Q < 0) {
        FingerCorrespondence *row = newRow(true);
        row->Index[p] = u;
        row->Index[q] = v;
    } else if (f.P == f.Q) {
        // Already together.
    } else if (f.P < 0) {
        FingerCorrespondence &row = rows[f.Q];
        if (row.Index[p] == -1) {
            row.Index[p] = u;
        } else {
            // Record p already has another minutia in this row. The flag must be set before
            // newRow, whose push_back may move the rows and leave `row` dangling. The new invalid
            // row makes later pairs that name u fail as well.
            row.Valid = false;
            newRow(false)->Index[p] = u;
        }
    } else if (f.Q < 0) {
        FingerCorrespondence &row = rows[f.P];
        if (row.Index[q] == -1) {
            row.Index[q] = v;
        } else {
            // The mirror case for record q, with the same need to set the flag before newRow.
            row.Valid = false;
            newRow(false)->Index[q] = v;
        }
    } else {
        // Merging into the lower row keeps `a` valid, since erasing a later element does not move
        // it.
        const KInt32 first = std::min(f.P, f.Q), second = std::max(f.P, f.Q);
        FingerCorrespondence &a = rows[first];
        const FingerCorrespondence &b = rows[second];
        // Rows can merge only if no record has two different minutiae in them: {4, -1, 2} and {-1,
        // 7, -1} become {4, 7, 2}, while {4, -1, 2} and {5, 7, -1} clash in the first column.
        bool conflict = false;
        for (KInt32 c = 0; c < n; ++c)
            if (a.Index[c] != -1 && b.Index[c] != -1 && a.Index[c] != b.Index[c]) conflict = true;
        if (conflict) {
            rows[first].Valid = false;
            rows[second].Valid = false;
        } else {
            for (KInt32 c = 0; c < n; ++c)
                if (a.Index[c] == -1) a.Index[c] = b.Index[c];
            rows.erase(rows.begin() + second);
        }
    }
}

const KFMinutia *MinutiaeOf(const KFSubRecord &s) { return K_LIST_ITEMS(s.Minutiae, KFMinutia); }
const KFNeighborEntry *EntriesOf(const KFSubRecord &s) { return K_LIST_ITEMS(s.MinutiaeNeighbors, KFNeighborEntry); }

KResult AppendPoints(const KList &source, KList &target, KSizeType itemSize, const wchar_t *sourceName,
                     const wchar_t *targetName) {
    if (KResult r = KListCheckCount(source.Count, sourceName)) return r;
    if (KResult r = KListCheckCount(target.Count, targetName)) return r;
    // An empty source leaves before its item pointer is used.
    if (source.Count == 0) return 0;
    // The sum is taken in 64 bits so that two large counts cannot wrap past the limit check.
    if (KInt64{target.Count} + source.Count > target.MaxCapacity) return KSetError(KE_ArgumentOutOfRange);
    if (KResult r = K_LIST_ENSURE_CAPACITY(target, itemSize, target.Count + source.Count)) return r;
    // Copies raw bytes, so itemSize must be the size of the element type in both lists. The count
    // rises only afterwards.
    std::memcpy(static_cast<KByte *>(target.Items) + static_cast<KSizeType>(target.Count) * itemSize, source.Items,
                static_cast<KSizeType>(source.Count) * itemSize);
    target.Count += source.Count;
    return 0;
}

// Averages the correspondences of one sub-record kind into the new
// sub-record; `kept` receives the index row of every minutia made.
KResult Average(KInt32 n, KInt32 base, KFRecord *const *records, const std::vector<KFMatchingDetails *> &details,
                int kind, const std::vector<FingerCorrespondence> &rows, KFRecord *pNew,
                std::vector<std::vector<KInt32>> &kept) {
    const Tables &t = TrigTables();
    KFSubRecord &target = pNew->SubRecords[kind];
    const bool palm = pNew->ImpressionType > 9;
    const KInt32 maxCount = palm ? KFR_MAX_PALM_MINUTIA_COUNT : KFR_MAX_FINGER_MINUTIA_COUNT;
    for (const FingerCorrespondence &row : rows) {
        if (!row.Valid) continue;
        KInt32 c = 0;
        for (KInt32 x : row.Index) c += x != -1;
        // c is the number of records that contain this minutia; it is at least 1, because each row
        // is created with an index.
        if (!FingerKeepsCorrespondence(c, n)) continue;
        // Once the list is full, the remaining rows are dropped without an error.
        if (target.Minutiae.Count >= maxCount) break;
        KInt64 sumX = 0, sumY = 0, sumSin = 0, sumCos = 0, sumQuality = 0, sumCurvature = 0, sumG = 0;
        KInt32 types[4] = {0, 0, 0, 0};  // other, 1, 2, 3
        for (KInt32 x = 0; x < n; ++x) {
            const KInt32 index = row.Index[x];
            if (index == -1) continue;
            // The index needs no check here, because FingerBuildCorrespondences admits only
            // indices below the record's count.
            const KFMinutia &m = MinutiaeOf(records[x]->SubRecords[kind])[index];
            KInt64 mx = m.X, my = m.Y;
            KInt32 direction = m.Angle;
            if (x != base) {
                // The pair's rotation turns the record's minutiae into the
                // base's frame: positions about the centre, then shifted,
                // and directions by the same turn.
                const KFMatchingDetailsEntry &e = details[static_cast<size_t>(base) * n + x]->Entries[kind];
                // Using the opposite angle with these signs turns the point by +Rotation. With
                // Rotation 64, r is 192, Cos is 0 and Sin is -16384, so a point 10 to the right of
                // the centre in x lands 10 further in y, and its angle grows by 64 as well.
                const KInt32 r = (256 - e.Rotation) & 255;
                const KInt64 dx = mx - e.CenterX, dy = my - e.CenterY;
                // Adding 8192, half of the table scale, makes the shift round to the nearest whole
                // coordinate.
                mx = KInt64{e.CenterX} + e.TranslationX + ((dx * t.Cos[r] + dy * t.Sin[r] + 8192) >> 14);
                my = KInt64{e.CenterY} + e.TranslationY + ((dy * t.Cos[r] - dx * t.Sin[r] + 8192) >> 14);
                direction = (m.Angle + e.Rotation) & 255;
            }
            sumX += mx;
            sumY += my;
            // Directions are averaged as vectors because they wrap: 250 and 6 must give 0, not
            // 128.
            sumSin += t.Sin[direction];
            sumCos += t.Cos[direction];
            sumQuality += m.Quality;
            sumCurvature += m.Curvature;
            sumG += m.G;
            ++types[m.Type >= 1 && m.Type <= 3 ? m.Type : 0];
        }
        // Rounds to the nearest whole number, halves up for sums that are not negative: a sum of 5
        // over 2 records gives 12 / 4 = 3.
        auto mean = [c](KInt64 sum) { return (c + 2 * sum) / (2 * KInt64{c}); };
        const KInt64 x = mean(sumX), y = mean(sumY);
        // The range checks must come before the coordinates are narrowed to 16 bits. A mean point
        // outside the range is skipped.
        if (x < 0 || y < 0) continue;
        if (palm) {
            if (x > KFR_MAX_PALM_COORDINATE || y > KFR_MAX_PALM_COORDINATE) continue;
        } else if (x > KFR_MAX_FINGER_COORDINATE || y > KFR_MAX_FINGER_COORDINATE ||
                   (KInt64{pNew->HorzResolution} * x + 250) / 500 >= pNew->Width ||
                   (KInt64{pNew->VertResolution} * y + 250) / 500 >= pNew->Height) {
            continue;
        }
        // The largest count wins; ties go to other, 3, 2, 1 in that order.
        KInt32 type = 0, most = types[0];
        for (KInt32 k : {3, 2, 1})
            if (types[k] > most) {
                most = types[k];
                type = k;
            }
        KFMinutia m{};
        m.X = static_cast<KUInt16>(x);
        m.Y = static_cast<KUInt16>(y);
        m.Type = type;
        m.Angle = FingerMeanDirection(sumSin, sumCos);
        m.Quality = static_cast<KUInt8>(mean(sumQuality));
        m.Curvature = static_cast<KUInt8>(mean(sumCurvature));
        m.G = static_cast<KUInt8>(mean(sumG));
        // Both lists grow before anything is stored, so a failure cannot leave `kept`, the
        // minutiae and the neighbour entries with different lengths.
        if (KResult r = K_LIST_ENSURE_CAPACITY(target.Minutiae, sizeof(KFMinutia), target.Minutiae.Count + 1)) return r;
        if (KResult r = K_LIST_ENSURE_CAPACITY(target.MinutiaeNeighbors, sizeof(KFNeighborEntry),
                                               target.MinutiaeNeighbors.Count + 1))
            return r;
        // Entry i of `kept` must describe minutia i, since VoteRidgeCounts looks up the sources by
        // that position.
        kept.push_back(row.Index);
        K_LIST_ITEMS(target.Minutiae, KFMinutia)[target.Minutiae.Count++] = m;
        KFNeighborEntry &entry = K_LIST_ITEMS(target.MinutiaeNeighbors, KFNeighborEntry)[target.MinutiaeNeighbors.Count++];
        entry.Count = 0;
        // Each slot starts without a neighbour and with ridge count 255, which the vote treats as
        // unknown.
        for (KFNeighborSlot &slot : entry.Slots) slot = KFNeighborSlot{-1, 255};
    }
    return 0;
}

// Ridge counts of the new sub-record's neighbour slots by vote of the source
// records whose minutiae stand behind both ends.
void VoteRidgeCounts(KInt32 n, KFRecord *const *records, int kind, const std::vector<std::vector<KInt32>> &kept,
                     KFSubRecord &target) {
    const KInt32 count = std::min(target.Minutiae.Count, target.MinutiaeNeighbors.Count);
    if (count <= 0) return;
    KFNeighborEntry *entries = K_LIST_ITEMS(target.MinutiaeNeighbors, KFNeighborEntry);
    // The first entry's count is applied to all entries. Average leaves it at 0, so there is
    // nothing to vote on unless the neighbours have been set up since.
    const KInt32 slots = std::min(std::max(entries[0].Count, 0), KF_MAX_MINUTIA_NEIGHBOR_COUNT);
    for (KInt32 i = 0; i < count; ++i)
        for (KInt32 k = 0; k < slots; ++k) {
            const KInt32 nb = IndexOfSlot(entries[i].Slots[k]);
            if (nb < 0 || nb >= count) continue;
            // One box for each ridge count from 0 to 254. The value 255 is filtered out below and
            // would lie past the end.
            KInt32 votes[255] = {};
            bool any = false;
            for (KInt32 x = 0; x < n; ++x) {
                // y and z are this record's own minutiae behind the two ends; a record that lacks
                // either has no vote.
                const KInt32 y = kept[i][x], z = kept[nb][x];
                if (y == -1 || z == -1) continue;
                const KFSubRecord &s = records[x]->SubRecords[kind];
                if (y >= s.MinutiaeNeighbors.Count) continue;
                const KFNeighborEntry &e = EntriesOf(s)[y];
                if (k >= e.Count) continue;
                const KFNeighborSlot &slot = e.Slots[k];
                // The source must name the same neighbour in the same slot k. The same neighbour
                // in another slot is not counted.
                if (IndexOfSlot(slot) != z || slot.RidgeCount == 255) continue;
                ++votes[slot.RidgeCount];
                any = true;
            }
            // Without a single vote the slot keeps the ridge count it already has.
            if (!any) continue;
            KInt32 best = 0;
            // Only a strictly larger count replaces the best, so ties go to the smaller value: two
            // votes each for 3 and 4 give 3.
            for (KInt32 v = 1; v < 255; ++v)
                if (votes[v] > votes[best]) best = v;
            entries[i].Slots[k].RidgeCount = static_cast<KUInt8>(best);
        }
}

}  // namespace

// The mask wraps any angle into the table, so -1 reads entry 255 and 256 reads entry 0.
KInt32 FingerSin(KInt32 k) { return TrigTables().Sin[k & 255]; }
KInt32 FingerCos(KInt32 k) { return TrigTables().Cos[k & 255]; }

KInt32 FingerDirectionOf(KInt32 a1, KInt32 a2) {
    // A zero vector has no angle, so a quarter turn is returned by rule.
    if (a1 == 0 && a2 == 0) return 64;
    // A half turn is 128 steps: (1, 1) gives 32 and (0, 5) gives 64.
    return static_cast<KInt32>(std::lround(std::atan2(static_cast<double>(a2), static_cast<double>(a1)) * 128.0 /
                                           std::acos(-1.0)));
}

KUInt8 FingerMeanDirection(KInt64 sumSin, KInt64 sumCos) {
    KInt64 a1 = std::llabs(sumCos), a2 = std::llabs(sumSin);
    const KInt64 most = std::max(a1, a2);
    // Large sums are scaled so that the bigger one becomes 255, with rounding. Sums of 3000 and
    // 1500 become 255 and 128, which gives step 19.
    if (most > 255) {
        a1 = (510 * a1 + most) / (2 * most);
        a2 = (510 * a2 + most) / (2 * most);
    }
    const KInt32 t = FingerDirectionOf(static_cast<KInt32>(a1), static_cast<KInt32>(a2));
    // t covers only the first quarter, 0 to 64, and the signs of the sums place it in the full
    // circle. Two zero sums end in the last case as 128 + 64 = 192.
    KInt32 d = 0;
    if (sumCos > 0)
        d = sumSin >= 0 ? t : 256 - t;
    else
        d = sumSin > 0 ? 128 - t : 128 + t;
    // The mask turns 256 into 0, which happens when a small negative sine sum rounds to t = 0.
    return static_cast<KUInt8>(d & 255);
}

std::vector<FingerCorrespondence> FingerBuildCorrespondences(KInt32 n, KInt32 base,
                                                             const std::vector<KInt32> &minutiaCounts,
                                                             const std::vector<FingerPairs> &pairs) {
    // Row u starts out as minutia u of the base, and the first pass below relies on that position.
    // It must therefore run before Place, which can append and erase rows.
    std::vector<FingerCorrespondence> rows(static_cast<size_t>(std::max(minutiaCounts[base], 0)));
    for (KInt32 u = 0; u < static_cast<KInt32>(rows.size()); ++u) {
        rows[u].Index.assign(static_cast<size_t>(n), -1);
        rows[u].Index[base] = u;
    }
    auto inRange = [&](KInt32 record, KInt32 index) { return index >= 0 && index < minutiaCounts[record]; };
    const size_t baseRows = rows.size();
    for (KInt32 p = 0; p < n; ++p) {
        if (p == base) continue;
        const FingerPairs &e = pairs[static_cast<size_t>(base) * n + p];
        for (KInt32 i = 0; i < e.Count; ++i) {
            const KInt32 u = e.Pairs[i].ProbeIndex, v = e.Pairs[i].GalleryIndex;
            // Writes directly without a conflict check, so a later pair with the same u replaces
            // an earlier one.
            if (inRange(base, u) && inRange(p, v) && static_cast<size_t>(u) < baseRows) rows[u].Index[p] = v;
        }
    }
    // Takes in the pairs of all other probe records, including those matched against the base. A
    // minutia that the base pairs missed can still join its row this way.
    for (KInt32 p = 0; p < n; ++p) {
        if (p == base) continue;
        for (KInt32 q = 0; q < n; ++q) {
            if (q == p) continue;
            const FingerPairs &e = pairs[static_cast<size_t>(p) * n + q];
            for (KInt32 i = 0; i < e.Count; ++i) {
                const KInt32 u = e.Pairs[i].ProbeIndex, v = e.Pairs[i].GalleryIndex;
                if (inRange(p, u) && inRange(q, v)) Place(rows, n, p, u, q, v);
            }
        }
    }
    return rows;
}

KResult FingerGeneralizeRecords(KInt32 n, KFRecord *const *records, const std::vector<KFMatchingDetails *> &details,
                                const std::vector<KInt32> &scores, HKObject *pHRecord, KInt32 *pBase) {
    *pHRecord = nullptr;
    *pBase = -1;
    std::vector<KInt64> sums(static_cast<size_t>(n), 0);
    for (KInt32 j = 0; j < n; ++j)
        for (KInt32 k = 0; k < n; ++k) {
            if (j == k) continue;
            const KInt32 score = scores[static_cast<size_t>(j) * n + k];
            // One zero score between two different records ends the merge. The call still returns
            // 0, so the caller must look at the record handle or the base index to see that
            // nothing was made.
            if (score == 0) return 0;
            // The score counts for both records, because the two directions of a pair are separate
            // entries and may differ.
            sums[j] += score;
            sums[k] += score;
        }
    KInt32 base = -1;
    for (KInt32 j = 0; j < n; ++j)
        if (sums[j] > 0 && (base < 0 || sums[j] > sums[base])) base = j;
    // Also reached with a single record, which has no pairs and so a sum of 0.
    if (base < 0) return 0;
    const KFRecord &b = *records[base];
    KObjectOwner owner;
    if (KResult r = KFRecordCreateEx(b.ImpressionType > 9 ? KTrue : KFalse, b.Width, b.Height, b.HorzResolution,
                                     b.VertResolution, 0, owner.Out()))
        return r;
    KFRecord *pNew = reinterpret_cast<KFRecord *>(owner.Get());
    pNew->Position = b.Position;
    pNew->ImpressionType = b.ImpressionType;
    pNew->PatternClass = b.PatternClass;
    pNew->MinutiaFormat = b.MinutiaFormat;
    pNew->CbeffProductType = b.CbeffProductType;
    pNew->SubRecordFlags = b.SubRecordFlags;
    pNew->G = b.G;
    pNew->Quality = b.Quality;
    // Held for all kinds until the end, because voting starts only after every sub-record has been
    // averaged.
    std::vector<std::vector<std::vector<KInt32>>> kept(KFR_SUB_RECORD_COUNT);
    for (int kind = 0; kind < KFR_SUB_RECORD_COUNT; ++kind) {
        pNew->SubRecords[kind].Quality = b.SubRecords[kind].Quality;
        std::vector<KInt32> counts(static_cast<size_t>(n));
        for (KInt32 x = 0; x < n; ++x) {
            const KFSubRecord &s = records[x]->SubRecords[kind];
            if (KResult r = K_LIST_CHECK_COUNT(s.Minutiae)) return r;
            // The smaller count makes each accepted index valid in both the minutiae and the
            // neighbour list.
            counts[x] = std::min(s.Minutiae.Count, s.MinutiaeNeighbors.Count);
        }
        std::vector<FingerPairs> pairs(static_cast<size_t>(n) * n);
        for (KInt32 p = 0; p < n; ++p)
            for (KInt32 q = 0; q < n; ++q) {
                // A pair without details keeps an empty pair list and adds nothing to the table.
                if (p == q || !details[static_cast<size_t>(p) * n + q]) continue;
                const KFMatchingDetailsEntry &e = details[static_cast<size_t>(p) * n + q]->Entries[kind];
                if (e.MatedMinutiaCount > 0 && e.MatedMinutiae)
                    pairs[static_cast<size_t>(p) * n + q] = FingerPairs{e.MatedMinutiae, e.MatedMinutiaCount};
            }
        const std::vector<FingerCorrespondence> rows = FingerBuildCorrespondences(n, base, counts, pairs);
        if (KResult r = Average(n, base, records, details, kind, rows, pNew, kept[kind])) return r;
    }
    // Must stand between averaging and voting: Average leaves all slots empty, and the vote only
    // changes ridge counts of slots that name a neighbour.
    if (KResult r = KFRecordSetRidgeCountsType(owner.Get(), b.RidgeCountsType)) return r;
    for (int kind = 0; kind < KFR_SUB_RECORD_COUNT; ++kind)
        VoteRidgeCounts(n, records, kind, kept[kind], pNew->SubRecords[kind]);
    // Cores, deltas and double cores are taken from the base unchanged. They need no turning,
    // since the averaged minutiae lie in the base's frame too.
    if (KResult r = AppendPoints(b.Cores, pNew->Cores, sizeof(KFCore), L"((pBaseRecord->Cores).Count)",
                                 L"(pRecord->Cores).Count"))
        return r;
    if (KResult r = AppendPoints(b.Deltas, pNew->Deltas, sizeof(KFDelta), L"((pBaseRecord->Deltas).Count)",
                                 L"(pRecord->Deltas).Count"))
        return r;
    if (KResult r = AppendPoints(b.DoubleCores, pNew->DoubleCores, sizeof(KFDoubleCore),
                                 L"((pBaseRecord->DoubleCores).Count)", L"(pRecord->DoubleCores).Count"))
        return r;
    if (b.BoWidth > 0 && b.BoHeight > 0 && b.BlockOrientations) {
        const KSizeType bytes = static_cast<KSizeType>(b.BoWidth) * static_cast<KSizeType>(b.BoHeight);
        void *block = nullptr;
        // The new block is allocated before the old one is freed, so a failure leaves the record's
        // pointer and sizes intact.
        if (KResult r = KAlloc(bytes, &block)) return r;
        std::memcpy(block, b.BlockOrientations, bytes);
        KFree(pNew->BlockOrientations);
        pNew->BlockOrientations = static_cast<KByte *>(block);
        pNew->BoWidth = b.BoWidth;
        pNew->BoHeight = b.BoHeight;
    }
    *pBase = base;
    *pHRecord = owner.Release();
    // The outputs are filled in only on this path; every earlier return leaves them at null and
    // -1.
    return 0;
}

}  // namespace Vantor::Internal
