// Proxies of kept-out kinds of pictures (see FaceTrainingProxies.hpp).
#include "FaceTrainingProxies.hpp"

#include "FaceTrainingEyes.hpp"
#include "ThirtyImages.hpp"
#include "synthetic_eye.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace FaceTraining {

namespace {

int RoleIndex(Role role) { return static_cast<int>(role); }

// Rounds to nearest before limiting, so 254.5 gives 255 and -3.2 gives 0. The limits are long
// because std::lround returns long and std::clamp needs one type.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Bright pixels saturate: 200 at gain 1.5 would be 300 and becomes 255.
Gray Gain(const Gray &image, double gain) {
    Gray g = image;
    for (std::uint8_t &p : g.Pixels) p = Clamp(gain * p);
    return g;
}

// Neither side falls below 24 pixels, the window size of the classifier. Each side is limited on
// its own, so a long thin picture can change its proportions: 400 x 40 at 0.5 becomes 200 x 24.
Gray Scaled(const Gray &image, double factor) {
    return Resample(image, std::max(24, static_cast<int>(std::lround(image.Width * factor))),
                    std::max(24, static_cast<int>(std::lround(image.Height * factor))));
}

Gray FromEye(const ktest::SyntheticEye &eye) {
    Gray g;
    g.Width = static_cast<int>(eye.width);
    g.Height = static_cast<int>(eye.height);
    g.Pixels.resize(static_cast<size_t>(g.Width) * g.Height);
    for (int y = 0; y < g.Height; ++y)
        for (int x = 0; x < g.Width; ++x) g.Pixels[static_cast<size_t>(y) * g.Width + x] = eye.At(x, y);
    return g;
}

// The size test must come first; without it the unsigned subtraction would wrap for a string
// shorter than the ending.
bool EndsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

const char *RoleName(Role role) {
    switch (role) {
    case Role::Training: return "training";
    case Role::Choosing: return "choosing";
    default: return "final";
    }
}

// Compares with the output of RoleName, so the two cannot drift apart. On an unknown name *pRole
// is left untouched.
bool ParseRole(const std::string &name, Role *pRole) {
    for (Role r : {Role::Training, Role::Choosing, Role::FinalCheck})
        if (name == RoleName(r)) {
            *pRole = r;
            return true;
        }
    return false;
}

const char *FaceKindName(FaceKind kind) {
    // The order must follow the FaceKind values, since the value is the index. A kind added
    // without a name here would leave a null pointer at the end of the array.
    static const char *const kNames[kFaceKindCount] = {"normal light", "contrast x0.4", "side light",
                                                       "dark face",    "tight crop",    "turned 30",
                                                       "halftone",     "dither",        "x0.4 noisy"};
    return kNames[static_cast<int>(kind)];
}

// Resizes by a box mean when shrinking and by bilinear interpolation otherwise. Both target sides
// must be positive and the source must have pixels.
Gray Resample(const Gray &image, int width, int height) {
    Gray out;
    out.Width = width;
    out.Height = height;
    out.Pixels.resize(static_cast<size_t>(width) * height);
    // Source pixels per output pixel; above 1 means that axis shrinks.
    const double fx = static_cast<double>(image.Width) / width, fy = static_cast<double>(image.Height) / height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double v;
            // One shrinking axis is enough to choose the mean for both; an axis that grows then
            // simply repeats source pixels.
            if (fx > 1.0 || fy > 1.0) {
                // The mean of the source pixels whose centres lie in the footprint.
                const int x0 = static_cast<int>(x * fx), y0 = static_cast<int>(y * fy);
                // At least one column is taken, so the division below never meets an empty
                // footprint. From 5 to 2 columns, fx is 2.5 and the footprints are columns 0 to 1
                // and 2 to 4.
                const int x1 = std::min(image.Width, std::max(x0 + 1, static_cast<int>((x + 1) * fx)));
                const int y1 = std::min(image.Height, std::max(y0 + 1, static_cast<int>((y + 1) * fy)));
                double s = 0;
                for (int v0 = y0; v0 < y1; ++v0)
                    for (int u = x0; u < x1; ++u) s += image.At(u, v0);
                v = s / ((x1 - x0) * (y1 - y0));
            } else {
                // Maps pixel centres to pixel centres and holds at the border. From 2 to 4
                // columns, output 1 lands at 1.5 x 0.5 - 0.5 = 0.25, three quarters of column 0
                // and one quarter of column 1.
                const double sx = std::clamp((x + 0.5) * fx - 0.5, 0.0, image.Width - 1.0);
                const double sy = std::clamp((y + 0.5) * fy - 0.5, 0.0, image.Height - 1.0);
                const int u0 = static_cast<int>(sx), v0 = static_cast<int>(sy);
                const int u1 = std::min(u0 + 1, image.Width - 1), v1 = std::min(v0 + 1, image.Height - 1);
                const double a = sx - u0, b = sy - v0;
                v = (1 - b) * ((1 - a) * image.At(u0, v0) + a * image.At(u1, v0)) +
                    b * ((1 - a) * image.At(u0, v1) + a * image.At(u1, v1));
            }
            out.Pixels[static_cast<size_t>(y) * width + x] = Clamp(v);
        }
    return out;
}

