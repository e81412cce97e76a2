// A scrolled window that shows one picture at a zoom factor. It paints
// through a graphics context whose coordinates are the picture's own pixels,
// centres a picture smaller than the window, zooms from a right-click menu
// (fit, 50 %, 100 %, 200 %) and with Ctrl and the mouse wheel (x 1.1, x 0.9,
// within 0.05 .. 5.0), and pans when the picture is dragged with the left
// button. A subclass says what is drawn (OnDraw, in picture pixels, and
// OnDrawScaled, already scaled, in window pixels) and sets the picture size
// (m_imageWidth, m_imageHeight).
#ifndef WX_K_VIEW_H
#define WX_K_VIEW_H

#include <wx/cursor.h>
#include <wx/graphics.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>

#include "ViewGeometry.h"

namespace Vantor::Gui {

class wxKView : public wxScrolledWindow {
public:
    wxKView(wxWindow *parent, wxWindowID id);
    ~wxKView() override;

    double GetZoom() const { return m_zoom; }
    int GetImageWidth() const { return m_imageWidth; }
    int GetImageHeight() const { return m_imageHeight; }
    bool IsDragging() const { return m_dragging; }
    wxMenu *GetZoomMenu() const { return m_zoomMenu; }

    // Sets the zoom (clamped to 0.05 .. 5.0), the virtual size and the view
    // start (the middle of a picture larger than the window), and repaints.
    void ApplyZoom(double zoom);
    // Paints the whole client area into dc (a window's or a memory DC of the
    // client size): clears it, lets OnDrawScaled draw in window pixels, then
    // draws through a graphics context translated to the picture's corner
    // and scaled by the zoom (OnDraw).
    void PaintTo(wxDC &dc);
    // Where the picture's top-left corner lies in the window now.
    wxRect PictureRect() const;

    // Draws the picture in picture pixels: the context is already
    // translated and scaled.
    using wxScrolledWindow::OnDraw;
    virtual void OnDraw(wxGraphicsContext *gc) = 0;
    // Draws, before OnDraw, what the subclass has already scaled to the
    // zoom, in window pixels; picture is the picture's rectangle in the
    // window (PictureRect). Nothing here.
    virtual void OnDrawScaled(wxGraphicsContext *gc, const wxRect &picture);

    // The event table calls these through the virtual call, so a subclass
    // may replace them.
    virtual void OnLeftDown(wxMouseEvent &event);
    virtual void OnLeftUp(wxMouseEvent &event);
    virtual void OnMouseMove(wxMouseEvent &event);
    virtual void OnRightDown(wxMouseEvent &event);

protected:
    // The picture's rectangle in window coordinates for a picture size, from
    // the current zoom, client size and view start.
    wxRect PictureRectFor(int imageWidth, int imageHeight) const;
    ViewPoint ClientPoint() const;
    ViewPoint ViewStartPoint() const;

    double m_zoom = 1.0;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    ViewPoint m_dragViewStart;
    ViewPoint m_dragMouse;
    wxCursor m_handCursor;
    wxCursor m_grabCursor;
    wxMenu *m_zoomMenu = nullptr;
    bool m_dragging = false;

private:
    void OnPaint(wxPaintEvent &event);
    void OnEraseBackGround(wxEraseEvent &event);
    void OnZoom(wxCommandEvent &event);
    void OnMouseWheel(wxMouseEvent &event);

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Vantor::Gui

#endif
