// The one table of the readers' limits: every hand-made file of
// scripts/limit_files/ (written into the build folder by
// scripts/make-limit-files.py before this test runs) is loaded the way a
// user's load finds its format, every image of it, and must give the code
// its manifest names, with a message holding the manifest's text. What each
// file costs is measured by scripts/limit-files-cost.sh, not here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "limit_file_loader.hpp"

namespace {

struct ManifestLine {
    std::string Name;
    int Code = 0;
    std::string Message;
};

std::vector<ManifestLine> ReadManifest(const std::string &path) {
    std::vector<ManifestLine> lines;
    std::ifstream file(path);
    for (std::string text; std::getline(file, text);) {
        std::istringstream fields(text);
        ManifestLine line;
        std::string code;
        std::getline(fields, line.Name, '\t');
        std::getline(fields, code, '\t');
        std::getline(fields, line.Message);
        line.Code = std::stoi(code);
        lines.push_back(line);
    }
    return lines;
}

std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

TEST(LimitFiles, EveryFileGivesItsCodeAndMessage) {
    const std::string folder = K_LIMIT_FILES_DIR;
    const std::vector<ManifestLine> manifest = ReadManifest(folder + "/manifest.tsv");
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << folder << " (made by scripts/make-limit-files.py)";
    for (const ManifestLine &line : manifest) {
        SCOPED_TRACE(line.Name);
        const ktest::LimitFileLoad load = ktest::LoadEveryImage(folder + "/" + line.Name);
        EXPECT_EQ(load.Code, line.Code) << Narrow(load.Message);
        if (line.Code == 0) {
            EXPECT_GE(load.Images, 1);
        } else {
            EXPECT_NE(Narrow(load.Message).find(line.Message), std::string::npos)
                << "message: " << Narrow(load.Message) << "\nexpected to contain: " << line.Message;
        }
    }
}

}  // namespace
