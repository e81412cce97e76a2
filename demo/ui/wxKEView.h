// The zoomable image view specialised for iris images: one image and, when
// an extraction found the iris, the outer iris boundary over it as a closed
// green polygon of 32 points, 2 picture pixels wide (so it follows the zoom).
//
// The caller sets the boundary by copying a whole KEExtractionDetails into
// m_details and then calling Refresh(false); the view never changes
// m_details itself, and a new image keeps the boundary last set.
//
// The view keeps the image and one bitmap: the part of the image that the
// window shows, already scaled to the zoom. A paint draws that bitmap
// unscaled and remakes it only when the zoom, the shown part or the image
// changed, so painting costs what the window's size costs, whatever the
// image's size, and so does the bitmap's memory.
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
    // The same without a copy: the view takes the image's pixels over and
    // leaves image empty.
    void TakeImage(wxImage &image);
    const wxImage &GetImage() const { return m_image; }

    const wxColour &GetPenColour() const { return m_penColour; }
    int GetPenWidth() const { return m_penWidth; }

    void OnDraw(wxGraphicsContext *gc) override;
    void OnDrawScaled(wxGraphicsContext *gc, const wxRect &picture) override;

    // The bitmap of the shown part, and that part in scaled picture pixels
    // (empty before the first paint and after a new image).
    const wxBitmap &GetShownBitmap() const { return m_bitmap; }
    Vantor::Gui::ViewRect GetShownPart() const { return m_bitmapPart; }

    // The boundary drawn over the image; written directly by the main window.
    KEExtractionDetails m_details;

private:
    // What a new image changes, once m_image holds it.
    void ImageChanged();
    // Makes m_bitmap: the shown part of the image scaled to the zoom.
    void RenderShownPart(const Vantor::Gui::ViewRect &part);

    wxImage m_image;
    wxBitmap m_bitmap;
    Vantor::Gui::ViewRect m_bitmapPart;
    double m_bitmapZoom = 0.0;
    wxColour m_penColour;
    int m_penWidth;
};

}  // namespace Vantor::Biometrics::Gui

#endif
