// The sector search for minutia neighbours and the distance-and-angle table
// it measures with.
//
// Each minutia's slot k names the nearest other minutia (table distance below
// 255, so at most 254 units apart on each axis) whose direction, measured from
// the minutia's own angle, falls in sector k; on equal distance the lower
// index wins. The direction of a pair is taken from its lower index to its
// higher one and turned by half a turn for the other; for two different
// positions that is simply the direction from the one to the other, so only
// minutiae at one position depend on their order.
//
// Finger sets are searched pair by pair. Palm sets whose minutiae lie apart
// meet their pairs through the order by X (only pairs less than 255 units
// apart in X), while that stays a few score pairs per minutia. Crowded ones
// go through a tree of the distinct positions (a quadtree over their
// interleaved coordinates, each node with the bounding box of its
// positions): from each position the tree is walked nearest node first, and
// a node is left out when it lies beyond every slot that it could still
// change (its nearest point farther than the slots its corners' directions
// span). A position's minutiae share the walk for each angle they have, and
// those at one position meet each other through their index order, so a
// crowded or stacked set costs about as much per minutia as a spread one.
// The three give the same entries.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "KError.h"
#include "KFRecordInternal.hpp"
#include "KMemory.h"

namespace Vantor::Internal {

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // a slot word without a neighbour, as unsigned

struct DistanceAngleTable {
    KUInt16 Entries[256 * 256];
    DistanceAngleTable() {
        const double pi = std::acos(-1.0);
        for (int dy = 0; dy < 256; ++dy)
            for (int dx = 0; dx < 256; ++dx) {
                double distance = std::floor(std::sqrt(static_cast<double>(dx * dx + dy * dy)) + 0.5);
                int d = distance >= kTooFar ? kTooFar : static_cast<int>(distance);
                int a = (dx == 0 && dy == 0)
                            ? 64
                            : static_cast<int>(std::floor(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) *
                                                              128.0 / pi +
                                                          0.5));
                Entries[dy * 256 + dx] = static_cast<KUInt16>((d << 8) | a);
            }
    }
};

// The full-turn direction of the step (dx, dy) from its table entry.
inline KInt32 DirectionOf(KUInt16 entry, KInt32 dx, KInt32 dy) {
    // dx > 0, dy >= 0: a0; dx <= 0, dy > 0: 128 - a0; dx <= 0, dy <= 0:
    // 128 + a0; dx > 0, dy < 0: 256 - a0.
    const KInt32 a0 = entry & 0xFF;
    const bool left = dx <= 0, down = left ? dy <= 0 : dy < 0;
    const KInt32 base = left ? 128 : down ? 256 : 0;
    return (left == down ? base + a0 : base - a0) & 0xFF;
}

// The table entry for the step from `from` to `to`, and the direction of that
// step; false when the two lie out of range.
inline bool PairGeometry(const KUInt16 *table, const KFMinutia &from, const KFMinutia &to, KInt32 *pDistance,
                         KInt32 *pDirection) {
    KInt32 dx = static_cast<KInt32>(to.X) - from.X, dy = static_cast<KInt32>(to.Y) - from.Y;
    if (!InRange(dx, dy)) return false;
    KUInt16 entry = EntryOf(table, dx, dy);
    if ((entry >> 8) == kTooFar) return false;
    *pDistance = entry >> 8;
    *pDirection = DirectionOf(entry, dx, dy);
    return true;
}

inline uint32_t Candidate(KInt32 distance, KInt32 index) {
    return (static_cast<uint32_t>(distance) << 16) | static_cast<uint32_t>(index);
}

// ---- pair by pair ----------------------------------------------------------

// A slot keeps the least word offered: the nearer candidate, the lower index
// on equal distance, whatever the order the candidates come in.
inline void Offer(KFNeighborSlot &slot, uint32_t candidate) {
    slot.Word = static_cast<KInt32>(std::min(static_cast<uint32_t>(slot.Word), candidate));
}

