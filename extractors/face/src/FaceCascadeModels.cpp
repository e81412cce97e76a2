// The cascade model table: the two base models, the symmetry derivation of
// the ten other entries and the checks of the model data.
#include "FaceCascadeModels.hpp"

#include "FaceCommon.hpp"
#include "internal/KBoundary.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace Vantor::Internal {

namespace {

#include "FaceUprightModelData.inc"

#include "FaceThirtyModelData.inc"

// Width and height of the detection window alike. The square shape matters: quarter turns and
// diagonal mirrors swap the axes, and Transform takes this single side for both of them.
constexpr unsigned kWindow = 24;

// Holds pointers only and owns nothing, so the arrays must outlive every entry built from them.
// The first three arrays are indexed by stage and the last two by feature.
struct BaseModel {
    const KUInt32 *FeatureCounts;
    const KUInt32 *Thresholds;
    const KUInt32 *Totals;
    const FaceCalcFeature *Calc;
    const FaceHiddenFeature *Hidden;
    KUInt32 StageCount;
    KUInt32 FeatureCount;
};

// A base model over its data arrays: one entry per stage in the first three,
// one per feature in the last two (the compiler holds the sizes to that).
template <size_t Stages, size_t Features>
constexpr BaseModel MakeBase(const KUInt32 (&counts)[Stages], const KUInt32 (&thresholds)[Stages],
                             const KUInt32 (&totals)[Stages], const FaceCalcFeature (&calc)[Features],
                             const FaceHiddenFeature (&hidden)[Features]) {
    // The counts come from the array extents, so they cannot drift from the data.
    return {counts, thresholds, totals, calc, hidden, KUInt32(Stages), KUInt32(Features)};
}

const BaseModel kUpright = MakeBase(kUprightFeatureCounts, kUprightThresholds, kUprightTotals,
                                    kUprightCalcFeatures, kUprightHiddenFeatures);
const BaseModel kThirty = MakeBase(kThirtyFeatureCounts, kThirtyThresholds, kThirtyTotals, kThirtyCalcFeatures,
                                   kThirtyHiddenFeatures);

// One line of the derivation: BuildTable applies Symmetry to each feature of Base and stores the
// result under Angle.
struct EntryRecipe {
    KInt16 Angle;
    const BaseModel *Base;
    FaceSymmetry Symmetry;
};

// The position in this list is the index that FaceClassifierInitFromModel takes, so reordering
// changes what callers get. Each angle follows from its base and symmetry: a clockwise quarter
// turn adds 90, so 30 becomes 120, and a left-right mirror negates, so 30 becomes -30. The
// diagonal mirrors combine both: the anti-diagonal one mirrors 30 to -30 and then adds 90, which
// gives 60.
const EntryRecipe kEntries[kFaceCascadeModelCount] = {
    {0, &kUpright, FaceSymmetry::Identity},
    {30, &kThirty, FaceSymmetry::Identity},
    {-30, &kThirty, FaceSymmetry::MirrorLeftRight},
    {60, &kThirty, FaceSymmetry::MirrorAntiDiagonal},
    {-60, &kThirty, FaceSymmetry::QuarterTurnCounterClockwise},
    {90, &kUpright, FaceSymmetry::QuarterTurnClockwise},
    {-90, &kUpright, FaceSymmetry::QuarterTurnCounterClockwise},
    {120, &kThirty, FaceSymmetry::QuarterTurnClockwise},
    {-120, &kThirty, FaceSymmetry::MirrorMainDiagonal},
    {150, &kThirty, FaceSymmetry::MirrorTopBottom},
    {-150, &kThirty, FaceSymmetry::HalfTurn},
    {180, &kUpright, FaceSymmetry::HalfTurn},
};

// ---- geometry of features as coloured parts --------------------------------

// A part of a feature in window coordinates: white (+1) or black (-1). The
// centre-and-frame code 50 is kept as its enclosing rectangle (colour 0) and
// its black centre.
struct Part {
    FaceRect Rect;
    int Colour;
};

// A strict order over all fields, so that equal part sets sort into the same sequence in
// SameParts. Top must stay the first key and Left the second, because Decode picks parts by their
// index after this sort.
bool operator<(const Part &a, const Part &b) {
    if (a.Rect.Top != b.Rect.Top) return a.Rect.Top < b.Rect.Top;
    if (a.Rect.Left != b.Rect.Left) return a.Rect.Left < b.Rect.Left;
    if (a.Rect.Width != b.Rect.Width) return a.Rect.Width < b.Rect.Width;
    if (a.Rect.Height != b.Rect.Height) return a.Rect.Height < b.Rect.Height;
    return a.Colour < b.Colour;
}

// Compares two part sets regardless of order; the vectors are taken by value because both get
// sorted. With colourSign -1 the colours of b are flipped first, which finds a match with white
// and black exchanged. Colour 0 stays 0 under either sign.
bool SameParts(std::vector<Part> a, std::vector<Part> b, int colourSign) {
    if (a.size() != b.size()) return false;
    for (Part &part : b) part.Colour *= colourSign;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (size_t i = 0; i < a.size(); ++i) {
        const FaceRect &p = a[i].Rect, &q = b[i].Rect;
        if (p.Left != q.Left || p.Top != q.Top || p.Width != q.Width || p.Height != q.Height ||
            a[i].Colour != b[i].Colour)
            return false;
    }
    return true;
}

// The parts of a feature of `code` at (ox, oy) with sizes p; empty for an
// unknown code.
std::vector<Part> PartsOf(unsigned code, KInt64 ox, KInt64 oy, const KInt64 p[6]) {
    // The codes written out below use at most these four sizes; the others hand the whole array to
    // FaceFeatureLayout.
    const KInt64 A = p[0], B = p[1], C = p[2], D = p[3];
    std::vector<Part> parts;
    auto add = [&](KInt64 l, KInt64 t, KInt64 w, KInt64 h, int colour) {
        parts.push_back({{ox + l, oy + t, w, h}, colour});
    };
    switch (code) {
    // Two stacked bands of equal width. Sizes 4, 3, 5 give a white 4 by 3 rectangle at the origin
    // and a black 4 by 5 one starting 3 rows below it.
    case 20:
        add(0, 0, A, B, 1);
        add(0, B, A, C, -1);
        return parts;
    case 21:
        add(0, 0, A, C, 1);
        add(A, 0, B, C, -1);
        return parts;
    case 30:
        add(0, 0, A, B, 1);
        add(0, B, A, C, -1);
        add(0, B + C, A, D, 1);
        return parts;
    case 31:
        add(0, 0, A, D, 1);
        add(A, 0, B, D, -1);
        add(A + B, 0, C, D, 1);
        return parts;
    // A two by two checkerboard with column widths A and B and row heights C and D; the two white
    // cells lie on the main diagonal.
    case 40:
        add(0, 0, A, C, 1);
        add(A, 0, B, C, -1);
        add(0, C, A, D, -1);
        add(A, C, B, D, 1);
        return parts;
    default:
        break;
    }
    // The layout rectangles are relative to the feature origin, which add puts back. A count of 0
    // leaves the list empty, and FaceFeatureTransform takes that as failure.
    FaceRect rects[4];
    KInt64 white = 0, black = 0;
    const int count = FaceFeatureLayout(code, p, rects, &white, &black);
    // Only the outer rectangle and the centre are needed to recover all six sizes. The colour 0
    // also lets Decode tell the frame from the centre after a transform.
    if (code == 50) {
        add(rects[0].Left, rects[0].Top, rects[0].Width, rects[0].Height, 0);
        add(rects[1].Left, rects[1].Top, rects[1].Width, rects[1].Height, -1);
        return parts;
    }
    for (int i = 0; i < count; ++i)
        add(rects[i].Left, rects[i].Top, rects[i].Width, rects[i].Height,
            FaceFeatureRectIsWhite(code, i) ? 1 : -1);
    return parts;
}

// Maps a rectangle inside an n by n window, with y growing downwards. Where an axis is reversed,
// the far edge becomes the near one, so the extent is subtracted as well as the position.
FaceRect Transform(FaceSymmetry symmetry, KInt64 n, const FaceRect &r) {
    switch (symmetry) {
    case FaceSymmetry::Identity:
        return r;
    // With n = 24, the rectangle at left 2, top 3, width 4, height 5 moves to left 24 - 3 - 5 =
    // 16, top 2, width 5, height 4.
    case FaceSymmetry::QuarterTurnClockwise:
        return {n - r.Top - r.Height, r.Left, r.Height, r.Width};
    case FaceSymmetry::QuarterTurnCounterClockwise:
        return {r.Top, n - r.Left - r.Width, r.Height, r.Width};
    case FaceSymmetry::HalfTurn:
        return {n - r.Left - r.Width, n - r.Top - r.Height, r.Width, r.Height};
    case FaceSymmetry::MirrorLeftRight:
        return {n - r.Left - r.Width, r.Top, r.Width, r.Height};
    case FaceSymmetry::MirrorTopBottom:
        return {r.Left, n - r.Top - r.Height, r.Width, r.Height};
    case FaceSymmetry::MirrorMainDiagonal:
        return {r.Top, r.Left, r.Height, r.Width};
    case FaceSymmetry::MirrorAntiDiagonal:
        return {n - r.Top - r.Height, n - r.Left - r.Width, r.Height, r.Width};
    }
    return r;
}

// The image of a direction vector under the symmetry's linear part.
void TransformDirection(FaceSymmetry symmetry, int *dx, int *dy) {
    // Both inputs are saved first, since the cases below overwrite *dx before they compute *dy.
    const int x = *dx, y = *dy;
    switch (symmetry) {
    case FaceSymmetry::Identity: break;
    // Down, (0, 1), becomes left, (-1, 0), because y grows downwards. These signs must agree with
    // Transform, or Candidates would put the wrong code first.
    case FaceSymmetry::QuarterTurnClockwise: *dx = -y; *dy = x; break;
    case FaceSymmetry::QuarterTurnCounterClockwise: *dx = y; *dy = -x; break;
    case FaceSymmetry::HalfTurn: *dx = -x; *dy = -y; break;
    case FaceSymmetry::MirrorLeftRight: *dx = -x; break;
    case FaceSymmetry::MirrorTopBottom: *dy = -y; break;
    case FaceSymmetry::MirrorMainDiagonal: *dx = y; *dy = x; break;
    case FaceSymmetry::MirrorAntiDiagonal: *dx = -y; *dy = -x; break;
    }
}

// True for the symmetries that exchange the x and y axes, and so turn stacked layouts into
// side-by-side ones.
bool Transposes(FaceSymmetry s) {
    return s == FaceSymmetry::QuarterTurnClockwise || s == FaceSymmetry::QuarterTurnCounterClockwise ||
           s == FaceSymmetry::MirrorMainDiagonal || s == FaceSymmetry::MirrorAntiDiagonal;
}

// The codes to try for the image of a feature of `code`: its natural image
// first (the layout turned with the window), then the rest of its family.
std::vector<unsigned> Candidates(FaceSymmetry symmetry, unsigned code) {
    // The order matters only as a preference: FaceFeatureTransform takes the first code whose
    // layout reproduces the image, so a wrong guess here costs a try and not correctness.
    const bool t = Transposes(symmetry);
    switch (code) {
    case 20: case 21: {
        const unsigned same = code, other = code == 20 ? 21 : 20;
        return t ? std::vector<unsigned>{other, same} : std::vector<unsigned>{same, other};
    }
    case 30: case 31: {
        const unsigned same = code, other = code == 30 ? 31 : 30;
        return t ? std::vector<unsigned>{other, same} : std::vector<unsigned>{same, other};
    }
    case 122: case 123: {
        const unsigned same = code, other = code == 122 ? 123 : 122;
        return t ? std::vector<unsigned>{other, same} : std::vector<unsigned>{same, other};
    }
    case 141: case 142: {
        const unsigned same = code, other = code == 141 ? 142 : 141;
        return t ? std::vector<unsigned>{other, same} : std::vector<unsigned>{same, other};
    }
    case 132: case 133: case 134: case 135: {
        // The direction from the black pair to the white single.
        static const int dirs[4][2] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}};
        int dx = dirs[code - 132][0], dy = dirs[code - 132][1];
        // The code follows the turned direction. Code 132 has its single below the pair, (0, 1); a
        // clockwise quarter turn makes that (-1, 0), the third row of dirs, hence code 134.
        TransformDirection(symmetry, &dx, &dy);
        // The loop replaces this start value whenever needed, as each symmetry maps an axis
        // direction to another one in dirs.
        unsigned natural = 132;
        for (unsigned i = 0; i < 4; ++i)
            if (dirs[i][0] == dx && dirs[i][1] == dy) natural = 132 + i;
        std::vector<unsigned> list{natural};
        for (unsigned c = 132; c <= 135; ++c)
            if (c != natural) list.push_back(c);
        return list;
    }
    // Codes such as 40 and 50 keep their code under every symmetry; only their sizes, and for 40
    // possibly the colours, change.
    default:
        return {code};
    }
}

