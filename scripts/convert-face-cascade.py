#!/usr/bin/env python3
"""Converts a stump-based Haar cascade in the XML storage format of Debian's
opencv-data package into the face detector's upright model (C++ tables).

The face detector's features are mean differences: the mean of the white
pixels minus the mean of the black pixels, in grey levels. The cascade's
features are weighted rectangle sums divided by the window's contrast
(inner 22 x 22 area times its standard deviation). The two agree up to a
factor once the contrast is fixed: this converter takes every threshold at
one fixed window contrast (--contrast, a standard deviation in grey levels),
so the converted model is contrast-sensitive where the original is not.

What is converted, and how:
  * geometry: every feature must be one of the upright two-band, three-band
    or checkerboard layouts (an enclosing rectangle of weight -1 with one
    half (+2), one middle third (+3) or two diagonal quarters (+2 each)).
    They map exactly onto the detector's codes 20, 21, 30, 31 and 40 with
    the same rectangles; anything else stops the conversion.
  * each stump "value < threshold" becomes an interval of mean differences:
    inside it the feature votes the stump's left leaf, outside its right leaf
    (or the other way round, where the code's white part is the cascade's
    negative part);
  * leaves become non-negative integer votes: each stump's smaller leaf is
    moved to 0 (the stage threshold moves by the same amount) and everything
    is scaled by one factor so that the summed largest votes of the whole
    model stay below 2^31;
  * a stage passes when its vote sum exceeds its threshold, so the threshold
    is the scaled moved threshold rounded up, minus one; it is then raised by
    a fraction (--margin, default 0.05) of its distance to the stage's
    largest vote sum. The cascade was meant to be used with a count of
    neighbouring detections that the face detector does not keep; the margin
    stands in for it and removes most isolated false detections. Measured on
    the first 300 portraits of the public-domain congress set (minimum
    inter-ocular distance 20): margin 0 finds a face above the default
    threshold in all 300 but reports a second one in 31; margin 0.05 finds
    285 and never a second one.

The committed upright model is no longer this conversion: it is re-fitted
from the same cascade by tools/face-training/upright/face_upright_refit
(see tools/face-training/README.md), which starts from the geometry mapping
above. This script still makes the interim model for comparison:

Usage: scripts/convert-face-cascade.py [--contrast 40] [--margin 0.05] CASCADE.xml OUTPUT.inc
Make the interim model with
  apt-get install opencv-data   (only to run this script)
  scripts/convert-face-cascade.py \
    /usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml \
    build/FaceUprightInterim.inc
"""

import argparse
import math
import re
import sys
import xml.etree.ElementTree as ElementTree

WINDOW = 24
NORM_AREA = (WINDOW - 2) * (WINDOW - 2)  # the cascade's contrast area
VALUE_MIN = -256  # mean differences of 8-bit pixels lie in -255 .. 255
VALUE_MAX = 256


def fail(message):
    sys.exit("convert-face-cascade: " + message)


def numbers(text):
    return [float(t) for t in text.split()]


def read_cascade(path):
    """Returns (width, height, stages, features): stages as lists of
    (threshold, [(feature, stump threshold, left leaf, right leaf)]),
    features as lists of rectangles (x, y, w, h, weight)."""
    root = ElementTree.parse(path).getroot()
    cascade = root.find("cascade")
    if cascade is None:
        fail("no <cascade> element")
    if (cascade.findtext("stageType") or "").strip() != "BOOST":
        fail("only boosted cascades are converted")
    if (cascade.findtext("featureType") or "").strip() != "HAAR":
        fail("only Haar features are converted")
    width = int(cascade.findtext("width"))
    height = int(cascade.findtext("height"))
    stages = []
    for stage in cascade.find("stages"):
        threshold = float(stage.findtext("stageThreshold"))
        stumps = []
        for weak in stage.find("weakClassifiers"):
            nodes = numbers(weak.findtext("internalNodes"))
            leaves = numbers(weak.findtext("leafValues"))
            if len(nodes) != 4 or len(leaves) != 2 or nodes[0] != 0 or nodes[1] != -1:
                fail("only stumps (one split, two leaves) are converted")
            stumps.append((int(nodes[2]), nodes[3], leaves[0], leaves[1]))
        stages.append((threshold, stumps))
    features = []
    for feature in cascade.find("features"):
        if (feature.findtext("tilted") or "0").strip() not in ("0", ""):
            fail("tilted features are not converted")
        rects = []
        for rect in feature.find("rects"):
            x, y, w, h, weight = numbers(rect.text)
            rects.append((int(x), int(y), int(w), int(h), weight))
        features.append(rects)
    return width, height, stages, features


