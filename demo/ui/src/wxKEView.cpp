#include "wxKEView.h"

#include <wx/pen.h>

namespace Vantor::Biometrics::Gui {

wxKEView::wxKEView(wxWindow *parent, wxWindowID id)
    : wxKView(parent, id), m_details(), m_penColour(0, 255, 0, 255), m_penWidth(2) {}

wxKEView::~wxKEView() = default;

void wxKEView::SetImage(const wxImage &image) {
    if (&image != &m_image) {
        m_image = image.Copy();
    }
    m_bitmap = m_image.IsOk() ? wxBitmap(m_image) : wxBitmap();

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
    const wxRect newRect = PictureRectFor(m_imageWidth, m_imageHeight);
    wxRect area = oldRect;
    area.Union(newRect);
    RefreshRect(area, false);
}

void wxKEView::OnDraw(wxGraphicsContext *gc) {
    if (m_bitmap.IsOk()) {
        gc->DrawBitmap(m_bitmap, 0, 0, m_bitmap.GetWidth(), m_bitmap.GetHeight());
    }
    if (m_details.Found != 0) {
        gc->SetPen(wxPen(m_penColour, m_penWidth, wxPENSTYLE_SOLID));
        wxGraphicsPath path = gc->CreatePath();
        const KEPoint *points = m_details.Points;
        path.MoveToPoint(points[KE_BOUNDARY_POINT_COUNT - 1].X, points[KE_BOUNDARY_POINT_COUNT - 1].Y);
        for (int i = 0; i < KE_BOUNDARY_POINT_COUNT; ++i) {
            path.AddLineToPoint(points[i].X, points[i].Y);
        }
        gc->StrokePath(path);
        gc->SetPen(wxNullPen);
    }
}

}  // namespace Vantor::Biometrics::Gui
