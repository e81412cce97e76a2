// The zoomable image view and the iris view in a real window: zoom menu and
// Ctrl + wheel, dragging, the virtual size, and painting an image with its
// boundary at several zooms (read back from the screen), and a large picture
// drawn right from a bitmap no larger than the window.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <cmath>
#include <functional>

#include "coordinate_picture.hpp"
#include "gui_test.hpp"
#include "wxKEView.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using Vantor::Biometrics::Gui::wxKEView;

namespace {

class ImageView : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "view test", wxPoint(0, 0), wxSize(400, 300));
        m_view = new wxKEView(m_frame, wxID_ANY);
        m_frame->Show();
        ktest::PumpEventsFor(50);
    }
    void TearDown() override {
        m_frame->Destroy();
        ktest::PumpEvents();
    }

    void Zoom(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_view);
        m_view->HandleWindowEvent(event);
    }

    void Wheel(int rotation, bool control) {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.SetEventObject(m_view);
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        event.m_linesPerAction = 3;
        event.SetControlDown(control);
        m_view->HandleWindowEvent(event);
    }

    void Mouse(wxEventType type, int x, int y, bool leftDown) {
        wxMouseEvent event(type);
        event.SetEventObject(m_view);
        event.SetPosition(wxPoint(x, y));
        event.SetLeftDown(leftDown);
        m_view->HandleWindowEvent(event);
    }

    // A grey picture with a white square in its top-left quarter.
    static wxImage Picture(int width, int height) {
        wxImage image(width, height);
        image.SetRGB(wxRect(0, 0, width, height), 90, 90, 90);
        image.SetRGB(wxRect(0, 0, width / 4, height / 4), 255, 255, 255);
        return image;
    }

    // The view's client area as its paint handler draws it.
    wxImage Screen() {
        const wxSize client = m_view->GetClientSize();
        wxBitmap bitmap(client.x, client.y, 24);
        wxMemoryDC memory(bitmap);
        m_view->PaintTo(memory);
        memory.SelectObject(wxNullBitmap);
        return bitmap.ConvertToImage();
    }

    // The view's client area as it is on the (virtual) screen, after the
    // toolkit has painted it.
    wxImage ScreenShot() {
        m_view->Refresh(false);
        m_view->Update();
        ktest::PumpEventsFor(400);
        const wxSize client = m_view->GetClientSize();
        const wxPoint at = m_view->ClientToScreen(wxPoint(0, 0));
        // Read from the X server's own picture of the screen, through a
        // connection of its own.
        wxImage shot(client.x, client.y);
        Display *display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            ADD_FAILURE() << "no display";
            return shot;
        }
        XImage *image = XGetImage(display, DefaultRootWindow(display), at.x, at.y, client.x, client.y, AllPlanes,
                                  ZPixmap);
        if (image != nullptr) {
            for (int y = 0; y < client.y; ++y) {
                for (int x = 0; x < client.x; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    shot.SetRGB(x, y, (pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255);
                }
            }
            XDestroyImage(image);
        } else {
            ADD_FAILURE() << "the screen could not be read";
        }
        XCloseDisplay(display);
        return shot;
    }

    // The screen pixels inside the picture that do not show the picture
    // pixel under them (within one pixel either way, whatever the sampling),
    // and those outside it that are not the background; the bands along the
    // right and bottom edges, where the toolkit may draw its scroll bars over
    // the view, are left out.
    int WrongPixels(const wxImage &shot) {
        constexpr int kScrollBars = 12;
        const wxRect picture = m_view->PictureRect();
        const double zoom = m_view->GetZoom();
        const wxColour background = m_view->GetBackgroundColour();
        int wrong = 0;
        for (int y = 0; y < shot.GetHeight() - kScrollBars; ++y) {
            for (int x = 0; x < shot.GetWidth() - kScrollBars; ++x) {
                const int r = shot.GetRed(x, y), g = shot.GetGreen(x, y), b = shot.GetBlue(x, y);
                if (!picture.Contains(x, y)) {
                    wrong += r != background.Red() || g != background.Green() || b != background.Blue();
                    continue;
                }
                int px = 0, py = 0;
                ktest::CoordinateOf(r, g, b, &px, &py);
                const double ex = (x - picture.x + 0.5) / zoom, ey = (y - picture.y + 0.5) / zoom;
                wrong += std::fabs(px - ex) > 1.0 + 0.5 / zoom || std::fabs(py - ey) > 1.0 + 0.5 / zoom;
            }
        }
        return wrong;
    }

    static bool IsGreen(const wxImage &image, int x, int y) {
        return image.GetRed(x, y) < 80 && image.GetGreen(x, y) > 180 && image.GetBlue(x, y) < 80;
    }

    // A circle of 32 points about (cx, cy).
    static KEExtractionDetails Circle(int cx, int cy, int r) {
        KEExtractionDetails details = {};
        details.Found = 1;
        for (int k = 0; k < KE_BOUNDARY_POINT_COUNT; ++k) {
            const double angle = 2 * M_PI * k / KE_BOUNDARY_POINT_COUNT;
            details.Points[k].X = static_cast<KInt32>(std::lround(cx + r * std::cos(angle)));
            details.Points[k].Y = static_cast<KInt32>(std::lround(cy - r * std::sin(angle)));
        }
        return details;
    }

    wxFrame *m_frame = nullptr;
    wxKEView *m_view = nullptr;
};

}  // namespace

