// The demo's own small pictures, drawn for this project: the window icon (an
// eye, 32 x 32), the open and grabbing hand cursors of the image view
// (16 x 16, three colours), the error icon used when the theme has none, and
// the about box's logo (230 x 80).
#ifndef K_DEMO_ART_H
#define K_DEMO_ART_H

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/icon.h>
#include <wx/image.h>

namespace Vantor::Gui {

class KDemoArt {
public:
    // 32 x 32: an eye with a blue-green iris; transparent around it.
    static wxImage WindowIconImage();
    static wxIcon WindowIcon();
    // 16 x 16 pictures of transparent background, black outline and white
    // fill; the cursors keep the toolkit's default hot spot.
    static wxImage OpenHandImage();
    static wxImage GrabHandImage();
    static wxCursor OpenHandCursor();
    static wxCursor GrabHandCursor();
    // A red disc with a white cross, size x size pixels.
    static wxBitmap ErrorIcon(int size);
    // 230 x 80: the eye and the product line's name on white.
    static wxBitmap Logo();
};

}  // namespace Vantor::Gui

#endif
