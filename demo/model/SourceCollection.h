// The file lists of the extraction-source dialog, without the dialog: the
// filter text split into patterns, one directory walk for all of them, and
// the sorted list without duplicates.
//
// Use in ExtractDlg's OK handler for "From Directory": after the directory
// dialog ended with wxID_OK,
//   m_files = CollectDirectoryFiles(dirDialog.GetPath(), filterText->GetValue());
// then end the modal loop with wxID_OK (an empty list included).
#ifndef DEMO_SOURCE_COLLECTION_H
#define DEMO_SOURCE_COLLECTION_H

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/string.h>

#include <set>
#include <utility>

namespace Vantor::Samples {

// Every blank removed, then split at ";" as the toolkit's tokenizer does by
// default: an empty piece between two separators is kept (it matches every
// file), a separator at the end gives no piece, an empty text no pattern.
wxArrayString SplitFilterPatterns(const wxString &filterText);

// Sorts (case-sensitive) and keeps the first of each run of equal paths.
void SortAndRemoveDuplicates(wxArrayString &files);

// Every file below `directory` (subdirectories and hidden entries included)
// whose name matches one of the filter's patterns without regard to case
// ("*.png" takes EYE_A.PNG), with its full path, sorted and without
// duplicates. A directory that cannot be opened gives an empty list;
// subdirectories that cannot be opened are skipped silently. A directory
// reached again through a symbolic link (a loop, or a second way to the same
// place) is not entered again.
wxArrayString CollectDirectoryFiles(const wxString &directory, const wxString &filterText);

// The walk's sink: appends the path of each file whose name matches one of
// the walk's patterns (without regard to case; an empty pattern takes every
// file) to the list, enters each directory once. The walk itself is given
// no pattern: the toolkit's own matching heeds case.
class DirTraverser : public wxDirTraverser {
public:
    explicit DirTraverser(wxArrayString &files) : m_files(files) {}
    // Marks the walk's root as visited and sets the patterns; call before
    // Traverse.
    void Begin(const wxString &root, const wxArrayString &patterns);
    wxDirTraverseResult OnFile(const wxString &filename) override;
    wxDirTraverseResult OnDir(const wxString &dirname) override;

private:
    bool Visit(const wxString &path);

    wxArrayString &m_files;
    wxArrayString m_patterns;  // in lower case
    std::set<std::pair<unsigned long long, unsigned long long>> m_visited;  // (device, inode)
};

}  // namespace Vantor::Samples

#endif
