/*
 * Makes the program's icon, cursors, error mark and logo in code, without loading image files. The
 * eye is computed pixel by pixel and used both as the window icon and, enlarged, in the logo. The
 * two hand cursors come from XPM text, and the error mark is computed for whatever size is asked.
 */
#include "KDemoArt.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>

#include <algorithm>
#include <cmath>

namespace Vantor::Gui {

namespace {

// XPM data: the first string gives width, height, number of colours and characters per pixel, so
// three colour lines and then 16 rows of 16 characters must follow.
const char *const kOpenHand[] = {
    "16 16 3 1",
    ". c None",
    "# c #000000",
    "o c #FFFFFF",
    "......##........",
    "..##.#oo###.....",
    ".#oo##oo#oo#....",
    ".#oo##oo#oo#.#..",
    "..#oo#oo#oo##o#.",
    "..#oo#oo#oo#oo#.",
    "##.#oooooooooo#.",
    "#o##ooooooooooo#",
    "#oo#oooooooooo#.",
    ".#oooooooooooo#.",
    "..#ooooooooooo#.",
    "..#oooooooooo#..",
    "...#ooooooooo#..",
    "....#ooooooo#...",
    ".....#oooooo#...",
    ".....########...",
};

const char *const kGrabHand[] = {
    "16 16 3 1",
    ". c None",
    "# c #000000",
    "o c #FFFFFF",
    "................",
    "................",
    "................",
    "....##.##.##....",
    "...#oo#oo#oo##..",
    "...#oo#oo#oo#o#.",
    "..##oooooooooo#.",
    ".#o#oooooooooo#.",
    ".#oooooooooooo#.",
    "..#ooooooooooo#.",
    "..#oooooooooo#..",
    "...#ooooooooo#..",
    "....#ooooooo#...",
    ".....#oooooo#...",
    ".....########...",
    "................",
};

// The image needs its alpha channel first, so callers run InitAlpha before this.
void SetPixel(wxImage &image, int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    image.SetRGB(x, y, r, g, b);
    image.SetAlpha(x, y, a);
}

}  // namespace

wxImage KDemoArt::WindowIconImage() {
    // An almond-shaped eye: black lid lines, white sclera, an iris in 36
    // shades of blue-green (darker towards its rim), a black pupil and one
    // white highlight; 39 colours with the transparent surround.
    const int size = 32;
    wxImage image(size, size);
    image.InitAlpha();
    const double cx = 15.5, cy = 15.5;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x + 0.5 - 16.0, dy = y + 0.5 - 16.0;
            const double u = dx / 15.0;
            // Half the height of the opening at this column: a parabola of 10.5 pixels in the
            // middle, falling to 0 at 15 pixels either side, with -1 marking columns beyond the
            // corners. At x = 1, dx is -14.5 and lid about 0.69; at y = 15 that leaves inside at
            // about 0.19, which is drawn as lid line.
            const double lid = u * u < 1.0 ? 10.5 * (1.0 - u * u) : -1.0;
            const double inside = lid - std::fabs(dy);  // > 0 inside the opening
            if (lid < 0 || inside < -1.2) {
                SetPixel(image, x, y, 0, 0, 0, 0);
                continue;
            }
            if (inside < 0.3) {
                SetPixel(image, x, y, 0, 0, 0, 255);
                continue;
            }
            const double ix = x + 0.5 - (cx + 0.5), iy = y + 0.5 - (cy + 0.5);
            const double r = std::sqrt(ix * ix + iy * iy);
            // The highlight overlaps both pupil and iris, so it has to be tested before them.
            if (std::hypot(x + 0.5 - 13.5, y + 0.5 - 13.0) < 1.6) {
                SetPixel(image, x, y, 255, 255, 255, 255);
            } else if (r < 3.6) {
                SetPixel(image, x, y, 0, 0, 0, 255);
            } else if (r < 8.5) {
                // Shade from the radius (6 steps) and the angle (6 steps).
                const int radial = std::min(5, int((r - 3.6) / (8.5 - 3.6) * 6.0));
                const double angle = std::atan2(iy, ix) + M_PI;
                // The angle runs from 0 to 2 pi inclusive; the upper end would give step 6, and
                // min folds it into step 5.
                const int angular = std::min(5, int(angle / (2 * M_PI) * 6.0));
                const int shade = radial * 6 + angular;  // 0..35
                // All three channels stay within a byte: green 60 to 190, blue 110 to 215, red 20
                // to 55. For x = 21, y = 16 the radius is about 5.52, so radial is 2, angular 3
                // and shade 15, which gives red 35, green 134 and blue 173.
                const unsigned char g = static_cast<unsigned char>(190 - radial * 22 - angular * 4);
                const unsigned char b = static_cast<unsigned char>(200 - radial * 18 + angular * 3);
                const unsigned char red = static_cast<unsigned char>(20 + shade);
                SetPixel(image, x, y, red, g, b, 255);
            } else {
                SetPixel(image, x, y, 255, 255, 255, 255);
            }
        }
    }
    return image;
}

