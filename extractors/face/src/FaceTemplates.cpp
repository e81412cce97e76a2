// Compression, the Ward cluster tree, its cut and the majority vote of face
// records.
#include "FaceTemplates.hpp"

#include "FaceCommon.hpp"
#include "KBitCount.h"
#include "KTemplateObjects.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Vantor::Internal {

namespace {

// Derives face templates from existing records, either by copying each record with fewer
// sub-records or by merging similar records through a bitwise vote. For the merge,
// FaceGeneralizeRecords fills a condensed distance table, KClusterLinkage turns it into a tree of
// merges, KClusterFromLinkage cuts that tree into numbered groups, and FaceGeneralizeSubrecords
// votes each group into one new record. The tree and cut steps share a numbering: leaves are 1 to
// n, and the merge in row r makes node n + r. Copying or a single vote replaces the clustering
// when the record limit makes it needless.
constexpr KUInt16 kFaceCbeffProductType = 770;

// A template handle released at the end of the scope unless handed out.
struct OwnedTemplate {
    HKObject Handle = nullptr;
    OwnedTemplate() = default;
    // Copying is disabled because two owners of one handle would both free it.
    OwnedTemplate(const OwnedTemplate &) = delete;
    OwnedTemplate &operator=(const OwnedTemplate &) = delete;
    ~OwnedTemplate() { KObjectFree(Handle); }
    HKObject Release() {
        HKObject h = Handle;
        Handle = nullptr;
        return h;
    }
};

// The result points into the record's own storage and lives only as long as the record does. The
// index is not checked, so callers compare sub-record counts first.
const KByte *SubrecordOf(const KLRecord *record, KInt32 index) {
    return K_LIST_ITEMS(record->Subrecords, KByte *)[index];
}

// Position of pair (i, j), i < j, of n slots in the condensed layout.
inline KInt64 PairIndex(KInt64 i, KInt64 j, KInt64 n) { return i * (2 * n - i - 1) / 2 + j - i - 1; }

// One entry of the search buffer of the cluster tree.
struct Candidate {
    KSingle Value;
    KInt32 Row, Column;
};

// Number of candidate pairs kept between full scans, growing with n in steps; 100 slots, for
// example, get 32 entries.
KInt32 BufferSizeFor(KInt64 n) {
    if (n >= 1024) return 512;
    if (n >= 512) return 256;
    if (n >= 256) return 128;
    if (n >= 128) return 64;
    if (n >= 64) return 32;
    return 16;
}

}  // namespace

KInt32 FaceCompressedSubrecordCount(KInt32 templateSize) {
    switch (templateSize) {
    case KLETS_SMALL: return 1;
    case KLETS_MEDIUM: return 5;
    case KLETS_LARGE: return 9;
    default: return 0;
    }
}

KResult KLExtractorCompressCore(HKObject hSrcTemplate, KInt32 templateSize, HKObject *pHDstTemplate) {
    KErrorClear();
    if (KResult r = KCheckHandle(hSrcTemplate, KLTemplateTypeOf(), L"hSrcTemplate")) return r;
    if (!pHDstTemplate) return KSetArgNull(L"pHDstTemplate");
    const KInt32 kept = FaceCompressedSubrecordCount(templateSize);
    if (kept == 0) return KSetError(KE_ArgumentOutOfRange, L"Invalid destination template size");
    KInt32 count = 0;
    if (KResult r = KLTemplateGetRecordCount(hSrcTemplate, &count); r < 0) return FacePassOn(r);
    OwnedTemplate result;
    if (KResult r = KLTemplateCreate(&result.Handle); r < 0) return FacePassOn(r);
    if (KResult r = KLTemplateSetRecordCapacity(result.Handle, count); r < 0) return FacePassOn(r);
    for (KInt32 i = 0; i < count; ++i) {
        HKObject hRecord = nullptr;
        if (KResult r = KLTemplateGetRecord(hSrcTemplate, i, &hRecord); r < 0) return FacePassOn(r);
        // A record with exactly the kept number of sub-records passes and is simply copied. A
        // shorter one fails the whole call, and the partly filled result is released by its owner.
        if (reinterpret_cast<const KLRecord *>(hRecord)->Subrecords.Count < kept)
            return KSetError(KE_Argument, L"KLRecord is already compressed");
        HKObject hCopy = nullptr;
        if (KResult r = KLRecordCloneEx(hRecord, kept, &hCopy); r < 0) return FacePassOn(r);
        // The template takes the copy over, also when it refuses it.
        if (KResult r = KLTemplateAddRecord(result.Handle, hCopy); r < 0) return FacePassOn(r);
    }
    KErrorClear();
    *pHDstTemplate = result.Release();
    return 0;
}

