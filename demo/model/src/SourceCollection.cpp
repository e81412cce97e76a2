// Source collection of the extraction-source dialog: filter patterns and the
// directory walk.
#include "SourceCollection.h"

#include <sys/stat.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

namespace Vantor::Samples {

wxArrayString SplitFilterPatterns(const wxString &filterText) {
    wxString text = filterText;
    text.Replace(wxS(" "), wxEmptyString, true);
    wxArrayString patterns;
    wxStringTokenizer tokenizer(text, wxS(";"));
    while (tokenizer.HasMoreTokens()) patterns.Add(tokenizer.GetNextToken());
    return patterns;
}

void SortAndRemoveDuplicates(wxArrayString &files) {
    files.Sort();
    size_t kept = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (kept == 0 || files[i] != files[kept - 1]) files[kept++] = files[i];
    files.resize(kept);
}

void DirTraverser::Begin(const wxString &root, const wxArrayString &patterns) {
    m_visited.clear();
    m_patterns.clear();
    for (const wxString &pattern : patterns) m_patterns.Add(pattern.Lower());
    Visit(root);
}

bool DirTraverser::Visit(const wxString &path) {
    struct stat st {};
    // stat follows links: a link to a directory counts as that directory.
    if (::stat(path.fn_str(), &st) != 0) return false;
    return m_visited.emplace(static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino))
        .second;
}

wxDirTraverseResult DirTraverser::OnFile(const wxString &filename) {
    const wxString name = filename.AfterLast(wxFileName::GetPathSeparator()).Lower();
    for (const wxString &pattern : m_patterns) {
        // Hidden entries are walked too, so a leading dot is an ordinary
        // character, as in the toolkit's own matching of such walks.
        if (pattern.empty() || wxMatchWild(pattern, name, false)) {
            m_files.Add(filename);
            break;
        }
    }
    return wxDIR_CONTINUE;
}

wxDirTraverseResult DirTraverser::OnDir(const wxString &dirname) {
    return Visit(dirname) ? wxDIR_CONTINUE : wxDIR_IGNORE;
}

wxArrayString CollectDirectoryFiles(const wxString &directory, const wxString &filterText) {
    wxArrayString files;
    wxLogNull quiet;  // unreadable directories are skipped, not reported
    wxDir dir(directory);
    if (!dir.IsOpened()) return files;
    const wxArrayString patterns = SplitFilterPatterns(filterText);
    if (patterns.empty()) return files;
    DirTraverser traverser(files);
    traverser.Begin(directory, patterns);
    dir.Traverse(traverser, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    SortAndRemoveDuplicates(files);
    return files;
}

}  // namespace Vantor::Samples