TEST_F(ImageView, StartsEmptyAtZoomOneWithTheZoomMenuAndTheGreenPen) {
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 1.0);
    EXPECT_EQ(m_view->GetImageWidth(), 0);
    EXPECT_EQ(m_view->GetImageHeight(), 0);
    EXPECT_FALSE(m_view->IsDragging());
    EXPECT_EQ(m_view->m_details.Found, 0);
    EXPECT_EQ(m_view->GetPenColour(), wxColour(0, 255, 0, 255));
    EXPECT_EQ(m_view->GetPenWidth(), 2);
    EXPECT_EQ(m_view->GetName(), "panel");
    EXPECT_EQ(m_view->GetBackgroundStyle(), wxBG_STYLE_PAINT);
    EXPECT_TRUE(m_view->HasFlag(wxBORDER_SIMPLE));
    EXPECT_TRUE(m_view->GetCursor().IsOk());
    wxMenu *menu = m_view->GetZoomMenu();
    ASSERT_EQ(menu->GetMenuItemCount(), 4u);
    const char *labels[] = {"Zoom to fit", "Zoom 50%", "Zoom 100%", "Zoom 200%"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(menu->FindItemByPosition(i)->GetId(), 6000 + i);
        EXPECT_EQ(menu->FindItemByPosition(i)->GetItemLabelText(), labels[i]);
        EXPECT_EQ(menu->FindItemByPosition(i)->GetHelp(), "");
    }
}

TEST_F(ImageView, ZoomMenuSetsFixedZoomsAndFitsThePicture) {
    Zoom(6000);  // fit with no picture
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 1.0);
    m_view->SetImage(Picture(200, 100));
    Zoom(6001);
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 0.5);
    Zoom(6003);
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 2.0);
    wxSize expected(410, 210);
    expected.IncTo(m_view->GetClientSize());
    EXPECT_EQ(m_view->GetVirtualSize(), expected);
    Zoom(6002);
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 1.0);
    Zoom(6000);
    const wxSize client = m_view->GetClientSize();
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), std::min(client.x / 210.0, client.y / 110.0));
}

TEST_F(ImageView, CtrlWheelStepsTheZoomWithinItsLimitsAndThePlainWheelDoesNot) {
    m_view->SetImage(Picture(200, 100));
    Wheel(120, true);
    EXPECT_NEAR(m_view->GetZoom(), 1.1, 1e-12);
    Wheel(-120, true);
    EXPECT_NEAR(m_view->GetZoom(), 0.99, 1e-12);
    Wheel(60, true);  // a partial step does nothing
    EXPECT_NEAR(m_view->GetZoom(), 0.99, 1e-12);
    Wheel(120, false);
    EXPECT_NEAR(m_view->GetZoom(), 0.99, 1e-12);
    for (int i = 0; i < 40; ++i) {
        Wheel(120, true);
    }
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 5.0);
    for (int i = 0; i < 80; ++i) {
        Wheel(-120, true);
    }
    EXPECT_DOUBLE_EQ(m_view->GetZoom(), 0.05);
}

TEST_F(ImageView, DraggingPansAPictureLargerThanTheWindow) {
    m_view->SetImage(Picture(1000, 800));
    Zoom(6002);  // 100 %: scrolled to the middle
    const wxPoint middle = m_view->GetViewStart();
    EXPECT_GT(middle.x, 0);
    EXPECT_GT(middle.y, 0);
    Mouse(wxEVT_LEFT_DOWN, 100, 100, true);
    EXPECT_TRUE(m_view->IsDragging());
    Mouse(wxEVT_MOTION, 80, 70, true);
    EXPECT_EQ(m_view->GetViewStart(), middle + wxPoint(20, 30));
    Mouse(wxEVT_LEFT_UP, 80, 70, false);
    EXPECT_FALSE(m_view->IsDragging());
    // A move without a button down does not scroll.
    Mouse(wxEVT_MOTION, 10, 10, false);
    EXPECT_EQ(m_view->GetViewStart(), middle + wxPoint(20, 30));
}

TEST_F(ImageView, SettingAnImageOfTheSameSizeKeepsTheVirtualSizeAndTheBoundary) {
    m_view->SetImage(Picture(600, 500));
    const wxSize virtualSize = m_view->GetVirtualSize();
    EXPECT_EQ(virtualSize, wxSize(610, 510));
    m_view->m_details = Circle(300, 250, 100);
    m_view->SetImage(Picture(600, 500));
    EXPECT_EQ(m_view->GetVirtualSize(), virtualSize);
    EXPECT_EQ(m_view->m_details.Found, 1);
    EXPECT_EQ(m_view->GetImageWidth(), 600);
}