// One pair, i < j, offered to both.
inline void SearchPair(const KUInt16 *table, const KFMinutia *minutiae, KFNeighborEntry *entries, KInt32 i, KInt32 j,
                       int shift) {
    KInt32 distance = 0, direction = 0;
    if (!PairGeometry(table, minutiae[i], minutiae[j], &distance, &direction)) return;
    Offer(entries[i].Slots[((direction - minutiae[i].Angle) & 0xFF) >> shift], Candidate(distance, j));
    Offer(entries[j].Slots[((direction + 128 - minutiae[j].Angle) & 0xFF) >> shift], Candidate(distance, i));
}

void SearchEveryPair(const KUInt16 *table, const KFMinutia *minutiae, KFNeighborEntry *entries, KInt32 count,
                     int shift) {
    for (KInt32 i = 0; i < count; ++i)
        for (KInt32 j = i + 1; j < count; ++j) SearchPair(table, minutiae, entries, i, j, shift);
}

// The minutiae in order of X (`order`), each pair less than 255 units apart in
// X once.
void SearchByX(const KUInt16 *table, const KFMinutia *minutiae, KFNeighborEntry *entries, const KInt32 *order,
               KInt32 count, int shift) {
    for (KInt32 p = 0; p < count; ++p)
        for (KInt32 q = p + 1; q < count && minutiae[order[q]].X - minutiae[order[p]].X <= kMaxDifference; ++q)
            SearchPair(table, minutiae, entries, std::min(order[p], order[q]), std::max(order[p], order[q]), shift);
}

// The pairs SearchByX would meet.
int64_t PairsByX(const KFMinutia *minutiae, const KInt32 *order, KInt32 count) {
    int64_t pairs = 0;
    for (KInt32 p = 0, q = 0; p < count; ++p) {
        q = std::max(q, p + 1);
        while (q < count && minutiae[order[q]].X - minutiae[order[p]].X <= kMaxDifference) ++q;
        pairs += q - p - 1;
    }
    return pairs;
}

// ---- through the tree of positions ------------------------------------------

// Finger sets are searched pair by pair; larger ones through their order by
// X while that meets at most this many pairs per minutia, else through the
// tree.
constexpr KInt32 kOrderedFrom = KFR_MAX_FINGER_MINUTIA_COUNT + 1;
constexpr int64_t kPairsByXPerMinutia = 128;
// A node with at most this many positions is a leaf.
constexpr KInt32 kLeafSize = 16;

// The coordinates' bits interleaved, X in the even bits.
inline uint32_t Interleaved(KUInt16 x, KUInt16 y) {
    auto spread = [](uint32_t v) {
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        return (v | (v << 1)) & 0x55555555u;
    };
    return spread(x) | (spread(y) << 1);
}

struct Position {
    KInt32 X, Y;
    KInt32 First;  // the position's first minutia in the order (its lowest index)
    uint32_t Code;
};

struct Node {
    KInt32 MinX, MinY, MaxX, MaxY;  // the bounding box of its positions
    KInt32 Begin, End;              // its positions
    KInt32 FirstChild, Children;    // no children: a leaf
};

struct Tree {
    const KUInt16 *Table;
    const Position *Positions;
    const Node *Nodes;
    int Shift;
};

// Lays out the nodes below `at` (positions [begin, end)), children next to
// each other; returns the next free node.
KInt32 BuildNode(const Position *positions, Node *nodes, KInt32 at, KInt32 next, KInt32 begin, KInt32 end) {
    Node &node = nodes[at];
    node.Begin = begin, node.End = end, node.FirstChild = next, node.Children = 0;
    node.MinX = node.MaxX = positions[begin].X;
    node.MinY = node.MaxY = positions[begin].Y;
    for (KInt32 p = begin + 1; p < end; ++p) {
        node.MinX = std::min(node.MinX, positions[p].X), node.MaxX = std::max(node.MaxX, positions[p].X);
        node.MinY = std::min(node.MinY, positions[p].Y), node.MaxY = std::max(node.MaxY, positions[p].Y);
    }
    if (end - begin <= kLeafSize) return next;
    // The positions differ first in the bit pair holding the highest bit
    // where the first and last codes differ; they are grouped by that pair.
    uint32_t differ = positions[begin].Code ^ positions[end - 1].Code;
    int level = 0;
    for (uint32_t rest = differ >> 2; rest != 0; rest >>= 2) ++level;
    KInt32 groups[5], count = 0;
    for (KInt32 p = begin; p < end; ++p)
        if (p == begin || (positions[p].Code ^ positions[p - 1].Code) >> (2 * level)) groups[count++] = p;
    groups[count] = end;
    node.Children = count;
    KInt32 first = next;
    next += count;
    for (KInt32 c = 0; c < count; ++c) next = BuildNode(positions, nodes, first + c, next, groups[c], groups[c + 1]);
    return next;
}