wxIcon KDemoArt::WindowIcon() {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(WindowIconImage()));
    return icon;
}

wxImage KDemoArt::OpenHandImage() { return wxImage(kOpenHand); }
wxImage KDemoArt::GrabHandImage() { return wxImage(kGrabHand); }
wxCursor KDemoArt::OpenHandCursor() { return wxCursor(OpenHandImage()); }
wxCursor KDemoArt::GrabHandCursor() { return wxCursor(GrabHandImage()); }

wxBitmap KDemoArt::ErrorIcon(int size) {
    wxImage image(size, size);
    image.InitAlpha();
    // All measures scale with the size: at 32 the radius is 15, the arm 6.75 and half about 2.29.
    const double c = size / 2.0, radius = size / 2.0 - 1.0, arm = radius * 0.45, half = std::max(1.0, size / 14.0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x + 0.5 - c, dy = y + 0.5 - c;
            const double d = std::sqrt(dx * dx + dy * dy);
            // Coverage of the disc's rim, fading over one pixel: a pixel centre exactly on the
            // radius gets 0.5 and so alpha 127.
            const double edge = std::clamp(radius - d + 0.5, 0.0, 1.0);
            // Two diagonal bars clipped to a square. The factor 1.41, about the square root of 2,
            // turns a half width measured across the bar into a difference of dx and dy. The
            // square's corners lie at about 0.64 of the radius, so the cross stays inside the
            // disc.
            const bool cross = std::fabs(dx) <= arm && std::fabs(dy) <= arm &&
                               (std::fabs(dx - dy) <= half * 1.41 || std::fabs(dx + dy) <= half * 1.41);
            if (cross) {
                SetPixel(image, x, y, 255, 255, 255, 255);
            } else {
                SetPixel(image, x, y, 204, 0, 0, static_cast<unsigned char>(edge * 255));
            }
        }
    }
    return wxBitmap(image);
}

wxBitmap KDemoArt::Logo() {
    wxBitmap logo(230, 80, 24);
    wxMemoryDC dc(logo);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    // Doubling with nearest neighbour turns each pixel into an exact 2 by 2 block, adding no
    // blended colours or half-transparent edges.
    wxImage eye = WindowIconImage().Scale(64, 64, wxIMAGE_QUALITY_NEAREST);
    dc.DrawBitmap(wxBitmap(eye), 8, 8, true);
    dc.SetTextForeground(wxColour(0, 70, 110));
    dc.SetFont(wxFont(wxFontInfo(20).Family(wxFONTFAMILY_SWISS).Bold()));
    dc.DrawText("Vantorix", 84, 14);
    dc.SetTextForeground(wxColour(60, 60, 60));
    dc.SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS)));
    dc.DrawText("Iris recognition", 86, 48);
    // The bitmap is released from the device context before it is handed out, since it should not
    // be used elsewhere while selected.
    dc.SelectObject(wxNullBitmap);
    return logo;
}

}  // namespace Vantor::Gui
