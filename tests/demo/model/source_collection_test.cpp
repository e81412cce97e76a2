// The extraction-source dialog's file lists: filter patterns, the directory
// walk on a real tree, sorting, duplicates, and symbolic-link loops.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "SourceCollection.h"
#include "demo_model_fixtures.hpp"

using namespace Vantor::Samples;
using demotest::S;

namespace {

// Keeps the list's order, so comparisons against it check the sorting as well as the contents.
std::vector<std::string> Strings(const wxArrayString &list) {
    std::vector<std::string> out;
    for (const wxString &s : list) out.push_back(S(s));
    return out;
}

// Builds a small real tree under the temporary home: mixed-case extensions, nested folders, a
// hidden folder and a text file that no image pattern matches.
class SourceTree : public demotest::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_root = m_home + "/eyes";
        // touch creates empty files, which is enough because files are chosen by name. The quotes
        // keep the shell from splitting a path that contains blanks.
        Run("mkdir -p '" + m_root + "/sub/deeper' '" + m_root + "/.hidden' && cd '" + m_root +
            "' && touch a.bmp b.png sub/c.BMP sub/deeper/d.png .hidden/e.bmp notes.txt EYE_A.PNG");
    }
    std::string m_root;
};

}  // namespace

// Blanks are removed even inside a pattern. An empty piece at the start or between two separators
// is kept as an empty pattern, but one after the last separator is not. A filter of nothing but
// blanks gives no patterns at all.
TEST(SourcePatterns, BlanksGoAndSeparatorsSplitAsTheTokenizerDoes) {
    const struct {
        const char *filter;
        std::vector<std::string> patterns;
    } cases[] = {
        {"*.bmp;*.png", {"*.bmp", "*.png"}},
        {"*.png; *.PNG", {"*.png", "*.PNG"}},
        {"*.bmp;;*.png", {"*.bmp", "", "*.png"}},
        {"*.bmp;", {"*.bmp"}},
        {";*.bmp", {"", "*.bmp"}},
        {"", {}},
        {"   ", {}},
        {" * . b m p ", {"*.bmp"}},
    };
    for (const auto &c : cases) EXPECT_EQ(Strings(SplitFilterPatterns(c.filter)), c.patterns) << c.filter;
}

// The repeated names are not next to each other in the input; sorting brings them together. Order
// and equality go by character code, so "B" comes before "a" and is not merged with "b".
TEST(SourcePatterns, SortedWithoutDuplicates) {
    wxArrayString files;
    for (const char *f : {"b", "a", "B", "b", "a", "c", "b"}) files.Add(f);
    SortAndRemoveDuplicates(files);
    EXPECT_EQ(Strings(files), (std::vector<std::string>{"B", "a", "b", "c"}));
}

TEST_F(SourceTree, ATreeOfImagesAndFilterCases) {
    const std::string r = m_root;
    // An empty pattern between separators matches every file, which is why notes.txt appears for
    // "*.bmp;;*.png", while an empty filter has no patterns and finds nothing. Overlapping
    // patterns still list a file once.
    const struct {
        const char *filter;
        std::vector<std::string> files;
    } cases[] = {
        // Names match without regard to case: sub/c.BMP is a *.bmp, EYE_A.PNG a *.png.
        {"*.bmp;*.png",
         {r + "/.hidden/e.bmp", r + "/EYE_A.PNG", r + "/a.bmp", r + "/b.png", r + "/sub/c.BMP",
          r + "/sub/deeper/d.png"}},
        {"*.png; *.PNG;*.png", {r + "/EYE_A.PNG", r + "/b.png", r + "/sub/deeper/d.png"}},
        {"*.BMP", {r + "/.hidden/e.bmp", r + "/a.bmp", r + "/sub/c.BMP"}},
        {"?.Bmp", {r + "/.hidden/e.bmp", r + "/a.bmp", r + "/sub/c.BMP"}},
        {"*.bmp;;*.png",
         {r + "/.hidden/e.bmp", r + "/EYE_A.PNG", r + "/a.bmp", r + "/b.png", r + "/notes.txt", r + "/sub/c.BMP",
          r + "/sub/deeper/d.png"}},
        {"", {}},
        {"  ", {}},
        {"*.jpg", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(Strings(CollectDirectoryFiles(r, c.filter)), c.files) << c.filter;
    // A directory that cannot be opened gives an empty list.
    EXPECT_TRUE(CollectDirectoryFiles(m_home + "/missing", "*.bmp").empty());
}

TEST_F(SourceTree, SymbolicLinkLoopsEndAndEveryPlaceIsListedOnce) {
    // sub/loop points back at the root, sub/deeper/up at sub: walking them
    // would never end.
    ASSERT_EQ(::symlink(m_root.c_str(), (m_root + "/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink((m_root + "/sub").c_str(), (m_root + "/sub/deeper/up").c_str()), 0);
    // This link has no target. It is still expected in the list, since its name matches.
    ASSERT_EQ(::symlink("nowhere", (m_root + "/dangling.png").c_str()), 0);
    wxArrayString files = CollectDirectoryFiles(m_root, "*.png");
    // No path runs through sub/loop or sub/deeper/up, so d.png appears under its direct path and
    // not again through a link.
    EXPECT_EQ(Strings(files), (std::vector<std::string>{m_root + "/EYE_A.PNG", m_root + "/b.png",
                                                       m_root + "/dangling.png", m_root + "/sub/deeper/d.png"}));
}

TEST_F(SourceTree, AnUnreadableSubdirectoryIsSkipped) {
    // Root reads directories whatever their mode, so removing the permissions would hide nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ::chmod((m_root + "/sub").c_str(), 0);
    // The files beside the closed folder are still found, while sub/deeper/d.png behind it is not.
    // EXPECT lets a failure run on to the line that restores the mode, so the tree does not stay
    // closed.
    EXPECT_EQ(Strings(CollectDirectoryFiles(m_root, "*.png")),
              (std::vector<std::string>{m_root + "/EYE_A.PNG", m_root + "/b.png"}));
    ::chmod((m_root + "/sub").c_str(), 0700);
}