// One walk from a position for one angle: the nearest candidate of each slot
// among the other positions (each standing for its lowest index).
class Walk {
public:
    Walk(const Tree &tree, KInt32 own, KInt32 angle) : t_(tree), own_(own), angle_(angle) {
        x_ = tree.Positions[own].X;
        y_ = tree.Positions[own].Y;
        for (uint32_t &slot : best_) slot = kEmpty;
    }

    void Run(uint32_t *pBest) {
        struct Pending {
            KInt32 Node, Bound;
        } stack[64];
        int depth = 0;
        stack[depth++] = {0, 0};
        KInt32 reach = LimitOf(kMaxDifference);
        while (depth > 0) {
            const Pending pending = stack[--depth];
            if (pending.Bound >= reach) continue;
            const Node &node = t_.Nodes[pending.Node];
            if (node.Children == 0) {
                for (KInt32 p = node.Begin; p < node.End; ++p) Offer(p);
                reach = Reach();
                continue;
            }
            if (!MayChange(node, pending.Bound)) continue;
            // Nearest child on top.
            Pending children[4];
            int n = 0;
            for (KInt32 c = 0; c < node.Children; ++c) {
                KInt32 bound = BoundOf(t_.Nodes[node.FirstChild + c]);
                if (bound >= reach) continue;
                int k = n++;
                for (; k > 0 && children[k - 1].Bound < bound; --k) children[k] = children[k - 1];
                children[k] = {node.FirstChild + c, bound};
            }
            for (int k = 0; k < n; ++k) stack[depth++] = children[k];
        }
        for (int s = 0; s < 8; ++s) pBest[s] = best_[s];
    }

private:
    // Distances are compared as four times the squared distance: a point at
    // that measure q has a table distance of d or less when q < (2d + 1)^2.
    static KInt32 LimitOf(KInt32 distance) { return (2 * distance + 1) * (2 * distance + 1); }
    static constexpr KInt32 kOut = 1 << 30;

    // The measure of the node's box point nearest the position (kOut: out of
    // range).
    KInt32 BoundOf(const Node &node) const {
        KInt32 dx = x_ < node.MinX ? node.MinX - x_ : x_ > node.MaxX ? x_ - node.MaxX : 0;
        KInt32 dy = y_ < node.MinY ? node.MinY - y_ : y_ > node.MaxY ? y_ - node.MaxY : 0;
        if (dx > kMaxDifference || dy > kMaxDifference) return kOut;
        return 4 * (dx * dx + dy * dy);
    }

    // The limit of a slot: a candidate below it could take the slot.
    KInt32 SlotLimit(int s) const {
        return LimitOf(best_[s] == kEmpty ? kMaxDifference : static_cast<KInt32>(best_[s] >> 16));
    }

    // The largest slot limit.
    KInt32 Reach() const {
        KInt32 reach = 0;
        for (int s = 0; s < (8 >> (t_.Shift - 5)); ++s) reach = std::max(reach, SlotLimit(s));
        return reach;
    }

