// File names as the demo shows and stores them: read from their bytes, the
// same text whichever character set the toolkit's file-name conversion
// uses (the locale's, or UTF-8 with stand-ins for bytes that are not UTF-8),
// and never the same text for two different names.
#include <gtest/gtest.h>

#include <wx/strconv.h>

#include <set>
#include <string>
#include <vector>

#include "FileNames.h"
#include "demo_model_fixtures.hpp"

using Vantor::Samples::ReadableName;
using Vantor::Samples::ReadablePath;
using demotest::S;

namespace {

// The file-name conversion of a program whose locale uses `charset`, in
// place for the life of the object.
class FileNameConversion {
public:
    explicit FileNameConversion(const char *charset) : m_conversion(charset), m_previous(wxConvFileName) {
        wxConvFileName = &m_conversion;
    }
    ~FileNameConversion() { wxConvFileName = m_previous; }
    FileNameConversion(const FileNameConversion &) = delete;
    FileNameConversion &operator=(const FileNameConversion &) = delete;

private:
    wxConvBrokenFileNames m_conversion;
    wxMBConv *m_previous;
};

struct NameCase {
    std::string bytes;  // the name on the file system
    std::string shown;  // as the demo shows and stores it (UTF-8)
};

const std::vector<NameCase> kNames = {
    {"/eyes/caf\xC3\xA9.jpg", "/eyes/caf\xC3\xA9.jpg"},         // UTF-8: itself
    {"/eyes/caf\xE9.jpg", "/eyes/caf\\xE9.jpg"},                 // Latin-1 byte
    {"/eyes/caf\\xE9.jpg", "/eyes/caf\\\\xE9.jpg"},              // a backslash in the name
    {"/eyes/a\\b\\\\c.png", "/eyes/a\\\\b\\\\\\\\c.png"},
    {"/eyes/\xF0\x9F\x91\x81 \xE7\x9B\xAE.png", "/eyes/\xF0\x9F\x91\x81 \xE7\x9B\xAE.png"},  // beyond the BMP, CJK
    {"/eyes/\xC3(.png", "/eyes/\\xC3(.png"},                     // a lead byte without its follower
    {"/eyes/\xC0\xAF.png", "/eyes/\\xC0\\xAF.png"},              // an overlong form
    {"/eyes/\xED\xA0\x80.png", "/eyes/\\xED\\xA0\\x80.png"},     // a surrogate
    {"/eyes/\xF4\x90\x80\x80.png", "/eyes/\\xF4\\x90\\x80\\x80.png"},  // above U+10FFFF
    {"/eyes/\xE7\x9B", "/eyes/\\xE7\\x9B"},                      // cut short at the end
};

}  // namespace

TEST(FileNames, ANameReadsTheSameUnderEveryFileNameConversion) {
    for (const char *charset : {"UTF-8", "ISO-8859-1", "ISO-8859-15"}) {
        FileNameConversion conversion(charset);
        for (const NameCase &name : kNames) {
            const wxString path(name.bytes.c_str(), *wxConvFileName);
            // Only what the conversion can carry both ways is a name the
            // program meets (ISO-8859-1 takes every byte).
            const wxScopedCharBuffer back = path.fn_str();
            if (!back.data() || std::string(back.data(), back.length()) != name.bytes) continue;
            EXPECT_EQ(S(ReadablePath(path)), name.shown) << charset << " " << name.bytes;
        }
    }
    // Under ISO-8859-1 every name is met: the non-UTF-8 ones read the same
    // as under UTF-8, not as the Latin-1 characters the locale makes of them.
    FileNameConversion latin1("ISO-8859-1");
    EXPECT_EQ(S(ReadablePath(wxString("/eyes/caf\xE9.jpg", *wxConvFileName))), "/eyes/caf\\xE9.jpg");
}

TEST(FileNames, DifferentNamesNeverReadTheSame) {
    std::set<std::string> shown;
    for (const NameCase &name : kNames) {
        EXPECT_EQ(S(ReadableName(name.bytes.data(), name.bytes.size())), name.shown) << name.bytes;
        EXPECT_TRUE(shown.insert(name.shown).second) << name.shown;
    }
    EXPECT_EQ(S(ReadableName("", 0)), "");
}

// A path that did not come from the file system and that the conversion
// cannot turn into bytes is read from its wide form.
TEST(FileNames, APathTheConversionCannotCarryIsReadFromItsWideForm) {
    FileNameConversion latin1("ISO-8859-1");
    const wxString path = wxString::FromUTF8("/eyes/\xE7\x9B\xAE\\1.png");
    EXPECT_EQ(S(ReadablePath(path)), "/eyes/\xE7\x9B\xAE\\\\1.png");
}