KResult KClusterFromLinkage(const KSingle *pTree, KInt32 treeLength, KInt32 k, KInt32 *pLabels, KInt32 tLength) {
    if (!pTree && treeLength > 0) return KSetArgNull(L"pTree");
    if (!pLabels) return KSetArgNull(L"pLabels");
    // A tree of n leaves has n - 1 merges of three floats, so 12 floats go with 5 leaves and an
    // empty tree with a single leaf.
    if (treeLength < 0 || tLength != treeLength / 3 + 1) return KSetArgInvalid(L"tLength");
    if (k < 1) return KSetArgOutOfRange(L"k");
    const KInt32 n = tLength;
    // With at least as many clusters as leaves, each leaf keeps its own number and the tree is not
    // read.
    if (k >= n) {
        for (KInt32 leaf = 1; leaf <= n; ++leaf) pLabels[leaf - 1] = leaf;
        return 0;
    }
    if (k == 1) {
        for (KInt32 i = 0; i < n; ++i) pLabels[i] = 1;
        return 0;
    }
    const KInt32 merges = n - 1;
    // A child number as stored: the integer part of value + 0.5; anything
    // that cannot name a node reads 0 and is refused below.
    auto child = [&](KInt32 row, KInt32 which) -> KInt64 {
        // Column order: the first children fill the first n - 1 floats, the second children the
        // next n - 1. The highest node is 2n - 1, so the range test rejects larger numbers, and
        // being negated it rejects NaN too.
        const double v = double(pTree[KInt64(which) * merges + (row - 1)]) + 0.5;
        if (!(v >= 1.0 && v < 2.0 * n)) return 0;
        return KInt64(v);
    };
    FaceBlock<KInt32> stack;
    if (KResult r = stack.Allocate(2 * KUInt64(n), true); r < 0) return r;
    const KInt64 stackSize = 2 * KInt64(n);
    // Cutting into k clusters undoes the last k - 1 merges. For n = 5 and k = 3 these are rows 3
    // and 4, which made nodes 8 and 9, so firstUndone is 8.
    const KInt64 firstUndone = 2 * KInt64(n) - k + 1;  // nodes from here on were made by undone merges
    KInt32 next = 1;
    // In a tree every node is walked at most once over the whole cut; more
    // visits mean shared subtrees, whose walk could grow without bound.
    KInt64 visits = 0;
    // Each child of an undone merge is the root of a cluster unless it was itself made by an
    // undone merge. In the example above, rows 3 and 4 have four children, one of them node 8,
    // which leaves three clusters. A tree refused midway can leave pLabels partly written.
    for (KInt32 row = n - k + 1; row <= merges; ++row)
        for (KInt32 which = 0; which < 2; ++which) {
            const KInt64 node = child(row, which);
            // A child must be a node made before its own merge.
            if (node == 0 || node >= KInt64(n) + row) return KSetArgInvalid(L"pTree");
            if (node <= n) {
                pLabels[node - 1] = next++;
                continue;
            }
            if (node >= firstUndone) continue;
            KInt64 top = 0;
            stack[top++] = KInt32(node);
            while (top > 0) {
                const KInt64 m = stack[--top];
                if (++visits > stackSize) return KSetArgInvalid(L"pTree");
                if (m <= n) {
                    pLabels[m - 1] = next;
                    continue;
                }
                const KInt32 r = KInt32(m - n);
                const KInt64 a = child(r, 0), b = child(r, 1);
                // Both children must be older than the node they form, so the walk only goes down
                // and cannot circle. The room test keeps the two pushes inside the stack.
                if (a == 0 || b == 0 || a >= m || b >= m || top + 2 > stackSize) return KSetArgInvalid(L"pTree");
                stack[top++] = KInt32(a);
                stack[top++] = KInt32(b);
            }
            ++next;
        }
    return 0;
}