    // Whether a candidate in the node, at measure `bound` or more, could
    // change a slot: some sector its box's directions touch has a limit above
    // `bound`. The directions into a box that leaves the position out lie
    // between those of its corners (the table's directions grow with the
    // angle); they are widened by one for rounding.
    bool MayChange(const Node &node, KInt32 bound) const {
        // The box within range, relative to the position.
        const KInt32 x0 = std::max(node.MinX - x_, -kMaxDifference), x1 = std::min(node.MaxX - x_, kMaxDifference);
        const KInt32 y0 = std::max(node.MinY - y_, -kMaxDifference), y1 = std::min(node.MaxY - y_, kMaxDifference);
        if (x0 <= 0 && x1 >= 0 && y0 <= 0 && y1 >= 0) return true;
        auto direction = [this](KInt32 dx, KInt32 dy) { return DirectionOf(EntryOf(t_.Table, dx, dy), dx, dy); };
        const KInt32 d0 = direction(x0, y0);
        KInt32 low = 0, high = 0;
        for (KInt32 d : {direction(x1, y0), direction(x0, y1), direction(x1, y1)}) {
            const KInt32 offset = ((d - d0 + 128) & 0xFF) - 128;
            low = std::min(low, offset), high = std::max(high, offset);
        }
        if (high - low >= 96) return true;  // too wide a view to trust the corners' order
        const KInt32 from = (d0 + low - 1 - angle_) & 0xFF, span = high - low + 2;
        const int sectors = 8 >> (t_.Shift - 5);
        for (KInt32 s = from >> t_.Shift, last = (from + span) >> t_.Shift; s <= last; ++s)
            if (bound < SlotLimit(s & (sectors - 1))) return true;
        return false;
    }

    // Offers the position's candidate to its slot; without a branch on its
    // geometry, which a walk meets in no predictable order: out of range (a
    // clamped step the table puts at 255) or the own position, it offers the
    // empty word, which changes nothing.
    void Offer(KInt32 p) {
        const Position &position = t_.Positions[p];
        const KInt32 dx = position.X - x_, dy = position.Y - y_;
        const KInt32 ax = std::min(dx < 0 ? -dx : dx, kTooFar), ay = std::min(dy < 0 ? -dy : dy, kTooFar);
        const KUInt16 entry = t_.Table[ay * 256 + ax];
        const KInt32 distance = entry >> 8;
        const uint32_t none = static_cast<uint32_t>(-static_cast<int32_t>(distance == kTooFar || p == own_));
        uint32_t &slot = best_[((DirectionOf(entry, dx, dy) - angle_) & 0xFF) >> t_.Shift];
        slot = std::min(slot, Candidate(distance, position.First) | none);
    }

    const Tree &t_;
    KInt32 own_, angle_, x_, y_;
    uint32_t best_[8];
};

struct Workspace {
    uint64_t *Keys;       // interleaved position << 32 | index, sorted
    Position *Positions;  // distinct positions, in the keys' order
    Node *Nodes;
    uint32_t (*Walks)[8];  // a position's walk per angle
    KInt32 *WalkOf;        // the position each angle's walk was made for
};

