// The zoomable view's arithmetic: scaled size, centring, fit, wheel steps,
// clamping, the view start after a zoom, dragging, and the part of a picture
// that the window shows.
#include <gtest/gtest.h>

#include "ViewGeometry.h"

using Vantor::Gui::ViewGeometry;
using Vantor::Gui::ViewPoint;

TEST(ViewGeometry, SmallPictureIsCentredAndLargeOneKeepsAFivePixelMargin) {
    // 640 x 480 at 0.5 in a 400 x 300 window: 320 x 240, centred.
    ViewPoint scaled = ViewGeometry::ScaledSize(640, 480, 0.5);
    EXPECT_EQ(scaled, (ViewPoint{320, 240}));
    EXPECT_EQ(ViewGeometry::Origin(scaled, ViewPoint{400, 300}), (ViewPoint{40, 30}));
    // Exactly scaled + 10 is not greater: the margin of 5.
    EXPECT_EQ(ViewGeometry::Origin(scaled, ViewPoint{330, 250}), (ViewPoint{5, 5}));
    EXPECT_EQ(ViewGeometry::Origin(scaled, ViewPoint{331, 251}), (ViewPoint{5, 5}));  // (331-320)/2 = 5
    EXPECT_EQ(ViewGeometry::Origin(scaled, ViewPoint{333, 100}), (ViewPoint{6, 5}));
    // Truncation of the scaled size.
    EXPECT_EQ(ViewGeometry::ScaledSize(101, 33, 1.1), (ViewPoint{111, 36}));
}

TEST(ViewGeometry, FitZoomAndMenuZooms) {
    EXPECT_DOUBLE_EQ(ViewGeometry::FitZoom(640, 480, ViewPoint{325, 490}), 325.0 / 650.0);
    EXPECT_DOUBLE_EQ(ViewGeometry::FitZoom(640, 480, ViewPoint{1300, 245}), 245.0 / 490.0);
    // No picture or no client area: 1.0.
    EXPECT_EQ(ViewGeometry::FitZoom(0, 480, ViewPoint{300, 300}), 1.0);
    EXPECT_EQ(ViewGeometry::FitZoom(640, 0, ViewPoint{300, 300}), 1.0);
    EXPECT_EQ(ViewGeometry::FitZoom(640, 480, ViewPoint{0, 300}), 1.0);
    EXPECT_EQ(ViewGeometry::FitZoom(640, 480, ViewPoint{300, 0}), 1.0);

    EXPECT_EQ(ViewGeometry::ZoomForMenuId(6000, 0.37), 0.37);
    EXPECT_EQ(ViewGeometry::ZoomForMenuId(6001, 0.37), 0.5);
    EXPECT_EQ(ViewGeometry::ZoomForMenuId(6002, 0.37), 1.0);
    EXPECT_EQ(ViewGeometry::ZoomForMenuId(6003, 0.37), 2.0);
    EXPECT_EQ(ViewGeometry::ZoomForMenuId(1234, 0.37), 1.0);
}

TEST(ViewGeometry, WheelStepsMultiplyAndStopAtTheLimits) {
    double zoom = 1.0;
    double next = 0;
    EXPECT_FALSE(ViewGeometry::WheelZoom(zoom, 60, 120, &next));  // a partial step does nothing
    EXPECT_FALSE(ViewGeometry::WheelZoom(zoom, -119, 120, &next));
    ASSERT_TRUE(ViewGeometry::WheelZoom(zoom, 120, 120, &next));
    EXPECT_DOUBLE_EQ(next, 1.1);
    ASSERT_TRUE(ViewGeometry::WheelZoom(zoom, -240, 120, &next));
    EXPECT_DOUBLE_EQ(next, 0.9);

    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(ViewGeometry::WheelZoom(zoom, 120, 120, &next));
        zoom = ViewGeometry::ApplyZoom(next, 640, 480, ViewPoint{400, 300}).zoom;
    }
    EXPECT_EQ(zoom, 5.0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(ViewGeometry::WheelZoom(zoom, -120, 120, &next));
        zoom = ViewGeometry::ApplyZoom(next, 640, 480, ViewPoint{400, 300}).zoom;
    }
    EXPECT_EQ(zoom, 0.05);
}