TEST_F(ImageView, PaintsTheCentredImageAndTheBoundaryThatFollowsTheZoom) {
    const wxSize client = m_view->GetClientSize();
    m_view->SetImage(Picture(160, 120));
    m_view->m_details = Circle(80, 60, 40);
    m_view->Refresh(false);
    const int x0 = (client.x - 160) / 2, y0 = (client.y - 120) / 2;

    wxImage shot = Screen();
    // Centred: the white quarter starts at the origin, grey beyond it.
    EXPECT_EQ(shot.GetRed(x0 + 5, y0 + 5), 255);
    EXPECT_EQ(shot.GetRed(x0 + 100, y0 + 100), 90);
    EXPECT_NE(shot.GetRed(x0 - 3, y0 + 50), 90);
    // The boundary's rightmost point lies 120 pixels right of the origin.
    EXPECT_TRUE(IsGreen(shot, x0 + 120, y0 + 60));
    EXPECT_FALSE(IsGreen(shot, x0 + 80, y0 + 60));

    Zoom(6003);  // 2.0: twice as far apart and four screen pixels wide
    const wxRect picture = m_view->PictureRect();
    shot = Screen();
    EXPECT_TRUE(IsGreen(shot, picture.x + 240 - 1, picture.y + 120));
    EXPECT_TRUE(IsGreen(shot, picture.x + 240 + 1, picture.y + 120));
    EXPECT_FALSE(IsGreen(shot, picture.x + 240 + 4, picture.y + 120));
    EXPECT_FALSE(IsGreen(shot, picture.x + 240 - 4, picture.y + 120));
}

TEST_F(ImageView, PaintsABoundaryWithoutAnImageAndAnImageWithoutABoundary) {
    m_view->m_details = Circle(50, 50, 30);
    wxImage shot = Screen();  // the polygon on the cleared background
    const wxRect picture = m_view->PictureRect();
    EXPECT_TRUE(IsGreen(shot, picture.x + 80, picture.y + 50));

    m_view->m_details.Found = 0;
    m_view->SetImage(Picture(120, 100));
    shot = Screen();
    const wxRect withImage = m_view->PictureRect();
    EXPECT_FALSE(IsGreen(shot, withImage.x + 80, withImage.y + 50));
    EXPECT_EQ(shot.GetRed(withImage.x + 80, withImage.y + 50), 90);
}

TEST_F(ImageView, ALargePictureIsDrawnRightFromABitmapNoLargerThanTheWindow) {
    wxImage large = ktest::CoordinatePicture(4000, 3000);
    m_view->TakeImage(large);  // no copy: the view has the pixels now
    EXPECT_FALSE(large.IsOk());
    EXPECT_EQ(m_view->GetImageWidth(), 4000);
    EXPECT_FALSE(m_view->GetShownBitmap().IsOk());  // nothing is made before it is shown
    struct Step {
        const char *what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"fit", [&] { Zoom(6000); }},
        {"50 %", [&] { Zoom(6001); }},
        {"100 %, the middle", [&] { Zoom(6002); }},
        {"dragged", [&] {
             Mouse(wxEVT_LEFT_DOWN, 100, 100, true);
             Mouse(wxEVT_MOTION, 160, 130, true);
             Mouse(wxEVT_LEFT_UP, 160, 130, false);
         }},
        {"200 %", [&] { Zoom(6003); }},
        {"0.05", [&] {
             for (int i = 0; i < 40; ++i) Wheel(-120, true);
         }},
    };
    for (const Step &step : steps) {
        step.act();
        const wxImage shot = ScreenShot();
        EXPECT_EQ(WrongPixels(shot), 0) << step.what;
        const wxSize client = m_view->GetClientSize();
        const wxBitmap &bitmap = m_view->GetShownBitmap();
        ASSERT_TRUE(bitmap.IsOk()) << step.what;
        EXPECT_LE(bitmap.GetWidth(), client.x) << step.what;
        EXPECT_LE(bitmap.GetHeight(), client.y) << step.what;
        const Vantor::Gui::ViewRect part = m_view->GetShownPart();
        EXPECT_EQ(bitmap.GetWidth(), part.width) << step.what;
        EXPECT_EQ(bitmap.GetHeight(), part.height) << step.what;
    }

    // A paint with nothing changed draws the bitmap it has; a new image
    // makes a new one at the next paint.
    const wxObjectRefData *kept = m_view->GetShownBitmap().GetRefData();
    Screen();
    EXPECT_EQ(m_view->GetShownBitmap().GetRefData(), kept);
    m_view->SetImage(Picture(200, 100));
    EXPECT_FALSE(m_view->GetShownBitmap().IsOk());
    Screen();
    EXPECT_TRUE(m_view->GetShownBitmap().IsOk());
    EXPECT_EQ(m_view->GetShownBitmap().GetWidth(), m_view->PictureRect().width);
}