def convert_geometry(rects):
    """Maps one feature onto a detector code. Returns (code, origin x,
    origin y, sizes A..F, k, part area) where the cascade's weighted sum is
    k * part area * (white mean - black mean) of the code."""
    whole = rects[0]
    x, y, w, h, weight = whole
    if weight != -1.0:
        fail("feature without an enclosing rectangle of weight -1: %r" % (rects,))
    inner = rects[1:]
    if len(inner) == 1 and inner[0][4] == 2.0:
        ix, iy, iw, ih, _ = inner[0]
        if ix == x and iw == w and ih * 2 == h and iy in (y, y + ih):
            # Two bands one above the other: code 20, white = top band.
            sign = 1 if iy == y else -1
            return 20, x, y, [w, ih, ih, 0, 0, 0], sign, w * ih
        if iy == y and ih == h and iw * 2 == w and ix in (x, x + iw):
            # Two bands side by side: code 21, white = left band.
            sign = 1 if ix == x else -1
            return 21, x, y, [iw, iw, h, 0, 0, 0], sign, iw * h
    if len(inner) == 1 and inner[0][4] == 3.0:
        ix, iy, iw, ih, _ = inner[0]
        if ix == x and iw == w and ih * 3 == h and iy == y + ih:
            # Three bands, the middle one positive: code 30 makes the outer
            # bands white, so the weighted sum is -2 * band * (outer - middle).
            return 30, x, y, [w, ih, ih, ih, 0, 0], -2, w * ih
        if iy == y and ih == h and iw * 3 == w and ix == x + iw:
            return 31, x, y, [iw, iw, iw, h, 0, 0], -2, iw * h
    if len(inner) == 2 and inner[0][4] == 2.0 and inner[1][4] == 2.0:
        a, b = sorted(inner, key=lambda r: (r[1], r[0]))
        qw, qh = w // 2, h // 2
        if (qw * 2 == w and qh * 2 == h and all(r[2] == qw and r[3] == qh for r in inner)):
            corners = {(a[0] - x, a[1] - y), (b[0] - x, b[1] - y)}
            sizes = [qw, qw, qh, qh, 0, 0]
            if corners == {(0, 0), (qw, qh)}:  # top-left and bottom-right: code 40's white
                return 40, x, y, sizes, 2, qw * qh
            if corners == {(qw, 0), (0, qh)}:
                return 40, x, y, sizes, -2, qw * qh
    fail("feature layout not among codes 20, 21, 30, 31, 40: %r" % (rects,))


def interval(value_less_is_left, limit):
    """The interval of integer mean differences v for which the stump takes
    its left leaf: v < limit (value_less_is_left) or v > limit. Returns
    (lower, range) with both ends inside -256 .. 256, or None when no v in
    -255 .. 255 goes left."""
    if value_less_is_left:
        high = math.ceil(limit) - 1
        high = min(high, VALUE_MAX)
        if high < -255:
            return None
        return VALUE_MIN, high - VALUE_MIN
    low = math.floor(limit) + 1
    low = max(low, VALUE_MIN)
    if low > 255:
        return None
    return low, VALUE_MAX - low


