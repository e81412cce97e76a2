// The main window with an eye image and its boundary, as the user sees it:
// a synthetic eye goes through the real extraction step and the iris view,
// the window is painted on the (virtual) screen, and the picture is saved
// as demo_ui/main_window.png in the build folder. The committed reference
// picture (tests/demo/ui/reference/main_window.png) was made this way and
// checked by eye; it is not compared pixel by pixel.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include <memory>

#include "CorvaneFrm.h"
#include "DataDirectory.h"
#include "KEExtractor.h"
#include "SampleOptions.h"
#include "gui_test.hpp"
#include "synthetic_eye.hpp"

using Vantor::Samples::CorvaneFrm;

TEST(MainWindowPicture, ShowsAnEyeWithItsBoundaryOverTheLog) {
    const std::string home = ktest::MakeTempFolder("picture_");
    ASSERT_FALSE(home.empty());
    Vantor::Samples::InitDataDirectoryAndConfig(wxString(home) + "/.DemoWX", "DemoWX");
    Vantor::Samples::ReadDefaultOptions();
    Vantor::Samples::LoadOptions(Vantor::Samples::CurrentOptions);

    // A synthetic eye saved as BMP, a format the libraries read.
    const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(7, 0, ktest::EyeFrame::Large);
    wxImage picture(eye.width, eye.height);
    for (std::uint32_t y = 0; y < eye.height; ++y) {
        for (std::uint32_t x = 0; x < eye.width; ++x) {
            const unsigned char grey = eye.At(x, y);
            picture.SetRGB(x, y, grey, grey, grey);
        }
    }
    const wxString file = wxString(home) + "/eye.bmp";
    ASSERT_TRUE(picture.SaveFile(file, wxBITMAP_TYPE_BMP));

    auto *frame = new CorvaneFrm(nullptr, 1, wxEmptyString, wxPoint(0, 0), wxDefaultSize,
                                 wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                                     wxCLOSE_BOX);
    frame->Show();
    frame->Move(0, 0);

    HKObject handle = nullptr;
    ASSERT_EQ(KEExtractorCreate(&handle), 0);
    Vantor::Biometrics::wxKEExtractor extractor(handle, true);
    Vantor::Images::wxKImage *image = nullptr;
    Vantor::Biometrics::wxKERecord *record = nullptr;
    KEExtractionDetails details = {};
    KExtractionStatus status = kesSucceeded;
    wxString message;
    frame->WriteLog(wxString::Format("[%lu/%lu] %s\n", 1ul, 1ul, file), CorvaneFrm::LogBlue());
    ASSERT_TRUE(CorvaneFrm::ExtractFromFile(extractor, file, image, status, record, details, message)) << message;
    std::unique_ptr<Vantor::Images::wxKImage> imageOwner(image);
    std::unique_ptr<Vantor::Biometrics::wxKERecord> recordOwner(record);
    ASSERT_EQ(status, kesSucceeded) << message;
    ASSERT_NE(details.Found, 0);
    frame->WriteLog(message, CorvaneFrm::LogBlack());
    frame->ShowImage(image);
    frame->GetIrisView()->m_details = details;
    frame->GetIrisView()->Refresh(false);
    EXPECT_EQ(frame->GetIrisView()->GetImageWidth(), static_cast<int>(eye.width));
    frame->GetResultList()->InsertItem(0, "255");
    frame->GetResultList()->SetItem(0, 1, file);

    ktest::PumpEventsFor(600);
    const wxRect area(frame->GetScreenPosition(), frame->GetSize());
    wxBitmap shot(area.width, area.height, 24);
    {
        wxMemoryDC memory(shot);
        wxScreenDC screen;
        memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
    }
    const wxString saved = wxString(ktest::GuiOutputDir()) + "/main_window.png";
    EXPECT_TRUE(shot.SaveFile(saved, wxBITMAP_TYPE_PNG));

    // The view as its paint handler draws it holds the green boundary.
    const wxSize client = frame->GetIrisView()->GetClientSize();
    wxBitmap view(client.x, client.y, 24);
    {
        wxMemoryDC memory(view);
        frame->GetIrisView()->PaintTo(memory);
    }
    const wxImage drawn = view.ConvertToImage();
    const wxRect rect = frame->GetIrisView()->PictureRect();
    int green = 0;
    for (int k = 0; k < KE_BOUNDARY_POINT_COUNT; ++k) {
        const int x = rect.x + details.Points[k].X, y = rect.y + details.Points[k].Y;
        if (x >= 0 && y >= 0 && x < client.x && y < client.y && drawn.GetGreen(x, y) > 180 && drawn.GetRed(x, y) < 80) {
            ++green;
        }
    }
    EXPECT_GE(green, 28);

    frame->Destroy();
    ktest::PumpEvents();
    Vantor::Samples::ReleaseConfig();
    ktest::RemoveFolder(home);
}
