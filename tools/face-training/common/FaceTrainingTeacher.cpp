/*
 * Parses a boosted stump cascade by searching its text for tags, then scores windows with it. Load
 * fills the stage and feature lists that the other methods only read, so it has to succeed first.
 * A window becomes an integral image plus a contrast norm; from there Evaluate sums every feature
 * up front and walks the stages, while Prepare followed by GoesLeft works out one feature at a
 * time. Both routes make the same comparison, so they agree on the leaf a stump takes.
 */
#include "FaceTrainingTeacher.hpp"

#include <cmath>
#include <sstream>

namespace FaceTraining {

namespace {

// The text between <tag> and </tag> from position *pAt on; npos when none.
bool NextTag(const std::string &text, const std::string &tag, size_t limit, size_t *pAt, std::string *pBody) {
    // Tags match by exact spelling, without attributes. The limit applies only to where the
    // opening tag starts. On success *pAt moves past the closing tag; on failure it stays, so the
    // caller can search for another tag from the same place.
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t a = text.find(open, *pAt);
    if (a == std::string::npos || a >= limit) return false;
    const size_t b = text.find(close, a);
    if (b == std::string::npos) return false;
    *pBody = text.substr(a + open.size(), b - a - open.size());
    *pAt = b + close.size();
    return true;
}

// Reading stops at the first token that is not a number; an empty body gives an empty vector.
std::vector<double> Numbers(const std::string &body) {
    std::istringstream in(body);
    std::vector<double> v;
    for (double d; in >> d;) v.push_back(d);
    return v;
}

constexpr int kSide = kWindow + 1;  // the integral image's side
constexpr int kIntegralSize = kSide * kSide;

// The sum of the integral image t over the w x h box at (x, y).
double Box(const double *t, int x, int y, int w, int h) {
    return t[(y + h) * kSide + x + w] + t[y * kSide + x] - t[y * kSide + x + w] - t[(y + h) * kSide + x];
}

// The weighted sum of a feature's rectangles.
double FeatureSum(const double *sum, const std::vector<TeacherRect> &rects) {
    // Rectangles may overlap: weight -1 on a 4 x 2 box and weight 2 on its left half give left
    // minus right.
    double value = 0;
    for (const TeacherRect &r : rects) value += r.Weight * Box(sum, r.X, r.Y, r.W, r.H);
    return value;
}

// Fills sum (kSide x kSide, first row and column zero) with the window's
// integral image and returns the teacher's contrast norm: the square root
// of area x (sum of squares) - sum^2 over the window without its outer
// pixel, 1 for a uniform window.
double Integrate(const Window &window, double *sum) {
    double sq[kIntegralSize] = {};
    for (int x = 0; x < kSide; ++x) sum[x] = 0;
    for (int y = 1; y < kSide; ++y) {
        sum[y * kSide] = 0;
        double row = 0, rowSq = 0;
        for (int x = 1; x < kSide; ++x) {
            const double p = window[(y - 1) * kWindow + x - 1];
            row += p;
            rowSq += p * p;
            sum[y * kSide + x] = sum[(y - 1) * kSide + x] + row;
            sq[y * kSide + x] = sq[(y - 1) * kSide + x] + rowSq;
        }
    }
    // With half of the 484 inner pixels at 100 and half at 110, v is 484^2 x 25 and the norm 484 x
    // 5 = 2420. The sums are whole numbers small enough for a double to hold exactly, so a uniform
    // window gives exactly 0 and takes the fallback of 1.
    const double area = (kWindow - 2) * (kWindow - 2);
    const double s = Box(sum, 1, 1, kWindow - 2, kWindow - 2), q = Box(sq, 1, 1, kWindow - 2, kWindow - 2);
    const double v = area * q - s * s;
    return v > 0 ? std::sqrt(v) : 1.0;
}

}  // namespace

bool Teacher::Load(const std::string &path, std::string *pError) {
    std::string text;
    if (!ReadTextFile(path, &text, pError)) return false;
    const size_t c0 = text.find("<!--"), c1 = text.find("-->");
    m_notice = c0 != std::string::npos && c1 != std::string::npos ? text.substr(c0 + 4, c1 - c0 - 4) : "";
    while (!m_notice.empty() && m_notice.front() == '\n') m_notice.erase(0, 1);
    size_t at = 0, at2 = 0;
    std::string body, body2;
    // Separate cursors let width and height come in either order.
    if (!NextTag(text, "width", text.size(), &at, &body) || Numbers(body) != std::vector<double>{24} ||
        !NextTag(text, "height", text.size(), &at2, &body2) || Numbers(body2) != std::vector<double>{24}) {
        *pError = "the window must be 24 x 24";
        return false;
    }
    const size_t stagesEnd = text.find("</stages>");
    const size_t featuresAt = text.find("<features>");
    if (stagesEnd == std::string::npos || featuresAt == std::string::npos) {
        *pError = "no stages or no features";
        return false;
    }
    m_stages.clear();
    at = 0;
    while (NextTag(text, "stageThreshold", stagesEnd, &at, &body)) {
        TeacherStage stage;
        stage.Threshold = Numbers(body).at(0);
        const size_t next = text.find("<stageThreshold>", at);
        // Stumps belong to the threshold before them; without this limit a stage would also
        // swallow the stumps of the next one.
        const size_t limit = std::min(next == std::string::npos ? stagesEnd : next, stagesEnd);
        std::string nodes, leaves;
        while (NextTag(text, "internalNodes", limit, &at, &nodes) && NextTag(text, "leafValues", limit, &at, &leaves)) {
            const std::vector<double> n = Numbers(nodes), l = Numbers(leaves);
            // A stump's node reads: left child, right child, feature, threshold. Children 0 and -1
            // point to leaves 0 and 1, so "0 -1 3 0.01" with leaves "0.5 -0.5" tests feature 3 and
            // yields 0.5 on the left.
            if (n.size() != 4 || l.size() != 2 || n[0] != 0 || n[1] != -1) {
                *pError = "only stumps are read";
                return false;
            }
            stage.Stumps.push_back({static_cast<int>(n[2]), n[3], l[0], l[1]});
        }
        m_stages.push_back(std::move(stage));
    }
    m_features.clear();
    at = featuresAt;
    // Stumps refer to features by position, so the order of reading must be kept.
    while (NextTag(text, "rects", text.size(), &at, &body)) {
        std::vector<TeacherRect> rects;
        size_t r = 0;
        std::string rect;
        while (NextTag(body, "_", body.size(), &r, &rect)) {
            const std::vector<double> v = Numbers(rect);
            if (v.size() != 5) {
                *pError = "a rectangle without five numbers";
                return false;
            }
            rects.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                             static_cast<int>(v[3]), v[4]});
        }
        m_features.push_back(std::move(rects));
    }
    if (text.find("<tilted>1</tilted>") != std::string::npos) {
        *pError = "tilted features are not read";
        return false;
    }
    // The evaluating methods index m_features unchecked and rely on this test, which has to wait
    // until both lists are read.
    for (const TeacherStage &s : m_stages)
        for (const TeacherStump &t : s.Stumps)
            if (t.Feature < 0 || static_cast<size_t>(t.Feature) >= m_features.size()) {
                *pError = "a stump names a missing feature";
                return false;
            }
    return !m_stages.empty();
}