std::vector<ProxyImage> EyeCloseUps(const std::string &data, Role role, int count) {
    static const double kScales[] = {0.5, 0.75, 1.0, 1.5};
    static const double kGains[] = {0.55, 1.0, 1.5};
    std::vector<ProxyImage> out;
    for (int i = 0; i < count; ++i) {
        // Seeds 7001 + 3 i + role: no eye is in two roles.
        const std::uint32_t seed = 7001u + 3u * static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(RoleIndex(role));
        const ktest::EyeFrame frame = i % 2 ? ktest::EyeFrame::Small : ktest::EyeFrame::Large;
        const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(seed, static_cast<std::uint32_t>(i), frame);
        Gray g = FromEye(eye);
        // The divisors make the settings vary independently: frame and scale repeat every 8 eyes,
        // the orientation moves on after each 8, and the gain runs in threes, so 192 eyes meet
        // every combination. Eye 13 gets the small frame, scale 1.0, gain 1.0 and orientation 1.
        g = thirty::Orient(Gain(Scaled(g, kScales[(i / 2) % 4]), kGains[i % 3]), (i / 8) % 8);
        out.push_back({"synthetic eye " + std::to_string(seed), std::move(g)});
    }
    Gray real;
    // The one real eye serves the final check alone, in eight orientations, the last four at half
    // size. If it cannot be loaded, the synthetic eyes are returned without it.
    if (role == Role::FinalCheck && LoadGray(data + "/open-iris/anonymized.png", &real))
        for (int t = 0; t < 8; ++t)
            out.push_back({"open-iris eye " + std::to_string(t),
                           thirty::Orient(Gain(Scaled(real, t < 4 ? 1.0 : 0.5), kGains[t % 3]), t)});
    return out;
}

// The seeds stay apart from those of EyeCloseUps while that function is asked for at most 666
// eyes, whose highest seed is 7001 + 3 x 665 + 2 = 8998.
std::vector<ProxyImage> FlatPupilEyes(Role role, int count) {
    std::vector<ProxyImage> out;
    for (int i = 0; i < count; ++i) {
        // Seeds 9001 + 3 i + role: no eye is in two roles, nor among the
        // other eye close-ups.
        const std::uint32_t seed = 9001u + 3u * static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(RoleIndex(role));
        Random random(seed);
        ktest::EyeCapture capture = ktest::MakeEyeCapture(seed, static_cast<std::uint32_t>(i), ktest::EyeFrame::Small);
        const double irisRadius = ktest::SyntheticEyeGeometry(seed, capture).iris.radius;
        // The draw is a pupil diameter in pixels; half of it over the iris radius gives the ratio.
        // A draw of 60 with an iris radius of 100 gives 0.3. This draw comes before the grey one,
        // and swapping them would change the picture of each seed.
        capture.pupilRatio = 0.5 * random.Uniform(55.0, 75.0) / irisRadius;
        capture.reflectionCount = 0;
        capture.flatPupilGrey = static_cast<int>(random.Uniform(20.0, 60.0));
        const ktest::SyntheticEye eye = ktest::RenderSyntheticEye(seed, capture);
        out.push_back({"flat-pupil eye " + std::to_string(seed), FromEye(eye)});
    }
    return out;
}