def convert(path, contrast, margin):
    width, height, stages, features = read_cascade(path)
    if (width, height) != (WINDOW, WINDOW):
        fail("the window must be 24 x 24")
    geometry = [convert_geometry(rects) for rects in features]
    total_range = sum(abs(left - right) for _, stumps in stages for _, _, left, right in stumps)
    scale = math.floor((2 ** 31 - 2 ** 24) / total_range)
    norm = NORM_AREA * contrast
    counts, thresholds, totals, calc, hidden = [], [], [], [], []
    for threshold, stumps in stages:
        moved = threshold
        stage_total = 0
        for index, stump_threshold, left, right in stumps:
            code, ox, oy, sizes, k, part = geometry[index]
            lowest = min(left, right)
            moved -= lowest
            # Left leaf when k * part * v < stump threshold * norm.
            limit = stump_threshold * norm / (k * part)
            span = interval(k > 0, limit)
            left_vote = int(round((left - lowest) * scale))
            right_vote = int(round((right - lowest) * scale))
            if span is None:  # never left: an empty interval far outside
                lower, width_ = 1000, 0
            else:
                lower, width_ = span
            corners = 12 if code == 40 else 8
            calc.append((index, code, ox, oy, sizes))
            hidden.append((code, corners, lower, width_, left_vote, right_vote))
            stage_total += max(left_vote, right_vote)
        counts.append(len(stumps))
        threshold_votes = max(0, math.ceil(moved * scale) - 1)
        threshold_votes += int(margin * max(0, stage_total - threshold_votes))
        thresholds.append(threshold_votes)
        totals.append(stage_total)
    if sum(totals) >= 2 ** 32:
        fail("the summed votes do not fit 32 bits")
    return counts, thresholds, totals, calc, hidden


def licence_notice(path):
    text = open(path, encoding="utf-8").read()
    match = re.search(r"<!--(.*?)-->", text, re.S)
    return match.group(1).strip("\n") if match else ""


def write(out, source, contrast, margin, counts, thresholds, totals, calc, hidden, notice):
    def rows(values, per_line):
        lines = []
        for i in range(0, len(values), per_line):
            lines.append("    " + ", ".join(values[i:i + per_line]) + ",")
        return "\n".join(lines)

    with open(out, "w", encoding="utf-8") as f:
        f.write("// Interim upright face model, generated by scripts/convert-face-cascade.py\n")
        f.write("// from %s\n" % source.split("/")[-1])
        f.write("// (Debian package opencv-data), thresholds taken at a fixed window contrast\n")
        f.write("// (standard deviation %g grey levels), stage thresholds raised by %g of their\n"
                % (contrast, margin))
        f.write("// distance to the stage maximum. Do not edit: regenerate instead.\n")
        f.write("// %d stages, %d features.\n//\n" % (len(counts), len(calc)))
        f.write("// The cascade this data is converted from carries this notice:\n//\n")
        for line in notice.splitlines():
            f.write(("// " + line).rstrip() + "\n")
        f.write("\n")
        f.write("static const KUInt32 kUprightFeatureCounts[] = {\n%s\n};\n\n"
                % rows([str(c) for c in counts], 12))
        f.write("static const KUInt32 kUprightThresholds[] = {\n%s\n};\n\n"
                % rows([str(t) for t in thresholds], 6))
        f.write("static const KUInt32 kUprightTotals[] = {\n%s\n};\n\n"
                % rows([str(t) for t in totals], 6))
        f.write("static const FaceCalcFeature kUprightCalcFeatures[] = {\n")
        f.write(rows(["{%d, %d, %d, %d, {%s}, {0, 0, 0}}" % (i, c, x, y, ", ".join(str(s) for s in sz))
                      for i, c, x, y, sz in calc], 2))
        f.write("\n};\n\n")
        f.write("static const FaceHiddenFeature kUprightHiddenFeatures[] = {\n")
        f.write(rows(["{%d, %d, %d, %du, %d, %d}" % h for h in hidden], 2))
        f.write("\n};\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--contrast", type=float, default=40.0,
                        help="window standard deviation at which thresholds are taken")
    parser.add_argument("cascade")
    parser.add_argument("output")
    parser.add_argument("--margin", type=float, default=0.05,
                        help="fraction of the way from each stage threshold to the stage maximum "
                             "by which the threshold is raised")
    args = parser.parse_args()
    counts, thresholds, totals, calc, hidden = convert(args.cascade, args.contrast, args.margin)
    write(args.output, args.cascade, args.contrast, args.margin, counts, thresholds, totals, calc, hidden,
          licence_notice(args.cascade))


if __name__ == "__main__":
    main()
