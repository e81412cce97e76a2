// Contact sheets for checking training data by eye.
//
//   face_training_sheet portraits <folder> <eye list> <out.png> [first] [count]
//       the portraits (in list order from `first`), with the listed pupils
//       marked by small white crosses, six per row
//   face_training_sheet windows <folder> <eye list> <out.png> [angle]
//       64 eye-framed windows (8 plain, 56 augmented), magnified 4 times
//   face_training_sheet images <out.png> <image>...
//       every image shrunk to 240 pixels wide, four per row
#include "FaceTrainingEyes.hpp"

#include "KCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace FaceTraining;

namespace {

// Draws two 9-pixel arms that cross at (cx, cy), in place. Both arms visit the centre at d == 0
// and set it black, so the exact marked pixel stands out from the white arms. Points outside the
// image are skipped, so a mark near an edge is cut off there.
void Cross(Gray *g, int cx, int cy) {
    for (int d = -4; d <= 4; ++d) {
        const int pts[2][2] = {{cx + d, cy}, {cx, cy + d}};
        for (const auto &p : pts)
            if (p[0] >= 0 && p[1] >= 0 && p[0] < g->Width && p[1] < g->Height)
                g->Pixels[static_cast<size_t>(p[1]) * g->Width + p[0]] = d == 0 ? 0 : 255;
    }
}

// Every cell is as large as the widest and the tallest tile, plus 2 pixels of grey on the right
// and below. Smaller tiles sit in the top left corner of their cell. The column count must be
// positive, since it is a divisor.
Gray Tile(const std::vector<Gray> &tiles, int columns) {
    int w = 0, h = 0;
    for (const Gray &t : tiles) {
        w = std::max(w, t.Width);
        h = std::max(h, t.Height);
    }
    // Rounds up, so a partly filled last row still gets its space: 7 tiles in 6 columns give (7 +
    // 5) / 6 = 2 rows.
    const int rows = static_cast<int>((tiles.size() + columns - 1) / columns);
    Gray g;
    g.Width = columns * (w + 2);
    // Without tiles this keeps one row of bare gaps, so the sheet is never zero pixels high.
    g.Height = std::max(1, rows) * (h + 2);
    g.Pixels.assign(static_cast<size_t>(g.Width) * g.Height, 128);
    for (size_t k = 0; k < tiles.size(); ++k) {
        const int ox = static_cast<int>(k % columns) * (w + 2), oy = static_cast<int>(k / columns) * (h + 2);
        for (int y = 0; y < tiles[k].Height; ++y)
            for (int x = 0; x < tiles[k].Width; ++x)
                g.Pixels[static_cast<size_t>(oy + y) * g.Width + ox + x] = tiles[k].At(x, y);
    }
    return g;
}

// Takes one source pixel per output pixel, without averaging. From 600 x 400 to width 240, s is
// 2.5 and the height 160; column 0 reads source column 1 and column 239 reads 598. A narrower
// image is enlarged.
Gray Shrink(const Gray &image, int width) {
    Gray g;
    const double s = static_cast<double>(image.Width) / width;
    g.Width = width;
    g.Height = std::max(1, static_cast<int>(image.Height / s));
    g.Pixels.resize(static_cast<size_t>(g.Width) * g.Height);
    for (int y = 0; y < g.Height; ++y)
        for (int x = 0; x < g.Width; ++x)
            g.Pixels[static_cast<size_t>(y) * g.Width + x] =
                image.At(std::min(image.Width - 1, static_cast<int>((x + 0.5) * s)),
                         std::min(image.Height - 1, static_cast<int>((y + 0.5) * s)));
    return g;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the comment at the top of face_training_sheet.cpp\n");
        return 2;
    }
    KCoreStart();
    const std::string mode = argv[1];
    Gray sheet;
    if ((mode == "portraits" || mode == "windows") && argc >= 5) {
        const std::string folder = argv[2];
        // The map sorts by name, so `first` counts in name order, whatever the order of lines in
        // the list.
        std::map<std::string, EyePair> eyes;
        if (!ReadEyeList(argv[3], &eyes)) return 1;
        if (mode == "portraits") {
            const int first = argc > 5 ? std::atoi(argv[5]) : 0, count = argc > 6 ? std::atoi(argv[6]) : 24;
            std::vector<Gray> tiles;
            int index = 0;
            for (const auto &[name, e] : eyes) {
                // Entries before `first` count even if their image could not be loaded, while
                // `count` below limits only the tiles loaded.
                if (index++ < first) continue;
                if (static_cast<int>(tiles.size()) >= count) break;
                Gray g;
                if (!LoadGray(folder + "/" + name + ".png", &g)) continue;
                Cross(&g, static_cast<int>(e.X0), static_cast<int>(e.Y0));
                Cross(&g, static_cast<int>(e.X1), static_cast<int>(e.Y1));
                tiles.push_back(g);
            }
            sheet = Tile(tiles, 6);
        } else {
            const double angle = argc > 5 ? std::atof(argv[5]) : 0;
            Random random(7);
            std::vector<Window> windows;
            for (const auto &[name, e] : eyes) {
                if (windows.size() >= 64) break;
                Gray g;
                if (!LoadGray(folder + "/" + name + ".png", &g)) continue;
                Window w;
                // The size before the push is this window's index, so windows 0 to 7 are plain and
                // the rest augmented. Plain ones draw nothing from `random`.
                EyeWindow(g, e, angle, windows.size() < 8 ? Plain() : RandomAugment(random, AugmentRange{}), &w);
                windows.push_back(w);
            }
            sheet = Sheet(windows, 8, 4);
        }
    } else if (mode == "images") {
        std::vector<Gray> tiles;
        // The images start at argv[3], because argv[2] is the output here.
        for (int i = 3; i < argc; ++i) {
            Gray g;
            if (LoadGray(argv[i], &g)) tiles.push_back(Shrink(g, 240));
        }
        sheet = Tile(tiles, 4);
    } else {
        std::fprintf(stderr, "unknown mode or missing arguments\n");
        return 2;
    }
    const std::string out = mode == "images" ? argv[2] : argv[4];
    if (!SaveGray(out, sheet)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    KCoreStop();
    return 0;
}