KResult KClusterLinkage(KSingle *pDist, KInt64 distanceCount, KSingle **ppTree, KInt32 *pTreeLength) {
    if (!ppTree) return KSetArgNull(L"ppTree");
    if (!pTreeLength) return KSetArgNull(L"pTreeLength");
    if (distanceCount < 0) return KSetArgOutOfRange(L"distanceCount");
    // n: the smallest whole number not below sqrt(2N).
    KInt64 n = KInt64(std::ceil(std::sqrt(2.0 * double(distanceCount))));
    while (n > 0 && (n - 1) * (n - 1) >= 2 * distanceCount) --n;
    while (n * n < 2 * distanceCount) ++n;
    if (n < 1) n = 1;
    // The count must be triangular: 6 distances give n = 4 and pass, while 5 also lead to n = 4
    // but fail because 4 * 3 / 2 is 6. No distances at all mean one leaf and an empty tree.
    if (n > kFaceMaxGeneralizeRecords || n * (n - 1) / 2 != distanceCount) return KSetArgOutOfRange(L"distanceCount");
    if (!pDist && distanceCount > 0) return KSetArgNull(L"pDist");

    // The update formula below works on squared distances; the heights are brought back by a
    // square root when stored.
    for (KInt64 i = 0; i < distanceCount; ++i) pDist[i] = pDist[i] * pDist[i];

    // The old block is freed here, so *ppTree must hold null or a KFree block on entry. Failed
    // argument checks leave it untouched, whereas a later allocation failure leaves null and
    // length 0.
    KFree(*ppTree);
    *ppTree = nullptr;
    *pTreeLength = 0;
    const KInt64 rows = n - 1;
    FaceBlock<KSingle> tree;
    if (KResult r = tree.Allocate(KUInt64(3 * rows), true); r < 0) return r;
    FaceBlock<KInt32> node, size;
    if (KResult r = node.Allocate(KUInt64(n), false); r < 0) return r;
    if (KResult r = size.Allocate(KUInt64(n), false); r < 0) return r;
    const KInt32 B = BufferSizeFor(n);
    FaceBlock<Candidate> buffer, kept;
    if (KResult r = buffer.Allocate(KUInt64(B), false); r < 0) return r;
    if (KResult r = kept.Allocate(KUInt64(B), false); r < 0) return r;
    // A slot holds one live cluster: node is its zero-based tree number, size its count of leaves.
    for (KInt64 s = 0; s < n; ++s) {
        node[s] = KInt32(s);
        size[s] = 1;
    }
    // The table stores each pair once, with the lower slot first, so the lambda orders the
    // indices. For n = 4, slots (1, 2) and (2, 1) both reach entry 3.
    auto at = [&](KInt64 i, KInt64 j) -> KSingle & { return i < j ? pDist[PairIndex(i, j, n)] : pDist[PairIndex(j, i, n)]; };
    constexpr KSingle kInf = std::numeric_limits<KSingle>::infinity();
    KInt32 valid = 0;
    KSingle bound = kInf;

    for (KInt64 t = 1; t <= rows; ++t) {
        // Before step t the live clusters fill slots t - 1 to n - 1; each step retires the lowest
        // of them.
        const KInt64 first = t - 1;
        // The pair with the smallest working value.
        if (valid > 0 && buffer[0].Value < bound) {
            // Entries below bound, the smallest value the last update wrote, are still the
            // smallest of the whole table, so no scan is needed. The others must be dropped, since
            // a rewritten pair outside the buffer may now be smaller.
            KInt32 keep = 0;
            while (keep < valid && buffer[keep].Value < bound) ++keep;
            valid = keep;
        } else {
            for (KInt32 i = 0; i < B; ++i) buffer[i] = {kInf, -1, -1};
            KInt64 insertions = 0;
            for (KInt64 i = first; i < n; ++i)
                for (KInt64 j = i + 1; j < n; ++j) {
                    const KSingle v = pDist[PairIndex(i, j, n)];
                    // Equal values go on, so an infinite distance can still replace a placeholder.
                    // They are inserted in front of their equals, which makes the pair scanned
                    // last win a tie. Since v does not exceed the last entry, the search for pos
                    // ends inside the buffer.
                    if (v > buffer[B - 1].Value) continue;
                    KInt32 pos = 0;
                    while (buffer[pos].Value < v) ++pos;
                    for (KInt32 m = B - 1; m > pos; --m) buffer[m] = buffer[m - 1];
                    buffer[pos] = {v, KInt32(i), KInt32(j)};
                    ++insertions;
                }
            valid = KInt32(insertions < B ? insertions : B);
        }
        const Candidate taken = buffer[0];
        const KInt64 w = taken.Row, c = taken.Column;
        const KSingle D = taken.Value;

        KSingle *row = tree.Get();
        // The child with the lower node number is stored first, and adding 1 gives the numbering
        // from 1 that the cut expects.
        const KInt32 lo = node[w] < node[c] ? node[w] : node[c], hi = node[w] < node[c] ? node[c] : node[w];
        row[t - 1] = KSingle(lo + 1);
        row[rows + t - 1] = KSingle(hi + 1);
        row[2 * rows + t - 1] = std::sqrt(D);

        // Lance-Williams update of Ward's criterion into slot c.
        const KSingle a = KSingle(size[w]), b = KSingle(size[c]);
        KSingle smallest = kInf;
        bool wrote = false;
        for (KInt64 x = first; x < n; ++x) {
            if (x == w || x == c) continue;
            const KSingle s = KSingle(size[x]);
            const KSingle sa = s + a, sb = s + b, sab = s + a + b;
            // Three single points at 0, 2 and 4 on a line, with the first two merged, give (2 * 16
            // + 2 * 4 - 1 * 4) / 3 = 12 as the new squared distance of the third.
            const KSingle numerator = sa * at(x, w) + sb * at(x, c) - s * D;
            const KSingle value = numerator / sab;
            at(x, c) = value;
            if (!wrote || value < smallest) smallest = value;
            wrote = true;
        }
        // The merged cluster takes over slot c. Its zero-based number n + t - 1 is written as n +
        // t if a later row uses it.
        node[c] = KInt32(n + t - 1);
        size[c] = size[w] + size[c];
        // Slot w is now free, so the cluster in the lowest slot moves there and the live range
        // shrinks by one. This has to follow the update above, so that the moved distances include
        // the fresh one to slot c.
        if (w != first) {
            node[w] = node[first];
            size[w] = size[first];
            for (KInt64 x = t; x < n; ++x)
                if (x != w) at(w, x) = at(first, x);
        }
        bound = wrote ? smallest : kInf;

        // The rest of the buffer for the next step.
        KInt32 left = 0;
        for (KInt32 i = 1; i < valid; ++i) {
            Candidate e = buffer[i];
            // Pairs with w or c are stale: one cluster has gone and the other has new distances.
            if (e.Row == w || e.Row == c || e.Column == w || e.Column == c) continue;
            // The lowest slot was moved to w, so its entries are renamed. Only Row needs the test,
            // because Row is below Column. With first = 0 and w = 3, pair (0, 1) becomes (3, 1)
            // and is swapped to (1, 3).
            if (e.Row == first) {
                e.Row = KInt32(w);
                if (e.Row > e.Column) std::swap(e.Row, e.Column);
            }
            kept[left++] = e;
        }
        for (KInt32 i = 0; i < left; ++i) buffer[i] = kept[i];
        valid = left;
    }
    *ppTree = tree.Release();
    *pTreeLength = KInt32(3 * rows);
    return 0;
}

