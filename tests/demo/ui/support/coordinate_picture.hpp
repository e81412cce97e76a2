// A picture whose every pixel says where it lies, so that a painted or
// scaled copy of it can be checked pixel by pixel without a reference
// image: red and green hold the low eight bits of x and y, blue the next
// four bits of each (x in its high half, y in its low half). Coordinates
// up to 4095 read back whole; past that only their low twelve bits.
#ifndef KTEST_COORDINATE_PICTURE_HPP
#define KTEST_COORDINATE_PICTURE_HPP

#include <wx/image.h>

namespace ktest {

inline wxImage CoordinatePicture(int width, int height) {
    wxImage image(width, height, false);
    unsigned char *p = image.GetData();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] = static_cast<unsigned char>(x & 255);
            p[1] = static_cast<unsigned char>(y & 255);
            p[2] = static_cast<unsigned char>((((x >> 8) & 15) << 4) | ((y >> 8) & 15));
        }
    }
    return image;
}

// The picture coordinates (low twelve bits) that a pixel's colour says.
inline void CoordinateOf(int red, int green, int blue, int *pX, int *pY) {
    *pX = red | ((blue >> 4) << 8);
    *pY = green | ((blue & 15) << 8);
}

}  // namespace ktest

#endif