void Teacher::Compute(const Window &window, Values *pValues) const {
    double sum[kIntegralSize];
    pValues->Norm = Integrate(window, sum);
    pValues->Sums.resize(m_features.size());
    for (size_t f = 0; f < m_features.size(); ++f) pValues->Sums[f] = FeatureSum(sum, m_features[f]);
}

void Teacher::Prepare(const Window &window, Prepared *pPrepared) const {
    pPrepared->Norm = Integrate(window, pPrepared->Sum);
}

// The window must have gone through Prepare, since Sum has no initial value. With norm 2420 and
// threshold 0.01 the limit is 24.2: a sum of 24 goes left, 25 right; an equal sum goes right.
bool Teacher::GoesLeft(const Prepared &p, const TeacherStump &t) const {
    return FeatureSum(p.Sum, m_features[t.Feature]) < t.Threshold * p.Norm;
}

// Stops at the first failing stage, leaving Margin negative; a sum equal to the threshold passes.
// Leaves 0.5 and -0.25 against a threshold of 0.5 give margin -0.25.
Teacher::Result Teacher::Evaluate(const Window &window) const {
    Values values;
    Compute(window, &values);
    Result result;
    for (const TeacherStage &stage : m_stages) {
        double s = 0;
        for (const TeacherStump &t : stage.Stumps)
            s += values.Sums[t.Feature] < t.Threshold * values.Norm ? t.Left : t.Right;
        result.Margin = s - stage.Threshold;
        if (s < stage.Threshold) return result;
        ++result.StagesPassed;
    }
    result.Accepted = true;
    return result;
}

}  // namespace FaceTraining