std::vector<ProxyImage> Fingerprints(const std::string &data, Role role) {
    // Print name -> file (a print coded at two rates is one print: the
    // 2.25 bit rate file is taken, the non-standard filter sets only where
    // no other file holds the print).
    std::map<std::string, std::string> prints;
    // emplace keeps the first file stored under a name, so the order of these loops is the order
    // of preference.
    for (const std::string &p : ListFiles(data + "/nist-an2-extracted"))
        if (EndsWith(p, ".wsq") || EndsWith(p, ".jpl")) prints.emplace(StemOf(p), p);
    for (const std::string &p : ListFiles(data + "/nist-wsq-reference-v2/ReferenceWsq/BitRate225"))
        prints.emplace(StemOf(p), p);
    for (const std::string &p : ListFiles(data + "/nist-wsq-reference-v2/ReferenceWsq/NonStandardFilterTapSets"))
        prints.emplace(StemOf(p), p);
    for (const std::string &p : ListFiles(data + "/nist-nfiq2-sfinge-synthetic")) prints.emplace(StemOf(p), p);
    prints.emplace("libbiomeval-img", data + "/nist-libbiomeval/img.wsq");
    std::vector<ProxyImage> out;
    size_t index = 0;
    for (const auto &[name, path] : prints) {
        // The counter moves for each print, before the role and loading tests, so an unreadable
        // file does not shift the roles of later prints. Adding a print does shift those sorted
        // after it.
        if (static_cast<int>(index++ % 3) != RoleIndex(role)) continue;
        Gray g;
        // 48 pixels is the least size whose half still reaches the 24-pixel floor of Scaled
        // without distortion.
        if (!LoadGray(path, &g) || g.Width < 48 || g.Height < 48) continue;
        // The half-size copy must be made first, because the next line moves the pixels out of g.
        out.push_back({name + " half", Scaled(g, 0.5)});
        out.push_back({name, std::move(g)});
    }
    return out;
}

std::vector<ProxyImage> PrintTiles(const std::string &data, Role role) {
    constexpr int kWidth = 256, kHeight = 364;
    std::vector<ProxyImage> out;
    for (const ProxyImage &print : Fingerprints(data, role)) {
        // Tiles are scaled from the full print only. The suffix has to match the one Fingerprints
        // appends.
        if (EndsWith(print.Name, " half")) continue;
        for (const double scale : {0.32, 0.4, 0.5, 0.63}) {
            const Gray g = Scaled(print.Image, scale);
            // A print smaller than a tile gives a single tile of its own size in that direction.
            const int w = std::min(kWidth, g.Width), h = std::min(kHeight, g.Height);
            // Tiles overlap by half, and only whole ones are taken. At a scaled width of 500 the
            // columns start at 0 and 128, so pixels from 384 on are left out.
            for (int y0 = 0; y0 + h <= g.Height; y0 += kHeight / 2)
                for (int x0 = 0; x0 + w <= g.Width; x0 += kWidth / 2) {
                    Gray tile;
                    tile.Width = w;
                    tile.Height = h;
                    tile.Pixels.resize(static_cast<size_t>(w) * h);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) tile.Pixels[static_cast<size_t>(y) * w + x] = g.At(x0 + x, y0 + y);
                    char name[96];
                    std::snprintf(name, sizeof name, " x%.2f at %d, %d", scale, x0, y0);
                    out.push_back({print.Name + name, std::move(tile)});
                }
        }
    }
    return out;
}

std::vector<ProxyImage> Scenes(const std::string &folder, Role role) {
    std::vector<ProxyImage> out;
    const std::vector<std::string> paths = ListImages(folder);
    for (size_t index = 0; index < paths.size(); ++index) {
        Gray g;
        // The role depends on the position in the list, not on how many files loaded, and files of
        // other roles are not read.
        if (static_cast<int>(index % 3) != RoleIndex(role) || !LoadGray(paths[index], &g)) continue;
        out.push_back({StemOf(paths[index]), thirty::ShrinkToFit(g, 1024)});
    }
    return out;
}

