#include "FaceTrainingWindows.hpp"

#include <algorithm>
#include <cmath>

namespace FaceTraining {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Bilinear sample at continuous point (x, y): the pixel centres are i + 0.5.
double Bilinear(const Gray &image, double x, double y) {
    const double fx = x - 0.5, fy = y - 0.5;
    int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    auto at = [&](int px, int py) {
        px = std::clamp(px, 0, image.Width - 1);
        py = std::clamp(py, 0, image.Height - 1);
        return static_cast<double>(image.At(px, py));
    };
    return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
           ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

// The affine map from window to image: p = origin + u * ux + v * vx (per axis).
struct Map {
    double Ox, Oy;    // image point of window point (0, 0)
    double Uxx, Uxy;  // image step of one window pixel to the right
    double Vxx, Vxy;  // image step of one window pixel down
};

void Render(const Gray &image, const Map &m, Window *pWindow) {
    const double footprint = std::max(std::hypot(m.Uxx, m.Uxy), std::hypot(m.Vxx, m.Vxy));
    const int n = std::clamp(static_cast<int>(std::ceil(footprint - 1e-9)), 1, 8);
    for (int v = 0; v < kWindow; ++v)
        for (int u = 0; u < kWindow; ++u) {
            double sum = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const double wu = u + (i + 0.5) / n, wv = v + (j + 0.5) / n;
                    sum += Bilinear(image, m.Ox + wu * m.Uxx + wv * m.Vxx, m.Oy + wu * m.Uxy + wv * m.Vxy);
                }
            const double mean = sum / (n * n);
            (*pWindow)[v * kWindow + u] = static_cast<std::uint8_t>(std::clamp(std::lround(mean), 0L, 255L));
        }
}

// The face of an eye-framed window: an ellipse about (12, 12) with
// half-axes 7.5 and 9.5 window pixels (from the temples, and from the
// forehead to the chin), weight 1 inside, falling to 0 over 2 pixels
// outside.
double FaceWeight(int u, int v) {
    const double x = (u + 0.5 - 12.0) / 7.5, y = (v + 0.5 - 12.0) / 9.5;
    const double r = std::sqrt(x * x + y * y);
    return std::clamp((1.0 - r) * 8.5 / 2.0 + 1.0, 0.0, 1.0);
}

// Multiplies the face by the gain that brings its weighted mean down to
// `mean` (never up); the rest of the window stays.
void DarkenFace(Window *pWindow, double mean) {
    double sum = 0, weights = 0;
    for (int v = 0; v < kWindow; ++v)
        for (int u = 0; u < kWindow; ++u) {
            const double w = FaceWeight(u, v);
            sum += w * (*pWindow)[v * kWindow + u];
            weights += w;
        }
    const double faceMean = sum / weights;
    if (faceMean <= mean) return;
    const double gain = mean / faceMean;
    for (int v = 0; v < kWindow; ++v)
        for (int u = 0; u < kWindow; ++u) {
            std::uint8_t &p = (*pWindow)[v * kWindow + u];
            const double w = FaceWeight(u, v);
            p = static_cast<std::uint8_t>(std::clamp(std::lround(p * (1.0 - w + w * gain)), 0L, 255L));
        }
}

}  // namespace

Augment RandomAugment(Random &random, const AugmentRange &range) {
    Augment a;
    a.Mirror = range.Mirror && random.Uniform() < 0.5;
    a.Rotation = random.Uniform(-range.Rotation, range.Rotation);
    a.Scale = random.Uniform(1 - range.Scale, 1 + range.Scale);
    a.ShiftX = random.Uniform(-range.Shift, range.Shift);
    a.ShiftY = random.Uniform(-range.Shift, range.Shift);
    a.Contrast = std::exp(random.Uniform(std::log(range.ContrastMin), std::log(range.ContrastMax)));
    a.Brightness = random.Uniform(-range.Brightness, range.Brightness);
    if (range.DarkShare > 0 && random.Uniform() < range.DarkShare) {
        a.DarkMean = random.Uniform(range.DarkMeanMin, range.DarkMeanMax);
        a.Brightness = 0;
        if (range.DarkFaces) a.DarkFace = random.Uniform() < 0.5;
    }
    return a;
}