void FaceGeneralizeSubrecord(KInt32 subrecordIndex, KInt32 bytePosition, KInt32 recordCount,
                             const KLRecord *const *ppRecords, KUInt16 counts[8]) {
    for (int b = 0; b < 8; ++b) counts[b] = 0;
    for (KInt32 i = 0; i < recordCount; ++i) {
        const KByte v = SubrecordOf(ppRecords[i], subrecordIndex)[bytePosition];
        for (int b = 0; b < 8; ++b) counts[b] = KUInt16(counts[b] + ((v >> b) & 1));
    }
}

KResult FaceGeneralizeSubrecords(KInt32 recordCount, const KLRecord *const *ppRecords, KLRecord *pGeneralized) {
    if (!ppRecords) return KSetArgNull(L"ppRecords");
    if (!pGeneralized) return KSetArgNull(L"pGeneralized");
    // The vote counts in 16 bits, and 65535 is the largest count that fits.
    if (recordCount <= 0 || recordCount > 65535) return KSetArgOutOfRange(L"recordCount");
    const KLRecord *firstRecord = ppRecords[0];
    if (!firstRecord || firstRecord->Subrecords.Count <= 0 || firstRecord->SubrecordSize <= 0)
        return KSetArgInvalid(L"ppRecords");
    const KInt32 count = firstRecord->Subrecords.Count, bytes = firstRecord->SubrecordSize;
    for (KInt32 i = 1; i < recordCount; ++i)
        if (!ppRecords[i] || ppRecords[i]->Subrecords.Count != count || ppRecords[i]->SubrecordSize != bytes)
            return KSetArgInvalid(L"ppRecords[i]");
    const HKObject hGeneralized = reinterpret_cast<HKObject>(pGeneralized);
    pGeneralized->SubrecordSize = bytes;
    pGeneralized->Quality = firstRecord->Quality;
    if (KResult r = KLRecordSetCbeffProductType(hGeneralized, kFaceCbeffProductType); r < 0) return FacePassOn(r);
    KList &list = pGeneralized->Subrecords;
    if (KResult r = K_LIST_ENSURE_CAPACITY(list, sizeof(KByte *), list.Count + count); r < 0) return FacePassOn(r);
    const KInt32 base = list.Count;
    for (KInt32 s = 0; s < count; ++s) {
        void *block = nullptr;
        if (KResult r = KAlloc(KSizeType(bytes), &block); r < 0) return FacePassOn(r);
        if (recordCount == 1) std::memcpy(block, SubrecordOf(firstRecord, s), size_t(bytes));
        // Each block enters the list as soon as it exists, so after a later failure the record
        // still holds the earlier ones.
        K_LIST_ITEMS(list, KByte *)[list.Count++] = static_cast<KByte *>(block);
    }
    if (recordCount == 1) return 0;
    KByte **out = K_LIST_ITEMS(list, KByte *) + base;
    const KInt32 h = recordCount / 2;
    const bool odd = (recordCount & 1) != 0;
    bool toggle = true;
    // One toggle runs through the entire record, so the nesting of bytes, sub-records and bits
    // decides which ties are set. Swapping the loops would change the output.
    for (KInt32 j = 0; j < bytes; ++j)
        for (KInt32 s = 0; s < count; ++s) {
            KUInt16 counts[8];
            FaceGeneralizeSubrecord(s, j, recordCount, ppRecords, counts);
            KByte value = 0;
            for (int b = 0; b < 8; ++b) {
                bool set;
                // With 5 records h is 2, so 3 votes set a bit and 2 clear it. With 4 records, 2
                // votes are a tie and take the toggle.
                if (counts[b] > h)
                    set = true;
                else if (odd || counts[b] < h)
                    set = false;
                else {
                    set = toggle;
                    toggle = !toggle;
                }
                if (set) value = KByte(value | (1u << b));
            }
            out[s][j] = value;
        }
    KInt64 sum = 0;
    for (KInt32 i = 0; i < recordCount; ++i) sum += ppRecords[i]->Quality;
    // Adding h before the division rounds to nearest, with halves going up: qualities 50 and 51
    // give (101 + 1) / 2 = 51.
    pGeneralized->Quality = KUInt8((sum + h) / recordCount);
    return 0;
}

