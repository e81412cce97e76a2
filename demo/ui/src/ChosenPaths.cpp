#include "ChosenPaths.h"

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

namespace Vantor::Samples {

namespace {

#ifdef __WXGTK__
// GLib's singly linked list, as gtk_file_chooser_get_filenames returns it.
struct GSListNode {
    void *data;
    GSListNode *next;
};

// The chooser's selected file-system names, converted; false when the GTK
// functions are not in the process (the program was built for GTK, so they
// are; the check keeps a missing one from crashing) or the dialog has no
// widget. The functions are looked up in the libraries the toolkit has
// loaded: the program needs no GTK headers of its own for three calls.
bool ReadChooser(wxWindow &dialog, wxArrayString *paths) {
    using GetFilenames = GSListNode *(*)(void *chooser);
    using Free = void (*)(void *);
    static const auto getFilenames =
        reinterpret_cast<GetFilenames>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filenames"));
    static const auto freeBlock = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
    static const auto freeList = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_slist_free"));
    void *chooser = dialog.GetHandle();
    if (!getFilenames || !freeBlock || !freeList || !chooser) return false;
    GSListNode *list = getFilenames(chooser);
    for (GSListNode *node = list; node != nullptr; node = node->next) {
        paths->Add(wxString(static_cast<const char *>(node->data), *wxConvFileName));
        freeBlock(node->data);
    }
    freeList(list);
    return true;
}
#else
bool ReadChooser(wxWindow &, wxArrayString *) { return false; }
#endif

}  // namespace

wxArrayString ChosenPaths(wxFileDialog &dialog) {
    wxArrayString paths;
    if (!ReadChooser(dialog, &paths)) dialog.GetPaths(paths);
    return paths;
}

wxString ChosenPath(wxDirDialog &dialog) {
    wxArrayString paths;
    if (ReadChooser(dialog, &paths) && paths.size() == 1) return paths[0];
    return dialog.GetPath();
}

}  // namespace Vantor::Samples