KInt64 MinOf(KInt64 a, KInt64 b) { return a < b ? a : b; }

// Reads the origin and sizes of a feature of `code` off its parts (any
// colours). Returns false when the parts cannot be of that code; the caller
// still compares the layout that the numbers give.
bool Decode(unsigned code, std::vector<Part> parts, KInt64 *ox, KInt64 *oy, KInt64 p[6]) {
    // Sizes that a code does not use stay zero, and FaceFeatureTransform stores all six.
    std::fill(p, p + 6, 0);
    // Order for layouts made of columns, where the left part has to come first even if it sits
    // lower than the right one.
    auto byLeft = [](const Part &a, const Part &b) {
        return a.Rect.Left != b.Rect.Left ? a.Rect.Left < b.Rect.Left : a.Rect.Top < b.Rect.Top;
    };
    std::sort(parts.begin(), parts.end());  // by top, then left
    switch (code) {
    case 20:
        if (parts.size() != 2) return false;
        *ox = parts[0].Rect.Left, *oy = parts[0].Rect.Top;
        p[0] = parts[0].Rect.Width, p[1] = parts[0].Rect.Height, p[2] = parts[1].Rect.Height;
        return true;
    case 21:
        if (parts.size() != 2) return false;
        std::sort(parts.begin(), parts.end(), byLeft);
        *ox = parts[0].Rect.Left, *oy = parts[0].Rect.Top;
        p[0] = parts[0].Rect.Width, p[1] = parts[1].Rect.Width, p[2] = parts[0].Rect.Height;
        return true;
    case 30:
        if (parts.size() != 3) return false;
        *ox = parts[0].Rect.Left, *oy = parts[0].Rect.Top;
        p[0] = parts[0].Rect.Width, p[1] = parts[0].Rect.Height, p[2] = parts[1].Rect.Height;
        p[3] = parts[2].Rect.Height;
        return true;
    case 31:
        if (parts.size() != 3) return false;
        std::sort(parts.begin(), parts.end(), byLeft);
        *ox = parts[0].Rect.Left, *oy = parts[0].Rect.Top;
        p[0] = parts[0].Rect.Width, p[1] = parts[1].Rect.Width, p[2] = parts[2].Rect.Width;
        p[3] = parts[0].Rect.Height;
        return true;
    // The sort leaves the cells as top left, top right, bottom left, bottom right, so index 1
    // gives the second column width and index 2 the second row height.
    case 40:
        if (parts.size() != 4) return false;
        *ox = parts[0].Rect.Left, *oy = parts[0].Rect.Top;
        p[0] = parts[0].Rect.Width, p[1] = parts[1].Rect.Width, p[2] = parts[0].Rect.Height;
        p[3] = parts[2].Rect.Height;
        return true;
    case 50: {
        if (parts.size() != 2) return false;
        // Position cannot be relied on here: with no margin above or left of the centre, the two
        // parts share that edge. The colour 0 settles which one is the frame.
        const Part &frame = parts[0].Colour == 0 ? parts[0] : parts[1];
        const Part &centre = parts[0].Colour == 0 ? parts[1] : parts[0];
        *ox = frame.Rect.Left, *oy = frame.Rect.Top;
        // Left margin, centre width and right margin, then the same three downwards. A frame 12
        // wide with a centre 4 wide at offset 3 gives 3, 4 and 5.
        p[0] = centre.Rect.Left - frame.Rect.Left, p[1] = centre.Rect.Width;
        p[2] = frame.Rect.Width - p[0] - p[1];
        p[3] = centre.Rect.Top - frame.Rect.Top, p[4] = centre.Rect.Height;
        p[5] = frame.Rect.Height - p[3] - p[4];
        return true;
    }
    case 122: {
        if (parts.size() != 2) return false;
        // Two rectangles of one size, the upper and the lower, each with its own sideways offset
        // from the common left edge. An upper one at (5, 2) and a lower one at (3, 7), both 4 by
        // 3, give origin (3, 2) and sizes 4, 3, 2, 2, 0: width, height, upper offset, gap, lower
        // offset.
        const FaceRect &u = parts[0].Rect, &l = parts[1].Rect;
        *ox = MinOf(u.Left, l.Left), *oy = u.Top;
        p[0] = u.Width, p[1] = u.Height, p[2] = u.Left - *ox, p[3] = l.Top - u.Top - u.Height;
        p[4] = l.Left - *ox;
        return true;
    }
    case 123: {
        if (parts.size() != 2) return false;
        std::sort(parts.begin(), parts.end(), byLeft);
        // The same scheme with the axes exchanged, except that Size[2] is now the offset of the
        // second part, the right one, and Size[4] that of the first.
        const FaceRect &l = parts[0].Rect, &r = parts[1].Rect;
        *ox = l.Left, *oy = MinOf(l.Top, r.Top);
        p[0] = l.Width, p[1] = l.Height, p[2] = r.Top - *oy, p[3] = r.Left - l.Left - l.Width;
        p[4] = l.Top - *oy;
        return true;
    }
    case 132: case 133: case 134: case 135: {
        if (parts.size() != 3) return false;
        // The single is the part whose colour the other two do not share.
        int single = -1;
        // Only differences between colours count, so the single is found whether it is white or
        // black. Three parts of one colour leave it at -1.
        for (int i = 0; i < 3; ++i)
            if (parts[i].Colour != parts[(i + 1) % 3].Colour && parts[i].Colour != parts[(i + 2) % 3].Colour)
                single = i;
        if (single < 0) return false;
        const FaceRect s = parts[single].Rect;
        std::vector<FaceRect> pair;
        for (int i = 0; i < 3; ++i)
            if (i != single) pair.push_back(parts[i].Rect);  // already by top, then left
        // For 132 and 133 the pair lies side by side and p1 is the left one; for 134 and 135 it is
        // stacked and p1 is the upper one.
        const FaceRect &p1 = pair[0], &p2 = pair[1];
        p[0] = s.Width, p[1] = s.Height;
        // Size[2] is the gap within the pair, Size[3] the gap between pair and single, Size[4] the
        // offset of the single and Size[5] that of the pair. For 132 with 4 by 3 parts, a pair at
        // (2, 1) and (8, 1) and a single at (5, 6), the origin is (2, 1) and the sizes are 4, 3,
        // 2, 2, 3, 0.
        if (code == 132 || code == 133) {
            *ox = MinOf(s.Left, p1.Left);
            *oy = code == 132 ? p1.Top : s.Top;
            p[2] = p2.Left - p1.Left - p[0];
            p[3] = code == 132 ? s.Top - p1.Top - p[1] : p1.Top - s.Top - p[1];
            p[4] = s.Left - *ox, p[5] = p1.Left - *ox;
        } else {
            *ox = code == 134 ? s.Left : p1.Left;
            *oy = MinOf(s.Top, p1.Top);
            p[2] = p2.Top - p1.Top - p[1];
            p[3] = code == 134 ? p1.Left - s.Left - p[0] : s.Left - p1.Left - p[0];
            p[4] = s.Top - *oy, p[5] = p1.Top - *oy;
        }
        return true;
    }
    case 141: {
        if (parts.size() != 4) return false;
        // Two rows of two. The last two sizes are the offsets of the lower and the upper row; the
        // fourth rectangle is not read, as SameParts later shows whether it lies where the sizes
        // put it.
        const FaceRect &t1 = parts[0].Rect, &t2 = parts[1].Rect, &b1 = parts[2].Rect;
        *ox = MinOf(t1.Left, b1.Left), *oy = t1.Top;
        p[0] = t1.Width, p[1] = t1.Height, p[2] = t2.Left - t1.Left - p[0];
        p[3] = b1.Top - t1.Top - p[1], p[4] = b1.Left - *ox, p[5] = t1.Left - *ox;
        return true;
    }
    case 142: {
        if (parts.size() != 4) return false;
        std::sort(parts.begin(), parts.end(), byLeft);
        // After the sort by left, the first two parts form the left column and the last two the
        // right one, each from top to bottom.
        const FaceRect &l1 = parts[0].Rect, &r1 = parts[2].Rect, &r2 = parts[3].Rect;
        *ox = l1.Left, *oy = MinOf(r1.Top, l1.Top);
        p[0] = l1.Width, p[1] = l1.Height, p[2] = r2.Top - r1.Top - p[1];
        p[3] = r1.Left - l1.Left - p[0], p[4] = l1.Top - *oy, p[5] = r1.Top - *oy;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// Derives the image of one feature by trial: it moves the parts, reads sizes off them for each
// candidate code, lays out that code again and accepts it only if the rectangles match exactly.
// The outputs are written only on success; false means that the code is unknown or no candidate
// reproduces the image.
bool FaceFeatureTransform(FaceSymmetry symmetry, unsigned n, const FaceCalcFeature &calc,
                          const FaceHiddenFeature &hidden, FaceCalcFeature *pCalc, FaceHiddenFeature *pHidden,
                          bool *pSwapped) {
    KInt64 sizes[6];
    for (int i = 0; i < 6; ++i) sizes[i] = calc.Size[i];
    std::vector<Part> parts = PartsOf(calc.Type, calc.OriginX, calc.OriginY, sizes);
    if (parts.empty()) return false;
    for (Part &part : parts) part.Rect = Transform(symmetry, n, part.Rect);
    for (unsigned code : Candidates(symmetry, calc.Type)) {
        KInt64 ox = 0, oy = 0, p[6];
        if (!Decode(code, parts, &ox, &oy, p)) continue;
        // Origin and sizes must fit the 8-bit fields they are narrowed to below. Parts read under
        // a code that does not suit them can also give negative sizes, which end here.
        bool fits = ox >= 0 && ox <= 255 && oy >= 0 && oy <= 255;
        for (KInt64 v : p) fits = fits && v >= 0 && v <= 255;
        if (!fits) continue;
        const std::vector<Part> image = PartsOf(code, ox, oy, p);
        int sign = 0;
        // Matching colours are tried first, then exchanged ones. Take code 20 at (2, 3) with sizes
        // 4, 5, 6 under a half turn in a window of 24: white lands at (18, 16) and black above it
        // at (18, 10). Read as code 20 that gives sizes 4, 6, 5, whose upper band is white, so
        // only the flipped comparison fits.
        if (SameParts(image, parts, 1))
            sign = 1;
        else if (SameParts(image, parts, -1))
            sign = -1;
        if (sign == 0) continue;
        // Starting from copies carries over the fields that the symmetry does not touch.
        FaceCalcFeature c = calc;
        c.Type = static_cast<KUInt8>(code);
        c.OriginX = static_cast<KUInt8>(ox);
        c.OriginY = static_cast<KUInt8>(oy);
        for (int i = 0; i < 6; ++i) c.Size[i] = static_cast<KUInt8>(p[i]);
        FaceHiddenFeature h = hidden;
        h.Type = static_cast<KUInt16>(code);
        // The width of the range survives: Lower 10 with Range 5 covers 10 to 15, the negated
        // value covers -15 to -10, so Lower becomes -15 and Range stays 5. The sum is formed in 64
        // bits so that it cannot overflow before it is negated.
        if (sign < 0) {
            // White and black trade places: the value is negated, and so is
            // the range [Lower, Lower + Range].
            h.Lower = static_cast<KInt32>(-(static_cast<KInt64>(hidden.Lower) + hidden.Range));
        }
        *pCalc = c;
        *pHidden = h;
        *pSwapped = sign < 0;
        return true;
    }
    return false;
}

// Checks that the counts, geometry and votes of a classifier agree with each other. The array
// lengths themselves cannot be seen through the pointers, so FeatureCount and StageCount must
// already match the arrays.
KResult FaceCascadeModelCheck(const FaceClassifier &m) {
    auto invalid = [] { return KSetError(KE_Format, L"The face cascade model data is invalid"); };
    if (m.StageCount == 0 || !m.FeatureCounts || !m.Thresholds || !m.TotalErrors || !m.CalcFeatures ||
        !m.HiddenFeatures || m.WindowWidth == 0 || m.WindowHeight == 0)
        return invalid();
    // Summed in 64 bits so that large stage counts cannot wrap round to a matching FeatureCount.
    // Equality means that walking the stages uses each feature exactly once.
    KUInt64 features = 0;
    for (KUInt32 s = 0; s < m.StageCount; ++s) {
        if (m.FeatureCounts[s] == 0) return invalid();
        features += m.FeatureCounts[s];
    }
    if (features != m.FeatureCount) return invalid();
    KUInt64 maxima = 0, totals = 0;
    for (KUInt32 s = 0; s < m.StageCount; ++s) totals += m.TotalErrors[s];
    // The first test is the divisor formula of BuildTable: totals below 102350 would round to 0.
    // The second rejects totals that its 32-bit sum could not hold.
    if ((totals + 50) / 102400 == 0 || totals > UINT32_MAX) return invalid();
    for (KUInt32 k = 0; k < m.FeatureCount; ++k) {
        const FaceCalcFeature &g = m.CalcFeatures[k];
        const FaceHiddenFeature &h = m.HiddenFeatures[k];
        KInt64 p[6];
        for (int i = 0; i < 6; ++i) p[i] = g.Size[i];
        FaceRect rects[4];
        KInt64 white = 0, black = 0;
        const int count = FaceFeatureLayout(g.Type, p, rects, &white, &black);
        // Each rectangle accounts for four corners. The layout must also give positive white and
        // black amounts, so a feature with only one colour is refused.
        if (count == 0 || h.Type != g.Type || h.CornerCount != 4 * count || white <= 0 || black <= 0)
            return invalid();
        for (int r = 0; r < count; ++r) {
            const FaceRect &q = rects[r];
            // The rectangles are relative to the origin, so it is added before comparing. In a
            // window 24 wide, an origin of 20 with a width of 5 ends at 25 and is refused.
            if (q.Width < 1 || q.Height < 1 || g.OriginX + q.Left < 0 || g.OriginY + q.Top < 0 ||
                g.OriginX + q.Left + q.Width > KInt64(m.WindowWidth) ||
                g.OriginY + q.Top + q.Height > KInt64(m.WindowHeight))
                return invalid();
        }
        // Negative votes have to be refused before the cast below, which would turn them into huge
        // unsigned numbers.
        if (h.InsideVote < 0 || h.OutsideVote < 0) return invalid();
        maxima += static_cast<KUInt64>(std::max(h.InsideVote, h.OutsideVote));
    }
    // A feature adds at most the larger of its two votes, so this bound keeps the vote sum of a
    // whole window within 32 unsigned bits.
    if (maxima >= (KUInt64(1) << 32)) return invalid();
    return 0;
}

namespace {

// Owns the derived features. Entries point into the Calc and Hidden vectors of the same object, so
// a copy of a Table would still refer to the original's storage.
struct Table {
    FaceClassifier Entries[kFaceCascadeModelCount] = {};
    std::vector<FaceCalcFeature> Calc[kFaceCascadeModelCount];
    std::vector<FaceHiddenFeature> Hidden[kFaceCascadeModelCount];
};

// Result of a build. Invalid reports bad model data, in which case TablePtr stays null.
struct Built {
    std::unique_ptr<Table> TablePtr;
    bool Invalid = false;
};

// Builds all entries or none: the first feature that cannot be derived, or the first entry that
// fails the check, ends the build and the partial table is freed.
Built BuildTable() {
    Built built;
    auto table = std::make_unique<Table>();
    for (int i = 0; i < kFaceCascadeModelCount; ++i) {
        const EntryRecipe &recipe = kEntries[i];
        const BaseModel &base = *recipe.Base;
        std::vector<FaceCalcFeature> &calc = table->Calc[i];
        std::vector<FaceHiddenFeature> &hidden = table->Hidden[i];
        // Sized once, before data() is taken below; a later resize could move the storage and
        // leave the entry with dangling pointers.
        calc.resize(base.FeatureCount);
        hidden.resize(base.FeatureCount);
        for (KUInt32 k = 0; k < base.FeatureCount; ++k) {
            bool swapped = false;
            // Identity entries pass through here as well, so they get their own arrays and the
            // same test of their geometry. The swapped flag needs no action, since the transform
            // has already adjusted Lower.
            if (!FaceFeatureTransform(recipe.Symmetry, kWindow, base.Calc[k], base.Hidden[k], &calc[k], &hidden[k],
                                      &swapped)) {
                built.Invalid = true;
                return built;
            }
        }
        FaceClassifier &e = table->Entries[i];
        e.Angle = recipe.Angle;
        e.WindowWidth = kWindow;
        e.WindowHeight = kWindow;
        e.FeatureCount = base.FeatureCount;
        e.StageCount = base.StageCount;
        // The stage arrays are shared with the base model, because a symmetry changes features but
        // not how they are grouped into stages.
        e.FeatureCounts = base.FeatureCounts;
        e.Thresholds = base.Thresholds;
        e.TotalErrors = base.Totals;
        e.CalcFeatures = calc.data();
        e.HiddenFeatures = hidden.data();
        // The sum is scaled down with rounding: a total of 1024000 gives 1024050 / 102400 = 10.
        // Should the 32-bit sum wrap, the check below adds the totals again in 64 bits and refuses
        // the entry.
        KUInt32 total = 0;
        for (KUInt32 s = 0; s < base.StageCount; ++s) total += base.Totals[s];
        e.ConfidenceDivisor = (total + 50u) / 102400u;
        e.Scan = FaceClassifierScan;
        // Has to come after the assignments above, as it reads the finished entry through its own
        // pointers.
        if (FaceCascadeModelCheck(e) < 0) {
            built.Invalid = true;
            return built;
        }
    }
    built.TablePtr = std::move(table);
    return built;
}

}  // namespace

// Hands out a pointer to kFaceCascadeModelCount entries that stay owned by the function's static
// object, so the caller must not free them. On failure *ppTable is left null.
KResult FaceCascadeModelsGet(const FaceClassifier **ppTable) {
    if (!ppTable) return KSetArgNull(L"ppTable");
    *ppTable = nullptr;
    return KGuard([&]() -> KResult {
        // Built once; a build that ran out of memory throws and is tried
        // again by the next call.
        static const Built built = BuildTable();
        // Unlike an exception, an invalid result is kept in the static, so each later call reports
        // the same error without building again.
        if (built.Invalid || !built.TablePtr)
            return KSetError(KE_Format, L"The face cascade model data is invalid");
        *ppTable = built.TablePtr->Entries;
        return 0;
    });
}

// Sets up a classifier from one table entry, chosen by its position and not by its angle: index 3,
// for instance, is the 60 degree entry.
KResult FaceClassifierInitFromModel(FaceClassifier *pClassifier, KInt32 index) {
    if (!pClassifier) return KSetArgNull(L"pClassifier");
    // Must precede the table lookup, which indexes without a bound of its own.
    if (index < 0 || index >= kFaceCascadeModelCount) return KSetArgOutOfRange(L"index");
    const FaceClassifier *table = nullptr;
    if (KResult r = FaceCascadeModelsGet(&table); r < 0) return FacePassOn(r);
    const FaceClassifier &m = table[index];
    // The feature and stage arrays passed here belong to the shared table or the base models, not
    // to this function's caller.
    KResult r = FaceClassifierInit(pClassifier, m.Angle, m.WindowWidth, m.WindowHeight, m.FeatureCount,
                                   m.StageCount, m.FeatureCounts, m.Thresholds, m.TotalErrors, m.CalcFeatures,
                                   m.HiddenFeatures, m.Scan);
    return r < 0 ? FacePassOn(r) : 0;
}

}  // namespace Vantor::Internal
