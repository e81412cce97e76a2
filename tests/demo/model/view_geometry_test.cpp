// The zoomable view's arithmetic: scaled size, centring, fit, wheel steps,
// clamping, the view start after a zoom, and dragging.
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