KResult FaceGeneralizeRecords(KInt32 maxRecords, KInt32 recordCount, const KLRecord *const *ppRecords,
                              HKObject hTemplate) {
    if (recordCount <= 0 || recordCount > kFaceMaxGeneralizeRecords) return KSetArgOutOfRange(L"recordCount");
    if (!ppRecords) return KSetArgNull(L"ppRecords");
    if (!ppRecords[0] || ppRecords[0]->Subrecords.Count <= 0) return KSetArgInvalid(L"ppRecords[0]");
    const KInt32 count = ppRecords[0]->Subrecords.Count, bytes = ppRecords[0]->SubrecordSize;
    for (KInt32 i = 1; i < recordCount; ++i)
        if (!ppRecords[i] || ppRecords[i]->Subrecords.Count != count || ppRecords[i]->SubrecordSize != bytes)
            return KSetArgInvalid(L"ppRecords[i]");
    const KInt32 k = maxRecords;
    if (recordCount <= k) {
        for (KInt32 i = 0; i < recordCount; ++i) {
            HKObject hCopy = nullptr;
            if (KResult r = KLTemplateAddRecordCopy(hTemplate, reinterpret_cast<HKObject>(const_cast<KLRecord *>(ppRecords[i])),
                                                    &hCopy);
                r < 0)
                return FacePassOn(r);
        }
        return 0;
    }
    // The new record is added to the template before it is filled, so a failed vote leaves it
    // there, incomplete.
    auto voteInto = [&](KInt32 n, const KLRecord *const *records) -> KResult {
        HKObject hRecord = nullptr;
        if (KResult r = KLTemplateAddNewRecord(hTemplate, 0, &hRecord); r < 0) return FacePassOn(r);
        if (KResult r = FaceGeneralizeSubrecords(n, records, reinterpret_cast<KLRecord *>(hRecord)); r < 0)
            return FacePassOn(r);
        return 0;
    };
    // A limit of zero or below is treated like one: all records are voted together without
    // clustering.
    if (k <= 1) return voteInto(recordCount, ppRecords);

    const KInt64 n = recordCount, pairs = n * (n - 1) / 2;
    if (bytes <= 0 || KInt64(bytes) > 268435455) return KSetArgInvalid(L"ppRecords[0]");
    // Laid out by PairIndex, as KClusterLinkage expects. That call overwrites the values, so they
    // cannot be reused as distances afterwards.
    FaceBlock<KSingle> dist;
    if (KResult r = dist.Allocate(KUInt64(pairs), false); r < 0) return r;
    const double totalBits = double(count) * double(bytes) * 8.0;
    for (KInt64 i = 0; i < n; ++i)
        for (KInt64 j = i + 1; j < n; ++j) {
            double agree = 0;
            for (KInt32 s = 0; s < count; ++s)
                agree += KBitDifferenceCount(SubrecordOf(ppRecords[i], s), SubrecordOf(ppRecords[j], s), bytes);
            dist[PairIndex(i, j, n)] = KSingle(totalBits - agree);
        }
    // It must start as null because KClusterLinkage frees whatever the pointer holds.
    KSingle *tree = nullptr;
    KInt32 treeLength = 0;
    const KResult linked = KClusterLinkage(dist.Get(), pairs, &tree, &treeLength);
    if (linked < 0) return FacePassOn(linked);
    // Hand the tree to a scoped owner.
    struct TreeOwner {
        KSingle *p;
        ~TreeOwner() { KFree(p); }
    } treeOwner{tree};
    FaceBlock<KInt32> labels;
    if (KResult r = labels.Allocate(KUInt64(n), false); r < 0) return r;
    if (KResult r = KClusterFromLinkage(tree, treeLength, k, labels.Get(), recordCount); r < 0) return FacePassOn(r);
    // Holds borrowed pointers only and is refilled for each label. Records keep their input order
    // within a group.
    FaceBlock<const KLRecord *> group;
    if (KResult r = group.Allocate(KUInt64(n), false); r < 0) return r;
    for (KInt32 label = 1; label <= k; ++label) {
        KInt32 members = 0;
        for (KInt32 i = 0; i < recordCount; ++i)
            if (labels[i] == label) group[members++] = ppRecords[i];
        // The vote refuses an empty group, so a label without records is passed over.
        if (members == 0) continue;
        if (KResult r = voteInto(members, group.Get()); r < 0) return r;
    }
    return 0;
}

}  // namespace Vantor::Internal