std::vector<ProxyFace> ProxyPortraits(const std::string &data, const std::string &eyeList, Role role) {
    std::map<std::string, EyePair> eyes;
    std::vector<ProxyFace> out;
    // Without a usable eye list there are no portraits at all, since the mean below would have
    // nothing to average.
    if (!ReadEyeList(eyeList, &eyes) || eyes.empty()) return out;
    EyePair mean;
    std::map<std::string, size_t> listIndex;
    for (const auto &[name, e] : eyes) {
        // The map is walked in name order and the size is read before the insertion, so each name
        // gets its sorted position: 0, 1, 2 and so on.
        listIndex.emplace(name, listIndex.size());
        mean.X0 += e.X0 / eyes.size(), mean.Y0 += e.Y0 / eyes.size();
        mean.X1 += e.X1 / eyes.size(), mean.Y1 += e.Y1 / eyes.size();
    }
    size_t unlisted = 0;
    for (const std::string &file : ListImages(data + "/face-congress")) {
        const auto it = listIndex.find(StemOf(file));
        Role r;
        // Of the listed portraits, positions 4, 9, 14 and so on go to choosing and the others to
        // training. Unlisted ones alternate between choosing and the final check, so training sees
        // only listed eyes and the final check only the mean eyes.
        if (it != listIndex.end())
            r = it->second % 5 == 4 ? Role::Choosing : Role::Training;
        else
            r = unlisted++ % 2 == 0 ? Role::Choosing : Role::FinalCheck;
        ProxyFace face;
        // The role test follows the counting above, so calls for different roles agree on the
        // split.
        if (r != role || !LoadGray(file, &face.Image)) continue;
        face.Name = StemOf(file);
        face.Eyes = it != listIndex.end() ? eyes.at(it->first) : mean;
        out.push_back(std::move(face));
    }
    return out;
}

