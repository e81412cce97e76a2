/*
 * Shows an iris image by drawing a ready-scaled bitmap of the visible part, with the boundary
 * stroked over it. SetImage and TakeImage replace m_image and pass through ImageChanged, which
 * drops the bitmap, adjusts the virtual size and asks for a repaint. On a paint the base class
 * calls OnDrawScaled, which remakes the bitmap if it is stale, and then OnDraw, which adds the
 * outline in picture pixels.
 */
#include "wxKEView.h"

#include <wx/pen.h>

#include <vector>

namespace Vantor::Biometrics::Gui {

wxKEView::wxKEView(wxWindow *parent, wxWindowID id)
    : wxKView(parent, id), m_details(), m_penColour(0, 255, 0, 255), m_penWidth(2) {}

wxKEView::~wxKEView() = default;

void wxKEView::SetImage(const wxImage &image) {
    // Given the view's own image (GetImage), clearing m_image first would destroy the source, so
    // only the refresh is done.
    if (&image != &m_image) {
        // The old image goes first, so that two large ones never meet.
        m_image = wxImage();
        m_image = image.Copy();
    }
    ImageChanged();
}

void wxKEView::TakeImage(wxImage &image) {
    if (&image != &m_image) {
        m_image = image;  // shares the pixels, which the caller then lets go
        image = wxImage();
    }
    ImageChanged();
}

void wxKEView::ImageChanged() {
    // The paint compares only part and zoom, so a new image of the same size would still show the
    // old pixels if the bitmap were kept.
    m_bitmap = wxBitmap();
    m_bitmapPart = Vantor::Gui::ViewRect();

    // Must be taken before the size fields change: it is the area the old picture covers.
    const wxRect oldRect = PictureRectFor(m_imageWidth, m_imageHeight);
    m_imageWidth = m_image.IsOk() ? m_image.GetWidth() : 0;
    m_imageHeight = m_image.IsOk() ? m_image.GetHeight() : 0;

    const Vantor::Gui::ViewPoint scaled = Vantor::Gui::ViewGeometry::ScaledSize(m_imageWidth, m_imageHeight, m_zoom);
    const wxSize wanted(scaled.x + 2 * Vantor::Gui::ViewGeometry::kMargin,
                        scaled.y + 2 * Vantor::Gui::ViewGeometry::kMargin);
    const wxSize current = GetVirtualSize();
    if (wanted.x != current.x || wanted.y != current.y) {
        SetVirtualSize(wanted);
    }
    // Computed after SetVirtualSize, which can change the scroll position and client size that
    // PictureRectFor reads.
    const wxRect newRect = PictureRectFor(m_imageWidth, m_imageHeight);
    wxRect area = oldRect;
    area.Union(newRect);
    RefreshRect(area, false);
}

void wxKEView::RenderShownPart(const Vantor::Gui::ViewRect &part) {
    using Vantor::Gui::ViewGeometry;
    const int width = m_image.GetWidth(), height = m_image.GetHeight();
    // The pixels are left uninitialised (false), since the loops below write each one.
    wxImage scaled(part.width, part.height, false);
    const bool alpha = m_image.HasAlpha();
    if (alpha) scaled.SetAlpha();
    // Each shown pixel takes the image pixel under its centre; the columns
    // are worked out once for all rows.
    std::vector<int> columns(static_cast<size_t>(part.width));
    for (int i = 0; i < part.width; ++i) columns[i] = ViewGeometry::PicturePixel(part.x + i, m_zoom, width);
    const unsigned char *source = m_image.GetData();
    const unsigned char *sourceAlpha = alpha ? m_image.GetAlpha() : nullptr;
    unsigned char *out = scaled.GetData();
    unsigned char *outAlpha = alpha ? scaled.GetAlpha() : nullptr;
    for (int j = 0; j < part.height; ++j) {
        // Index of the row's first pixel, widened before multiplying so that large images do not
        // overflow int. With width 640, picture row 10 gives 6400: column 3 has its colour at byte
        // 19209 and its alpha at 6403.
        const size_t row = static_cast<size_t>(ViewGeometry::PicturePixel(part.y + j, m_zoom, height)) * width;
        const unsigned char *in = source + row * 3;
        for (int i = 0; i < part.width; ++i, out += 3) {
            const unsigned char *pixel = in + static_cast<size_t>(columns[i]) * 3;
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
        }
        if (alpha) {
            for (int i = 0; i < part.width; ++i) *outAlpha++ = sourceAlpha[row + columns[i]];
        }
    }
    m_bitmap = wxBitmap();  // the old one goes before the new one is made
    m_bitmap = wxBitmap(scaled);
    m_bitmapPart = part;
    m_bitmapZoom = m_zoom;
}

void wxKEView::OnDrawScaled(wxGraphicsContext *gc, const wxRect &picture) {
    using Vantor::Gui::ViewGeometry;
    if (!m_image.IsOk()) {
        return;
    }
    const Vantor::Gui::ViewRect part =
        ViewGeometry::ShownPart({picture.x, picture.y}, {picture.width, picture.height}, ClientPoint());
    if (part.IsEmpty()) {
        return;
    }
    // The zooms can be compared exactly because m_bitmapZoom is a plain copy of m_zoom.
    if (!m_bitmap.IsOk() || !(part == m_bitmapPart) || m_bitmapZoom != m_zoom) {
        RenderShownPart(part);
    }
    // part counts from the picture's corner, so the two offsets add up: picture.x -300 with part.x
    // 300 draws at window x 0.
    gc->DrawBitmap(m_bitmap, picture.x + part.x, picture.y + part.y, part.width, part.height);
}

void wxKEView::OnDraw(wxGraphicsContext *gc) {
    if (m_details.Found != 0) {
        gc->SetPen(wxPen(m_penColour, m_penWidth, wxPENSTYLE_SOLID));
        wxGraphicsPath path = gc->CreatePath();
        const KEPoint *points = m_details.Points;
        // Starting at the last point makes the loop's first line the closing edge.
        path.MoveToPoint(points[KE_BOUNDARY_POINT_COUNT - 1].X, points[KE_BOUNDARY_POINT_COUNT - 1].Y);
        for (int i = 0; i < KE_BOUNDARY_POINT_COUNT; ++i) {
            path.AddLineToPoint(points[i].X, points[i].Y);
        }
        gc->StrokePath(path);
        gc->SetPen(wxNullPen);
    }
}

}  // namespace Vantor::Biometrics::Gui
