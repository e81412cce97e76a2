// Eye-aligned face views on a cylinder head model.
#include "FaceSynthesize.hpp"

#include "internal/KCheck.hpp"

#include <cmath>

namespace Vantor::Internal {

namespace {

// Renders a grey face so that its eyes land at chosen output positions, by walking the output
// pixels and looking each one up in the source. The output eyes are lifted onto a cylinder and
// turned by yaw and pitch, and a similarity is derived that carries them onto the input eyes. The
// turns and that similarity are multiplied into one matrix, which maps the cylinder point behind
// an output pixel to source coordinates for bilinear sampling. KFaceSynthesizeImage only supplies
// fixed output eyes and a radius coefficient before handing over to KFaceSynthesizeImageEx.
Matrix4 Identity() {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0;
    return r;
}

Matrix4 Yaw(double a) {
    Matrix4 r = Identity();
    r.m[0][0] = std::cos(a), r.m[0][2] = std::sin(a);
    r.m[2][0] = -std::sin(a), r.m[2][2] = std::cos(a);
    return r;
}

Matrix4 Pitch(double b) {
    Matrix4 r = Identity();
    r.m[1][1] = std::cos(b), r.m[1][2] = std::sin(b);
    r.m[2][1] = -std::sin(b), r.m[2][2] = std::cos(b);
    return r;
}

Matrix4 Translation(double tx, double ty) {
    Matrix4 r = Identity();
    r.m[0][3] = tx, r.m[1][3] = ty;
    return r;
}

Matrix4 Scale(double s) {
    Matrix4 r = Identity();
    r.m[0][0] = s, r.m[1][1] = s;
    return r;
}

Matrix4 TurnInPlane(double d) {
    Matrix4 r = Identity();
    r.m[0][0] = std::cos(d), r.m[0][1] = -std::sin(d);
    r.m[1][0] = std::sin(d), r.m[1][1] = std::cos(d);
    return r;
}

// The 3-vector (x, y, z) turned by M (the last row of M is (0, 0, 0, 1)).
void Apply(const Matrix4 &M, const double in[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = M.m[i][0] * in[0] + M.m[i][1] * in[1] + M.m[i][2] * in[2] + M.m[i][3];
}

double Distance(double x1, double y1, double x2, double y2) {
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

// There is no bounds check here: the caller keeps x and y inside the image. The offset is built in
// 64 bits so that row times stride is not cut to 32.
inline KByte SourcePixel(const KImage &image, KInt64 x, KInt64 y) {
    return static_cast<const KByte *>(image.Planes[0])[y * KInt64(image.Stride) + x];
}

}  // namespace

Matrix4 Matrix4Multiply(const Matrix4 &a, const Matrix4 &b) {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

KResult KFaceSynthesizeImageEx(const KImage *pImage, const double *pInputEyes, double yaw, double pitch,
                               double radiusCoef, const double *pOutputEyes, KImage *pSynthesized) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pInputEyes) return KSetArgNull(L"pInputEyes");
    if (!pOutputEyes) return KSetArgNull(L"pOutputEyes");
    if (!pSynthesized) return KSetArgNull(L"pSynthesized");
    // The comparison is negated so that NaN is refused as well. From 0.5 upwards R is at least
    // half the eye distance, so both output eyes lie on the cylinder.
    if (!(radiusCoef >= 0.5)) return KSetArgOutOfRange(L"radiusCoef");

    const double *in = pInputEyes, *out = pOutputEyes;
    const double D = Distance(out[0], out[1], out[2], out[3]);
    const double R = D * radiusCoef;
    const double cx = (out[0] + out[2]) * 0.5, cy = (out[1] + out[3]) * 0.5;

    // The output eyes on the cylinder, turned by the yaw and then the pitch.
    const Matrix4 yawTurn = Yaw(yaw), pitchTurn = Pitch(pitch);
    double turned[2][3];
    for (int e = 0; e < 2; ++e) {
        const double X = out[2 * e] - cx, Yc = out[2 * e + 1] - cy;
        // Depth of the eye on the front half of the cylinder. With the eyes of
        // KFaceSynthesizeImage, D is 75, R is 112.5 and X is -37.5 or 37.5, which gives about
        // 106.07. At a coefficient of 0.5 the difference is near zero and may round below it,
        // hence the fmax.
        const double point[3] = {X, Yc, std::sqrt(std::fmax(R * R - X * X, 0.0))};
        double afterYaw[3];
        Apply(yawTurn, point, afterYaw);
        Apply(pitchTurn, afterYaw, turned[e]);
    }

    // The similarity that takes the turned eyes onto the input eyes.
    const double d = std::atan2(in[3] - in[1], in[2] - in[0]) -
                     std::atan2(turned[1][1] - turned[0][1], turned[1][0] - turned[0][0]);
    const double s = Distance(in[0], in[1], in[2], in[3]) /
                     Distance(turned[0][0], turned[0][1], turned[1][0], turned[1][1]);
    // Read the product from right to left: yaw, pitch, first turned eye to the origin, in-plane
    // turn, scale, shift to the first input eye. Turning and scaling while that eye sits at the
    // origin leaves it in place and brings the second eye onto its target.
    Matrix4 M = Matrix4Multiply(Translation(in[0], in[1]), Scale(s));
    M = Matrix4Multiply(M, TurnInPlane(d));
    M = Matrix4Multiply(M, Translation(-turned[0][0], -turned[0][1]));
    M = Matrix4Multiply(M, pitchTurn);
    M = Matrix4Multiply(M, yawTurn);

    const KImage &source = *pImage;
    const double maxX = double(source.Width) - 1.0, maxY = double(source.Height) - 1.0;
    const double sinA = std::sin(yaw), cosA = std::cos(yaw);
    KImage &target = *pSynthesized;
    for (KInt64 r = 0; r < target.Height; ++r) {
        KByte *row = static_cast<KByte *>(target.Planes[0]) + r * KInt64(target.Stride);
        const double U = double(r) - cy;
        const double rowX = M.m[0][1] * U, rowY = M.m[1][1] * U;
        for (KInt64 c = 0; c < target.Width; ++c) {
            // Zero comes first, so that each continue below leaves a finished black pixel.
            row[c] = 0;
            const double V = double(c) - cx;
            if (std::fabs(V) > R) continue;
            const double W = std::sqrt(R * R - V * V);
            // The left side is the point's depth after the yaw; a negative one lies on the far
            // half.
            if (-sinA * V + cosA * W < 0.0) continue;
            const double xs = M.m[0][0] * V + rowX + M.m[0][2] * W + M.m[0][3];
            const double ys = M.m[1][0] * V + rowY + M.m[1][2] * W + M.m[1][3];
            // Written so that NaN coordinates fall outside too.
            if (!(xs >= 0.0 && ys >= 0.0 && xs < maxX && ys < maxY)) continue;
            // Because xs is below maxX, X + 1 stays in the row: at width 640, xs = 638.9 reads
            // columns 638 and 639.
            const double fx0 = std::floor(xs), fy0 = std::floor(ys);
            const KInt64 X = KInt64(fx0), Y0 = KInt64(fy0);
            const double fx = xs - fx0, fy = ys - fy0;
            const double p00 = SourcePixel(source, X, Y0), p01 = SourcePixel(source, X + 1, Y0);
            const double p10 = SourcePixel(source, X, Y0 + 1), p11 = SourcePixel(source, X + 1, Y0 + 1);
            const double value =
                ((p01 - p00) * fx + p00) + (p10 - p00) * fy + ((p00 - p01 - p10 + p11) * fx) * fy;
            // Clamped, then truncated rather than rounded. Neighbours 10, 20, 30 and 40 with fx =
            // fy = 0.5 give 25.
            row[c] = value <= 0.0 ? KByte(0) : value >= 255.0 ? KByte(255) : KByte(value);
        }
    }
    return 0;
}

KResult KFaceSynthesizeImage(const KImage *pImage, const FacePoint *pFirst, const FacePoint *pSecond, double yaw,
                             double pitch, KImage *pSynthesized) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pFirst) return KSetArgNull(L"pFirst");
    if (!pSecond) return KSetArgNull(L"pSecond");
    if (!pSynthesized) return KSetArgNull(L"pSynthesized");
    const double inputEyes[4] = {double(pFirst->x), double(pFirst->y), double(pSecond->x), double(pSecond->y)};
    const double outputEyes[4] = {37.0, 37.0, 112.0, 37.0};
    return KFaceSynthesizeImageEx(pImage, inputEyes, yaw, pitch, 1.5, outputEyes, pSynthesized);
}

}  // namespace Vantor::Internal
