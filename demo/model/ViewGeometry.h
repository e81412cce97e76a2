// The arithmetic of the zoomable image view (wxKView and the iris view on
// top of it), without a window, so that it is tested headless.
//
// The view shows a picture of imageWidth x imageHeight pixels at a zoom
// factor. Every length below is in window pixels unless it says "picture".
//
// How a window class uses it:
//   - OnPaint: ScaledSize, then Origin with the client size; translate the
//     graphics context by (origin.x - viewStart.x, origin.y - viewStart.y),
//     then scale it by zoom, and draw in picture pixels.
//   - OnZoom (menu ids 6000..6003): ZoomForMenuId (FitZoom for 6000), then
//     ApplyZoom.
//   - OnMouseWheel with Ctrl: WheelZoom; when it gives a value, ApplyZoom;
//     without Ctrl skip the event.
//   - ApplyZoom: store the returned zoom, SetVirtualSize(virtualSize), then
//     Scroll(viewStart), then Refresh().
//   - Dragging: DragViewStart with the view start and mouse position kept at
//     the left-button press.
//   - Drawing the picture itself: ShownPart of the picture's rectangle, each
//     of its pixels sampled from the picture with PicturePixel, drawn
//     unscaled in window pixels.
#ifndef DEMO_VIEW_GEOMETRY_H
#define DEMO_VIEW_GEOMETRY_H

namespace Vantor::Gui {

struct ViewPoint {
    int x = 0;
    int y = 0;
};

inline bool operator==(const ViewPoint &a, const ViewPoint &b) { return a.x == b.x && a.y == b.y; }

// A rectangle of pixels: its top-left corner and its size.
struct ViewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool IsEmpty() const { return width <= 0 || height <= 0; }
};

inline bool operator==(const ViewRect &a, const ViewRect &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Menu ids of the view's zoom menu.
enum ViewZoomMenuId { ID_ZOOM_FIT = 6000, ID_ZOOM_50 = 6001, ID_ZOOM_100 = 6002, ID_ZOOM_200 = 6003 };

class ViewGeometry {
public:
    // Zoom limits, the margin kept around the picture, and the wheel factors.
    static constexpr double kMinZoom = 0.05;
    static constexpr double kMaxZoom = 5.0;
    static constexpr int kMargin = 5;
    static constexpr double kWheelIn = 1.1;
    static constexpr double kWheelOut = 0.9;

    // The picture's size at the zoom: the integer parts of width x zoom and
    // height x zoom.
    static ViewPoint ScaledSize(int imageWidth, int imageHeight, double zoom);
    // Where the picture's top-left corner lies in the virtual area: 5 on an
    // axis, or the centring offset (client - scaled) / 2 when the client
    // size exceeds the scaled size plus 10.
    static ViewPoint Origin(ViewPoint scaled, ViewPoint client);
    // The zoom clamped to 0.05 .. 5.0.
    static double ClampZoom(double zoom);
    // The zoom that fits the picture plus a margin of 10 into the client
    // area: min(cw / (w + 10), ch / (h + 10)); 1.0 when any of the four sizes
    // is 0.
    static double FitZoom(int imageWidth, int imageHeight, ViewPoint client);
    // The zoom a menu id asks for: 6001 0.5, 6003 2.0, 6000 the given fit
    // zoom, any other id 1.0.
    static double ZoomForMenuId(int id, double fitZoom);
    // Ctrl + wheel: rotation <= -delta zooms out (x 0.9), rotation >= delta
    // zooms in (x 1.1); a partial step gives false and leaves *pZoom alone.
    static bool WheelZoom(double zoom, int rotation, int delta, double *pZoom);

    // What applying a zoom changes.
    struct ZoomChange {
        double zoom = 1.0;      // the clamped zoom to store
        ViewPoint virtualSize;  // (sw + 10) x (sh + 10)
        ViewPoint viewStart;    // the middle of a picture larger than the window, else 0
    };
    static ZoomChange ApplyZoom(double zoom, int imageWidth, int imageHeight, ViewPoint client);

    // The view start while dragging: the start kept at the press plus the
    // mouse's movement since then, reversed, so that the picture follows the
    // mouse.
    static ViewPoint DragViewStart(ViewPoint dragViewStart, ViewPoint dragMouse, ViewPoint mouse);

    // The part of the scaled picture that the client area shows, in scaled
    // picture pixels (0 .. scaled.x, 0 .. scaled.y): the picture's corner
    // lies at `corner` in the window. Empty when none of it shows. The view
    // draws only this part, so what it draws is bounded by the client size
    // whatever the picture's size and zoom.
    static ViewRect ShownPart(ViewPoint corner, ViewPoint scaled, ViewPoint client);
    // The picture pixel that a scaled pixel shows along one axis of `length`
    // picture pixels: the one under the scaled pixel's centre, within
    // 0 .. length - 1 (zoom > 0, length > 0).
    static int PicturePixel(int scaledIndex, double zoom, int length);

    // A window point (client coordinates) in picture pixels, for the given
    // origin, view start and zoom (zoom > 0).
    static void WindowToPicture(ViewPoint window, ViewPoint origin, ViewPoint viewStart, double zoom, double *pX,
                                double *pY);
};

}  // namespace Vantor::Gui

#endif
