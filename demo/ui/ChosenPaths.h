// The paths a user chose in the toolkit's file and folder dialogs, byte for
// byte. The GTK dialogs hand their choice out as a file-system name (bytes),
// which the toolkit's own GetPaths and GetPath convert as strict UTF-8: a
// name that is not UTF-8 (Latin-1 bytes from an old archive) comes back as
// an empty string. These read the choice from the GTK chooser itself and
// convert it with the toolkit's file-name conversion, which keeps every byte
// and gives it back with wxString::fn_str(), as the folder walk does. Where
// the chooser cannot be asked (another toolkit port), the toolkit's own
// answer is used.
//
// Call them after ShowModal returned wxID_OK, while the dialog still exists.
#ifndef CHOSEN_PATHS_H
#define CHOSEN_PATHS_H

#include <wx/arrstr.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

namespace Vantor::Samples {

wxArrayString ChosenPaths(wxFileDialog &dialog);
wxString ChosenPath(wxDirDialog &dialog);

}  // namespace Vantor::Samples

#endif