// Starts from a copy, so name, eyes and size stay those of the portrait unless a kind replaces
// them. The index picks the variant within a kind, and the same index gives the same picture.
ProxyFace MakeFaceProxy(const ProxyFace &portrait, FaceKind kind, int index) {
    ProxyFace out = portrait;
    const Gray &g = portrait.Image;
    const EyePair &e = portrait.Eyes;
    const double iod = std::hypot(e.X1 - e.X0, e.Y1 - e.Y0);
    // The added 0.5 moves from pixel indices to coordinates where pixel x spans x to x + 1, as the
    // ellipse and the crop use them.
    const double mx = 0.5 * (e.X0 + e.X1) + 0.5, my = 0.5 * (e.Y0 + e.Y1) + 0.5;
    switch (kind) {
    case FaceKind::Normal: break;
    case FaceKind::Faint:
    case FaceKind::FaintNoisy: {
        double mean = 0;
        for (std::uint8_t p : g.Pixels) mean += p;
        mean /= static_cast<double>(std::max<size_t>(1, g.Pixels.size()));
        Random random(31337u + static_cast<std::uint64_t>(index));
        for (std::uint8_t &p : out.Image.Pixels) {
            double noise = 0;
            if (kind == FaceKind::FaintNoisy) {
                // Box-Muller.
                const double u = 1.0 - random.Uniform(), v = random.Uniform();
                noise = 6.0 * std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.14159265358979323846 * v);
            }
            // Keeps 40 percent of the distance to the mean: with a mean of 120, a pixel of 200
            // becomes 152 before noise.
            p = Clamp(mean + 0.4 * (p - mean) + noise);
        }
        break;
    }
    case FaceKind::Halftone: {
        const double a = index % 2 ? 0.5 : 0.3;
        for (int y = 0; y < g.Height; ++y)
            for (int x = 0; x < g.Width; ++x) {
                // A checkerboard of 2 x 2 pixel blocks that scales the grey: at strength 0.3, a
                // grey of 100 alternates between 130 and 70.
                const double s = ((x / 2 + y / 2) % 2) ? -1.0 : 1.0;
                out.Image.Pixels[static_cast<size_t>(y) * g.Width + x] = Clamp((1.0 + a * s) * g.At(x, y));
            }
        break;
    }
    case FaceKind::Dither:
        for (int y = 0; y < g.Height; ++y)
            for (int x = 0; x < g.Width; ++x) {
                // Adds a fixed offset instead of scaling: odd indices give alternating rows of 20
                // up and down, even ones a single-pixel checkerboard of 25.
                const double d = index % 2 ? (y % 2 ? -20.0 : 20.0) : ((x + y) % 2 ? -25.0 : 25.0);
                out.Image.Pixels[static_cast<size_t>(y) * g.Width + x] = Clamp(g.At(x, y) + d);
            }
        break;
    case FaceKind::SideLight: {
        const int side = index % 4;
        for (int y = 0; y < g.Height; ++y)
            for (int x = 0; x < g.Width; ++x) {
                const double tx = (x + 0.5) / g.Width, ty = (y + 0.5) / g.Height;
                // The bright side is right, left, bottom or top for 0 to 3. The gain runs from
                // about 0.2 at the dark edge to about 1.2 at the bright one, with 0.7 in the
                // middle.
                const double t = side == 0 ? tx : side == 1 ? 1 - tx : side == 2 ? ty : 1 - ty;
                out.Image.Pixels[static_cast<size_t>(y) * g.Width + x] = Clamp((0.2 + t) * g.At(x, y));
            }
        break;
    }
    case FaceKind::DarkFace: {
        // An ellipse from above the eyebrows to below the mouth, soft edge.
        const double cy = my + 0.45 * iod, ax = 0.95 * iod, ay = 1.25 * iod;
        for (int y = 0; y < g.Height; ++y)
            for (int x = 0; x < g.Width; ++x) {
                const double r = std::hypot((x + 0.5 - mx) / ax, (y + 0.5 - cy) / ay);
                // Full darkening up to r = 0.85, none from 1.15. The gain is 0.45 inside and 0.725
                // on the ellipse itself.
                const double inside = std::clamp((1.15 - r) / 0.3, 0.0, 1.0);
                out.Image.Pixels[static_cast<size_t>(y) * g.Width + x] =
                    Clamp((1.0 - 0.55 * inside) * g.At(x, y));
            }
        break;
    }
    case FaceKind::TightCrop: {
        // Cheek to cheek (1.9 to 2.3 eye distances, so that the eyes lie 40
        // to 48 pixels apart after resampling), the chin 1.55 eye distances
        // below the eye line, the top where the 92 : 112 side ratio puts it.
        const double width = (2.3 - 0.1 * (index % 5)) * iod, height = width * 112.0 / 92.0;
        const double top = my + 1.55 * iod - height, left = mx - width / 2;
        Gray crop;
        crop.Width = std::max(1, static_cast<int>(std::lround(width)));
        crop.Height = std::max(1, static_cast<int>(std::lround(height)));
        crop.Pixels.resize(static_cast<size_t>(crop.Width) * crop.Height);
        const int x0 = static_cast<int>(std::lround(left)), y0 = static_cast<int>(std::lround(top));
        // Where the crop reaches past the picture, the nearest border pixels are repeated.
        for (int y = 0; y < crop.Height; ++y)
            for (int x = 0; x < crop.Width; ++x)
                crop.Pixels[static_cast<size_t>(y) * crop.Width + x] =
                    g.At(std::clamp(x0 + x, 0, g.Width - 1), std::clamp(y0 + y, 0, g.Height - 1));
        out.Image = Resample(crop, 92, 112);
        // Uses the rounded crop size and origin rather than width and left, so the eyes follow the
        // pixels actually copied. With a crop 184 wide, sx is 0.5 and an eye at x0 + 60 moves to
        // 60.5 x 0.5 - 0.5 = 29.75.
        const double sx = 92.0 / crop.Width, sy = 112.0 / crop.Height;
        out.Eyes = {(e.X0 + 0.5 - x0) * sx - 0.5, (e.Y0 + 0.5 - y0) * sy - 0.5, (e.X1 + 0.5 - x0) * sx - 0.5,
                    (e.Y1 + 0.5 - y0) * sy - 0.5};
        break;
    }
    case FaceKind::Turned30:
        // out.Eyes still holds the portrait's eyes when its address is passed along with the
        // unturned picture.
        out.Image = thirty::TurnImage(g, index % 2 ? -30.0 : 30.0, &out.Eyes);
        break;
    }
    return out;
}

}  // namespace FaceTraining