bool SearchTree(const KUInt16 *table, const KFMinutia *minutiae, KFNeighborEntry *entries, KInt32 count, int shift) {
    const size_t n = static_cast<size_t>(count);
    const size_t sizes[] = {n * sizeof(uint64_t), n * sizeof(Position), 2 * n * sizeof(Node), 256 * sizeof(uint32_t[8]),
                            256 * sizeof(KInt32)};
    size_t total = 0;
    for (size_t size : sizes) total += (size + 7) & ~size_t{7};
    void *block = nullptr;
    if (KAlloc(static_cast<KSizeType>(total), &block) < 0) return false;
    char *at = static_cast<char *>(block);
    auto carve = [&at](size_t size) {
        char *part = at;
        at += (size + 7) & ~size_t{7};
        return part;
    };
    Workspace w{reinterpret_cast<uint64_t *>(carve(sizes[0])), reinterpret_cast<Position *>(carve(sizes[1])),
                reinterpret_cast<Node *>(carve(sizes[2])), reinterpret_cast<uint32_t(*)[8]>(carve(sizes[3])),
                reinterpret_cast<KInt32 *>(carve(sizes[4]))};

    for (KInt32 i = 0; i < count; ++i)
        w.Keys[i] = static_cast<uint64_t>(Interleaved(minutiae[i].X, minutiae[i].Y)) << 32 | static_cast<uint32_t>(i);
    std::sort(w.Keys, w.Keys + count);
    KInt32 positions = 0;
    for (KInt32 k = 0; k < count; ++k) {
        const KInt32 i = static_cast<KInt32>(w.Keys[k] & 0xFFFFFFFFu);
        const uint32_t code = static_cast<uint32_t>(w.Keys[k] >> 32);
        if (k == 0 || code != w.Positions[positions - 1].Code)
            w.Positions[positions++] = {minutiae[i].X, minutiae[i].Y, i, code};
    }
    BuildNode(w.Positions, w.Nodes, 0, 1, 0, positions);
    const Tree tree{table, w.Positions, w.Nodes, shift};
    std::fill(w.WalkOf, w.WalkOf + 256, -1);

    const int sectors = 8 >> (shift - 5);
    for (KInt32 k = 0, p = -1; k < count; ++k) {
        const KInt32 i = static_cast<KInt32>(w.Keys[k] & 0xFFFFFFFFu);
        const uint32_t code = static_cast<uint32_t>(w.Keys[k] >> 32);
        if (p < 0 || code != w.Positions[p].Code) ++p;
        const KInt32 angle = minutiae[i].Angle;
        if (w.WalkOf[angle] != p) {
            Walk(tree, p, angle).Run(w.Walks[angle]);
            w.WalkOf[angle] = p;
        }
        uint32_t best[8];
        for (int s = 0; s < sectors; ++s)
            best[s] = std::min(w.Walks[angle][s], static_cast<uint32_t>(entries[i].Slots[s].Word));
        // At one position, the lower indexes lie at direction 64 and the
        // higher ones at 192, all at distance 0: the lowest of each.
        const KInt32 lowest = w.Positions[p].First;
        if (lowest != i) {
            uint32_t &slot = best[((64 - angle) & 0xFF) >> shift];
            slot = std::min(slot, Candidate(0, lowest));
        }
        if (k + 1 < count && static_cast<uint32_t>(w.Keys[k + 1] >> 32) == code) {
            uint32_t &slot = best[((192 - angle) & 0xFF) >> shift];
            slot = std::min(slot, Candidate(0, static_cast<KInt32>(w.Keys[k + 1] & 0xFFFFFFFFu)));
        }
        for (int s = 0; s < sectors; ++s) entries[i].Slots[s].Word = static_cast<KInt32>(best[s]);
    }
    KFree(block);
    return true;
}

}  // namespace

const KUInt16 *DistanceAngleTableOf() {
    static const DistanceAngleTable table;  // built once, thread-safely, on first use
    return table.Entries;
}

void SearchNeighbors(const KFMinutia *minutiae, KFNeighborEntry *entries, KInt32 count, int shift) {
    const KUInt16 *table = DistanceAngleTableOf();
    void *block = nullptr;
    if (count < kOrderedFrom || KAlloc(static_cast<KSizeType>(count) * sizeof(KInt32), &block) < 0) {
        if (count >= kOrderedFrom) KErrorClear();  // pair by pair needs no memory: the search still succeeds
        SearchEveryPair(table, minutiae, entries, count, shift);
        return;
    }
    KInt32 *order = static_cast<KInt32 *>(block);
    for (KInt32 i = 0; i < count; ++i) order[i] = i;
    std::sort(order, order + count, [minutiae](KInt32 a, KInt32 b) {
        return minutiae[a].X != minutiae[b].X ? minutiae[a].X < minutiae[b].X : a < b;
    });
    if (PairsByX(minutiae, order, count) > kPairsByXPerMinutia * count) {
        if (SearchTree(table, minutiae, entries, count, shift)) {
            KFree(block);
            return;
        }
        KErrorClear();  // the order by X still serves
    }
    SearchByX(table, minutiae, entries, order, count, shift);
    KFree(block);
}

}  // namespace Vantor::Internal

// Beside the table, so that the exported call reaches it directly.
extern "C" const KUInt16 *KFGetDistanceAngleTable(void) { return Vantor::Internal::DistanceAngleTableOf(); }
