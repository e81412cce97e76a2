// Geometry of the zoomable image view.
#include "ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace Vantor::Gui {

// The casts drop the fraction instead of rounding: a side of 101 at zoom 0.5 gives 50.
ViewPoint ViewGeometry::ScaledSize(int imageWidth, int imageHeight, double zoom) {
    return ViewPoint{static_cast<int>(imageWidth * zoom), static_cast<int>(imageHeight * zoom)};
}

ViewPoint ViewGeometry::Origin(ViewPoint scaled, ViewPoint client) {
    auto axis = [](int scaledLength, int clientLength) {
        // Centring needs more than kMargin free on both sides, so the offset never falls below
        // kMargin.
        return clientLength > scaledLength + 2 * kMargin ? (clientLength - scaledLength) / 2 : kMargin;
    };
    return ViewPoint{axis(scaled.x, client.x), axis(scaled.y, client.y)};
}

double ViewGeometry::ClampZoom(double zoom) {
    if (zoom < kMinZoom) return kMinZoom;
    if (zoom > kMaxZoom) return kMaxZoom;
    return zoom;
}

double ViewGeometry::FitZoom(int imageWidth, int imageHeight, ViewPoint client) {
    // A zero client side would otherwise give zoom 0, by which PicturePixel and WindowToPicture
    // could not divide.
    if (imageWidth == 0 || client.x == 0 || imageHeight == 0 || client.y == 0) return 1.0;
    double zx = static_cast<double>(client.x) / static_cast<double>(imageWidth + 2 * kMargin);
    double zy = static_cast<double>(client.y) / static_cast<double>(imageHeight + 2 * kMargin);
    // The tighter axis decides: ratios 0.8 and 0.5 give 0.5. The result is not limited here;
    // ApplyZoom does that.
    return zx < zy ? zx : zy;
}

double ViewGeometry::ZoomForMenuId(int id, double fitZoom) {
    switch (id) {
        case ID_ZOOM_50: return 0.5;
        case ID_ZOOM_200: return 2.0;
        case ID_ZOOM_FIT: return fitZoom;
        default: return 1.0;
    }
}

bool ViewGeometry::WheelZoom(double zoom, int rotation, int delta, double *pZoom) {
    // Expects a positive delta. With delta 120, a rotation of 240 is still one step, and 60
    // returns false with *pZoom untouched.
    if (rotation <= -delta) {
        *pZoom = zoom * kWheelOut;
        return true;
    }
    if (rotation >= delta) {
        *pZoom = zoom * kWheelIn;
        return true;
    }
    return false;
}

ViewGeometry::ZoomChange ViewGeometry::ApplyZoom(double zoom, int imageWidth, int imageHeight, ViewPoint client) {
    ZoomChange change;
    // Clamped first, so that the scroll start and virtual size match the zoom handed back.
    change.zoom = ClampZoom(zoom);
    ViewPoint scaled = ScaledSize(imageWidth, imageHeight, change.zoom);
    auto start = [](int scaledLength, int clientLength) {
        return scaledLength + 2 * kMargin > clientLength ? (scaledLength - clientLength) / 2 : 0;
    };
    change.viewStart = ViewPoint{start(scaled.x, client.x), start(scaled.y, client.y)};
    change.virtualSize = ViewPoint{scaled.x + 2 * kMargin, scaled.y + 2 * kMargin};
    return change;
}

ViewPoint ViewGeometry::DragViewStart(ViewPoint dragViewStart, ViewPoint dragMouse, ViewPoint mouse) {
    // Both bases stay those of the drag's beginning: start 50, mouse from 100 to 130, gives 20.
    // The result can be negative.
    return ViewPoint{dragViewStart.x + dragMouse.x - mouse.x, dragViewStart.y + dragMouse.y - mouse.y};
}

ViewRect ViewGeometry::ShownPart(ViewPoint corner, ViewPoint scaled, ViewPoint client) {
    // Along one axis: from the first scaled pixel at or right of the window's
    // edge to the last one left of its other edge.
    auto axis = [](int cornerAt, int scaledLength, int clientLength, int *pStart, int *pLength) {
        // Widened so that negating or subtracting a far-off corner cannot overflow int. Corner
        // -30, scaled 500, client 200 gives first 30, end 230, length 200.
        const long long first = std::max<long long>(0, -static_cast<long long>(cornerAt));
        const long long end = std::min<long long>(scaledLength, static_cast<long long>(clientLength) - cornerAt);
        *pStart = static_cast<int>(first);
        *pLength = end > first ? static_cast<int>(end - first) : 0;
    };
    ViewRect part;
    axis(corner.x, scaled.x, client.x, &part.x, &part.width);
    axis(corner.y, scaled.y, client.y, &part.y, &part.height);
    // One axis can miss the window while the other still has a length; callers then get a default
    // rectangle, not a half-filled one.
    if (part.IsEmpty()) return ViewRect{};
    return part;
}

int ViewGeometry::PicturePixel(int scaledIndex, double zoom, int length) {
    // The half samples the scaled pixel's centre: index 3 at zoom 2 gives 1.75, so pixel 1.
    const double at = std::floor((scaledIndex + 0.5) / zoom);
    if (at < 0) return 0;
    // Needs length of at least 1, since 0 would yield -1.
    if (at >= length) return length - 1;
    return static_cast<int>(at);
}

// Origin minus view start is the image corner in the window: 10 - 50 = -40, so window x 20 at zoom
// 2 gives 30. Results keep their fraction and may lie outside the picture.
void ViewGeometry::WindowToPicture(ViewPoint window, ViewPoint origin, ViewPoint viewStart, double zoom, double *pX,
                                   double *pY) {
    *pX = (window.x - (origin.x - viewStart.x)) / zoom;
    *pY = (window.y - (origin.y - viewStart.y)) / zoom;
}

}  // namespace Vantor::Gui