void EyeWindow(const Gray &image, const EyePair &eyes, double angle, const Augment &a, Window *pWindow) {
    // Image eye centres, continuous.
    const double lx = eyes.X0 + 0.5, ly = eyes.Y0 + 0.5, rx = eyes.X1 + 0.5, ry = eyes.Y1 + 0.5;
    const double iod = std::hypot(rx - lx, ry - ly);
    const double s = iod / (kEyeRightX - kEyeLeftX) / a.Scale;  // image pixels per window pixel
    const double eyeAngle = std::atan2(ry - ly, rx - lx);
    // A window point w maps, in the face's own upright frame f (window units,
    // origin at the eye midpoint), to f = R(-t) (w - c) - shift - (midpoint - c),
    // t the total turn; mirroring negates f.x; the image point is then
    // eye midpoint + s * R(eyeAngle) f.
    const double t = (angle + a.Rotation) * kPi / 180.0;
    const double ct = std::cos(t), st = std::sin(t);
    const double cx = kWindow / 2.0, cy = kWindow / 2.0;
    const double mx = (kEyeLeftX + kEyeRightX) / 2, my = kEyeY;
    const double ce = std::cos(eyeAngle), se = std::sin(eyeAngle);
    const double imx = (lx + rx) / 2, imy = (ly + ry) / 2;
    auto toImage = [&](double wx, double wy, double *px, double *py) {
        const double dx = wx - cx, dy = wy - cy;
        // R(-t): turning back the clockwise turn.
        double fx = ct * dx + st * dy, fy = -st * dx + ct * dy;
        fx += cx - a.ShiftX - mx;
        fy += cy - a.ShiftY - my;
        if (a.Mirror) fx = -fx;
        *px = imx + s * (ce * fx - se * fy);
        *py = imy + s * (se * fx + ce * fy);
    };
    Map m{};
    double x1, y1, x2, y2;
    toImage(0, 0, &m.Ox, &m.Oy);
    toImage(1, 0, &x1, &y1);
    toImage(0, 1, &x2, &y2);
    m.Uxx = x1 - m.Ox;
    m.Uxy = y1 - m.Oy;
    m.Vxx = x2 - m.Ox;
    m.Vxy = y2 - m.Oy;
    Render(image, m, pWindow);
    if (a.DarkFace && a.DarkMean >= 0) {
        ChangeContrast(pWindow, a.Contrast, 0);
        DarkenFace(pWindow, a.DarkMean);
        return;
    }
    double brightness = a.Brightness;
    if (a.DarkMean >= 0) {
        double mean = 0;
        for (std::uint8_t p : *pWindow) mean += p;
        brightness = std::min(0.0, a.DarkMean - mean / kWindowPixels);
    }
    ChangeContrast(pWindow, a.Contrast, brightness);
}

void SquareWindow(const Gray &image, double x, double y, double side, bool mirror, Window *pWindow) {
    const double s = side / kWindow;
    Map m{};
    if (mirror) {
        m = Map{x + side, y, -s, 0, 0, s};
    } else {
        m = Map{x, y, s, 0, 0, s};
    }
    Render(image, m, pWindow);
}

void RandomWindow(const Gray &image, Random &random, double photometric, Window *pWindow) {
    const double largest = std::max<double>(kWindow, std::min(image.Width, image.Height));
    const double side = std::exp(random.Uniform(std::log(static_cast<double>(kWindow)), std::log(largest)));
    const double x = random.Uniform(0, std::max(0.0, image.Width - side));
    const double y = random.Uniform(0, std::max(0.0, image.Height - side));
    const bool mirror = random.Uniform() < 0.5;
    SquareWindow(image, x, y, side, mirror, pWindow);
    if (random.Uniform() < photometric) {
        const double c = std::exp(random.Uniform(std::log(0.35), std::log(2.2)));
        ChangeContrast(pWindow, c, random.Uniform(-50, 50));
    }
}

void ChangeContrast(Window *pWindow, double contrast, double brightness) {
    if (contrast == 1 && brightness == 0) return;
    double mean = 0;
    for (std::uint8_t p : *pWindow) mean += p;
    mean /= kWindowPixels;
    for (std::uint8_t &p : *pWindow) {
        const double v = mean + contrast * (p - mean) + brightness;
        p = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
}

Gray WindowImage(const Window &window) {
    Gray g;
    g.Width = g.Height = kWindow;
    g.Pixels.assign(window.begin(), window.end());
    return g;
}

Gray Sheet(const std::vector<Window> &windows, int columns, int zoom) {
    const int cell = kWindow * zoom + 2;
    const int rows = static_cast<int>((windows.size() + columns - 1) / columns);
    Gray g;
    g.Width = columns * cell;
    g.Height = std::max(1, rows) * cell;
    g.Pixels.assign(static_cast<size_t>(g.Width) * g.Height, 128);
    for (size_t k = 0; k < windows.size(); ++k) {
        const int ox = static_cast<int>(k % columns) * cell, oy = static_cast<int>(k / columns) * cell;
        for (int y = 0; y < kWindow * zoom; ++y)
            for (int x = 0; x < kWindow * zoom; ++x)
                g.Pixels[static_cast<size_t>(oy + y) * g.Width + ox + x] = windows[k][(y / zoom) * kWindow + x / zoom];
    }
    return g;
}

}  // namespace FaceTraining