TEST(ViewGeometry, ApplyZoomScrollsALargePictureToItsMiddle) {
    // 640 x 480 at 2.0 in 400 x 300: virtual 1290 x 970, start at the middle.
    ViewGeometry::ZoomChange change = ViewGeometry::ApplyZoom(2.0, 640, 480, ViewPoint{400, 300});
    EXPECT_EQ(change.zoom, 2.0);
    EXPECT_EQ(change.virtualSize, (ViewPoint{1290, 970}));
    EXPECT_EQ(change.viewStart, (ViewPoint{(1280 - 400) / 2, (960 - 300) / 2}));
    // Smaller than the window: start 0.
    change = ViewGeometry::ApplyZoom(0.25, 640, 480, ViewPoint{400, 300});
    EXPECT_EQ(change.viewStart, (ViewPoint{0, 0}));
    EXPECT_EQ(change.virtualSize, (ViewPoint{170, 130}));
    // Clamped on the way in.
    EXPECT_EQ(ViewGeometry::ApplyZoom(9.0, 10, 10, ViewPoint{1, 1}).zoom, 5.0);
    EXPECT_EQ(ViewGeometry::ApplyZoom(0.0, 10, 10, ViewPoint{1, 1}).zoom, 0.05);
}

TEST(ViewGeometry, DragFollowsTheMouseAndWindowPointsMapToPicturePixels) {
    // Press at (100, 80) with the view at (30, 40); the mouse moves to (90, 100).
    EXPECT_EQ(ViewGeometry::DragViewStart(ViewPoint{30, 40}, ViewPoint{100, 80}, ViewPoint{90, 100}),
              (ViewPoint{40, 20}));
    double x = 0, y = 0;
    // Origin 5, view start (40, 20), zoom 2: window (45, 25) is picture (40, 20).
    ViewGeometry::WindowToPicture(ViewPoint{45, 25}, ViewPoint{5, 5}, ViewPoint{40, 20}, 2.0, &x, &y);
    EXPECT_DOUBLE_EQ(x, 40.0);
    EXPECT_DOUBLE_EQ(y, 20.0);
}

TEST(ViewGeometry, TheShownPartIsWhatTheClientAreaCovers) {
    using Vantor::Gui::ViewRect;
    struct Case {
        ViewPoint corner, scaled, client;
        ViewRect part;
    };
    const Case cases[] = {
        {{40, 30}, {320, 240}, {400, 300}, {0, 0, 320, 240}},            // centred, all of it
        {{5, 5}, {8000, 8000}, {880, 470}, {0, 0, 875, 465}},            // scrolled to the start
        {{-3595, -3770}, {8000, 8000}, {880, 470}, {3595, 3770, 880, 470}},  // the middle
        {{-7500, 5}, {8000, 8000}, {880, 470}, {7500, 0, 500, 465}},     // the right end
        {{900, 5}, {320, 240}, {880, 470}, {}},                          // right of the window
        {{5, -300}, {320, 240}, {880, 470}, {}},                         // above it
        {{5, 5}, {0, 0}, {880, 470}, {}},                                // no picture
        {{5, 5}, {320, 240}, {0, 0}, {}},                                // no client area
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ViewGeometry::ShownPart(c.corner, c.scaled, c.client), c.part)
            << c.corner.x << "," << c.corner.y << " " << c.scaled.x << "x" << c.scaled.y;
    }
}

TEST(ViewGeometry, AScaledPixelShowsThePicturePixelUnderItsCentre) {
    // 1:1, enlarged (each picture pixel twice), reduced (every fourth).
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ViewGeometry::PicturePixel(i, 1.0, 10), i);
    EXPECT_EQ(ViewGeometry::PicturePixel(0, 2.0, 10), 0);
    EXPECT_EQ(ViewGeometry::PicturePixel(1, 2.0, 10), 0);
    EXPECT_EQ(ViewGeometry::PicturePixel(2, 2.0, 10), 1);
    EXPECT_EQ(ViewGeometry::PicturePixel(0, 0.25, 100), 2);
    EXPECT_EQ(ViewGeometry::PicturePixel(1, 0.25, 100), 6);
    // Never past the picture's last pixel, and never before its first.
    EXPECT_EQ(ViewGeometry::PicturePixel(400, 0.25, 100), 99);
    EXPECT_EQ(ViewGeometry::PicturePixel(-5, 1.0, 100), 0);
    // A 8000-pixel axis fitted into 470 pixels: the whole picture is spanned.
    const double zoom = 470.0 / 8010.0;
    const int scaled = static_cast<int>(8000 * zoom);
    EXPECT_LE(ViewGeometry::PicturePixel(0, zoom, 8000), 9);
    EXPECT_GE(ViewGeometry::PicturePixel(scaled - 1, zoom, 8000), 8000 - 1 / zoom - 1);
}
