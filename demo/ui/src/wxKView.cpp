/*
 * Handles painting, zooming and panning for a picture that a subclass draws. Menu and wheel
 * commands meet in ApplyZoom, which sets the zoom, virtual size and scroll position together;
 * dragging only scrolls. Painting derives the picture's rectangle afresh from zoom, client size
 * and view start, so these handlers keep no separate picture position. ViewGeometry does the
 * arithmetic and this class applies the results to the window.
 */
#include "wxKView.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include "KDemoArt.h"

namespace Vantor::Gui {

// clang-format off
wxBEGIN_EVENT_TABLE(wxKView, wxScrolledWindow)
    EVT_ERASE_BACKGROUND(wxKView::OnEraseBackGround)
    EVT_PAINT(wxKView::OnPaint)
    EVT_LEFT_DOWN(wxKView::OnLeftDown)
    EVT_MOTION(wxKView::OnMouseMove)
    EVT_LEFT_UP(wxKView::OnLeftUp)
    EVT_MOUSEWHEEL(wxKView::OnMouseWheel)
    EVT_RIGHT_DOWN(wxKView::OnRightDown)
    EVT_MENU_RANGE(ID_ZOOM_FIT, ID_ZOOM_200, wxKView::OnZoom)
wxEND_EVENT_TABLE()
// clang-format on

wxKView::wxKView(wxWindow *parent, wxWindowID id)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize,
                       wxHSCROLL | wxVSCROLL | wxBORDER_SIMPLE | wxFULL_REPAINT_ON_RESIZE, "panel") {
    m_handCursor = KDemoArt::OpenHandCursor();
    m_grabCursor = KDemoArt::GrabHandCursor();
    m_zoom = 1.0;
    // The paint handler covers the whole background itself, so the system need not erase it first,
    // which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // GetViewStart and Scroll count in scroll units; with one pixel per unit their values can be
    // mixed with window pixels, as PictureRectFor and dragging do.
    SetScrollRate(1, 1);
    m_zoomMenu = new wxMenu;
    m_zoomMenu->Append(ID_ZOOM_FIT, "Zoom to fit");
    m_zoomMenu->Append(ID_ZOOM_50, "Zoom 50%");
    m_zoomMenu->Append(ID_ZOOM_100, "Zoom 100%");
    m_zoomMenu->Append(ID_ZOOM_200, "Zoom 200%");
    SetCursor(m_handCursor);
    m_dragging = false;
}

// PopupMenu does not take ownership of the menu, so it is released here.
wxKView::~wxKView() { delete m_zoomMenu; }

ViewPoint wxKView::ClientPoint() const {
    const wxSize client = GetClientSize();
    return {client.x, client.y};
}

ViewPoint wxKView::ViewStartPoint() const {
    const wxPoint start = GetViewStart();
    return {start.x, start.y};
}

wxRect wxKView::PictureRectFor(int imageWidth, int imageHeight) const {
    const ViewPoint scaled = ViewGeometry::ScaledSize(imageWidth, imageHeight, m_zoom);
    const ViewPoint origin = ViewGeometry::Origin(scaled, ClientPoint());
    const ViewPoint start = ViewStartPoint();
    return wxRect(origin.x - start.x, origin.y - start.y, scaled.x, scaled.y);
}

wxRect wxKView::PictureRect() const { return PictureRectFor(m_imageWidth, m_imageHeight); }

void wxKView::OnPaint(wxPaintEvent &) {
    wxPaintDC dc(this);
    PaintTo(dc);
}

void wxKView::PaintTo(wxDC &dc) {
    dc.SetBackground(wxBrush(GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
    dc.Clear();
    dc.SetBackground(wxNullBrush);
    wxGraphicsContext *gc = nullptr;
    // Create has a separate overload for each kind of DC, hence the casts. With another kind the
    // background is cleared and nothing more is drawn.
    if (auto *window = dynamic_cast<wxWindowDC *>(&dc)) {
        gc = wxGraphicsContext::Create(*window);
    } else if (auto *memory = dynamic_cast<wxMemoryDC *>(&dc)) {
        gc = wxGraphicsContext::Create(*memory);
    }
    if (gc == nullptr) {
        return;
    }
    const wxRect picture = PictureRect();
    const wxGraphicsMatrix kept = gc->GetTransform();
    // Runs before the transform is set, because it draws in window pixels.
    OnDrawScaled(gc, picture);
    // Translation comes before scaling so that the offset is not scaled: with picture.x 10 and
    // zoom 2, picture pixel 5 lands at 20; in the other order it would land at 30.
    gc->Translate(picture.x, picture.y);
    gc->Scale(m_zoom, m_zoom);
    gc->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString),
                *wxBLACK);
    OnDraw(gc);
    gc->SetTransform(kept);
    delete gc;
}

void wxKView::OnDrawScaled(wxGraphicsContext *, const wxRect &) {}

void wxKView::OnEraseBackGround(wxEraseEvent &) {}

void wxKView::OnZoom(wxCommandEvent &event) {
    const double fit = ViewGeometry::FitZoom(m_imageWidth, m_imageHeight, ClientPoint());
    ApplyZoom(ViewGeometry::ZoomForMenuId(event.GetId(), fit));
}

void wxKView::OnMouseWheel(wxMouseEvent &event) {
    if (!event.ControlDown()) {
        // Without Ctrl the event passes on, so the wheel scrolls as usual.
        event.Skip();
        return;
    }
    double zoom = m_zoom;
    if (ViewGeometry::WheelZoom(m_zoom, event.GetWheelRotation(), event.GetWheelDelta(), &zoom)) {
        ApplyZoom(zoom);
    }
}

void wxKView::ApplyZoom(double zoom) {
    const ViewGeometry::ZoomChange change = ViewGeometry::ApplyZoom(zoom, m_imageWidth, m_imageHeight, ClientPoint());
    m_zoom = change.zoom;
    // Set before Scroll, which is limited to the current virtual size; a position valid only at
    // the new zoom would otherwise be cut short.
    SetVirtualSize(change.virtualSize.x, change.virtualSize.y);
    Scroll(change.viewStart.x, change.viewStart.y);
    Refresh();
}

void wxKView::OnLeftDown(wxMouseEvent &event) {
    // Both anchors stay fixed for the whole drag. Each move is worked out from them, not from the
    // previous move, so errors do not add up.
    m_dragViewStart = ViewStartPoint();
    m_dragMouse = {event.GetX(), event.GetY()};
    SetCursor(m_grabCursor);
    m_dragging = true;
}

void wxKView::OnMouseMove(wxMouseEvent &event) {
    // m_dragging also requires that the press began in this view; a button held down elsewhere and
    // moved in does not pan.
    if (event.Dragging() && m_dragging) {
        const ViewPoint start = ViewGeometry::DragViewStart(m_dragViewStart, m_dragMouse, {event.GetX(), event.GetY()});
        Scroll(start.x, start.y);
    }
}

void wxKView::OnLeftUp(wxMouseEvent &) {
    SetCursor(m_handCursor);
    m_dragging = false;
}

void wxKView::OnRightDown(wxMouseEvent &event) { PopupMenu(m_zoomMenu, event.GetPosition()); }

}  // namespace Vantor::Gui
