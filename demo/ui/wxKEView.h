// The zoomable image view specialised for iris images: one image and, when
// an extraction found the iris, the outer iris boundary over it as a closed
// green polygon of 32 points, 2 picture pixels wide (so it follows the zoom).
//
// The caller sets the boundary by copying a whole KEExtractionDetails into
// m_details and then calling Refresh(false); the view never changes
// m_details itself, and a new image keeps the boundary last set.
#ifndef WX_K_E_VIEW_H
#define WX_K_E_VIEW_H

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/image.h>

#include "KEExtractor.h"
#include "wxKView.h"

namespace Vantor::Biometrics::Gui {

class wxKEView : public Vantor::Gui::wxKView {
public:
    wxKEView(wxWindow *parent, wxWindowID id);
    ~wxKEView() override;

    // Shows a copy of image; grows or shrinks the virtual size when the
    // picture's size changes, and repaints the old and the new picture area.
    void SetImage(const wxImage &image);
    const wxImage &GetImage() const { return m_image; }

    const wxColour &GetPenColour() const { return m_penColour; }
    int GetPenWidth() const { return m_penWidth; }

    void OnDraw(wxGraphicsContext *gc) override;

    // The boundary drawn over the image; written directly by the main window.
    KEExtractionDetails m_details;

private:
    wxImage m_image;
    wxBitmap m_bitmap;
    wxColour m_penColour;
    int m_penWidth;
};

}  // namespace Vantor::Biometrics::Gui

#endif
