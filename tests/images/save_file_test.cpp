// Saves to a file by name, through every writer: a save that fails leaves
// the file it would have replaced byte for byte and nothing else in its
// folder (no fragment, no new file left beside it); a save that succeeds
// replaces the file. Links keep leading where they led, a replaced file keeps
// its permissions, and names that are no regular file are written in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "KBmp.h"
#include "KIHead.h"
#include "KImageFile.h"
#include "KJpeg.h"
#include "KJpeg2000.h"
#include "KPng.h"
#include "KWsq.h"
#include "codec_test_util.hpp"
#include "image_file_util.hpp"
#include "internal/KMemoryFaults.hpp"
#include "last_error.hpp"

using ktest::Image;
namespace fs = std::filesystem;

namespace {

// A folder of its own, removed with what it holds.
struct Folder {
    std::string Path;
    Folder() {
        std::string pattern = ::testing::TempDir() + "/save_file_XXXXXX";
        Path = mkdtemp(pattern.data()) ? pattern : std::string();
        EXPECT_FALSE(Path.empty());
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    std::string operator/(const std::string &name) const { return Path + "/" + name; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(Path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

using Names = std::vector<std::string>;

// The width and height a file by name loads with (0 x 0 when it does not).
std::pair<KUInt32, KUInt32> LoadedSize(const std::string &path) {
    Image image;
    if (KImageCreateFromFileA(path.c_str(), nullptr, image.Out()) < 0) return {0, 0};
    return {image->Width, image->Height};
}

using Save = std::function<KResult(HKImage, const char *)>;

struct FailingSave {
    const char *Name;
    const char *FileName;  // its extension chooses the format of the by-name saves
    Save Saves;            // a save of the file's format that succeeds
    HKImage First, Second;  // the images it saves: the file there, then its replacement
    HKImage Failing;        // an image it cannot save
    Save Fails;             // a save that fails with Code
    KResult Code;
};

TEST(SaveFile, FailingSaveLeavesTheFileItWouldReplace) {
    // Samples smooth enough for lossless coding; WSQ needs room for its
    // filters, and 20 x 20 or 8 x 8 leaves it and lossless JPEG none.
    Image gray(ktest::MakeSyntheticImage(200, 180, 1, 500, 500));
    Image otherGray(ktest::MakeSyntheticImage(160, 150, 1, 500, 500));
    Image rgb(ktest::MakeSyntheticImage(64, 48, 3));
    Image otherRgb(ktest::MakeSyntheticImage(40, 30, 3));
    Image tiny(ktest::MakeSyntheticImage(8, 8, 1));
    Image small(ktest::MakeSyntheticImage(20, 20, 1, 500, 500));
    const Save png = [](HKImage image, const char *path) { return KPngSaveImageToFileA(image, 6, path); };
    const Save wsq = [](HKImage image, const char *path) { return KWsqSaveImageToFileA(image, 0.75f, path); };
    const Save byName = [](HKImage image, const char *path) { return KImageSaveToFileA(image, path, nullptr); };
    const FailingSave cases[] = {
        {"PNG at a compression level the library refuses", "a.png", png, rgb.Handle, otherRgb.Handle, rgb.Handle,
         [](HKImage image, const char *path) {
             const KPngInfo info{0, 99};
             return KPngSaveImageToFileExA(image, &info, path);
         },
         KE_Failed},
        {"WSQ of an image too small to code", "a.wsq", wsq, gray.Handle, otherGray.Handle, small.Handle, wsq,
         KE_Failed},
        {"WSQ by name", "a.wsq", byName, gray.Handle, otherGray.Handle, small.Handle, byName, KE_Failed},
        {"lossless JPEG larger than the image", "a.jpl", KJpegSaveImageToFileLosslessA, rgb.Handle,
         otherRgb.Handle, tiny.Handle, KJpegSaveImageToFileLosslessA, KE_Failed},
        {"lossless JPEG by name", "a.jpl", byName, rgb.Handle, otherRgb.Handle, tiny.Handle, byName, KE_Failed},
    };
    for (const FailingSave &c : cases) {
        SCOPED_TRACE(c.Name);
        Folder folder;
        const std::string path = folder / c.FileName;
        ASSERT_EQ(0, c.Saves(c.First, path.c_str())) << ktest::LastMessage();
        const std::vector<uint8_t> good = ktest::FileBytes(path);
        ASSERT_FALSE(good.empty());

        EXPECT_EQ(c.Code, c.Fails(c.Failing, path.c_str()));
        EXPECT_TRUE(good == ktest::FileBytes(path))
            << "the failed save left " << ktest::FileBytes(path).size() << " bytes of " << good.size();
        EXPECT_EQ(Names{c.FileName}, folder.Names());

        ASSERT_EQ(0, c.Saves(c.Second, path.c_str())) << ktest::LastMessage();
        const KImage *second = reinterpret_cast<const KImage *>(c.Second);
        EXPECT_EQ(std::make_pair(second->Width, second->Height), LoadedSize(path));
        EXPECT_EQ(Names{c.FileName}, folder.Names());

        // A failed save under a new name leaves no file.
        const std::string fresh = folder / (std::string("new") + c.FileName);
        EXPECT_EQ(c.Code, c.Fails(c.Failing, fresh.c_str()));
        EXPECT_EQ(Names{c.FileName}, folder.Names());
    }
}

// Every writer with each allocation failing in turn, from the first until the
// save succeeds: each failed run leaves the file there as it was.
TEST(SaveFile, FailingAllocationsNeverTouchTheFile) {
    Image gray(ktest::MakeSyntheticImage(200, 180, 1, 500, 500));
    Image rgb(ktest::MakeSyntheticImage(24, 16, 3, 300, 300));
    struct Writer {
        const char *FileName;
        HKImage Source;
        Save Saves;
    };
    auto throughFormat = [](KUInt32 index) {
        return [index](HKImage image, const char *path) {
            HKImageFormat format = nullptr;
            EXPECT_EQ(0, KImageFormatGet(index, &format));
            const std::wstring wide(path, path + std::strlen(path));
            return KImageFormatSaveImageToFileW(format, image, wide.c_str());
        };
    };
    const Writer writers[] = {
        {"a.bmp", rgb.Handle, throughFormat(0)},
        {"a.jpg", rgb.Handle, throughFormat(2)},
        {"a.png", rgb.Handle, throughFormat(3)},
        {"a.wsq", gray.Handle, throughFormat(4)},
        {"a.pct", rgb.Handle, throughFormat(5)},
        {"a.jp2", rgb.Handle, throughFormat(6)},
        {"b.bmp", rgb.Handle, [](HKImage image, const char *path) { return KBmpSaveImageToFileA(image, path); }},
        {"b.jpl", rgb.Handle, KJpegSaveImageToFileLosslessA},
        {"b.pct", rgb.Handle, KIHeadSaveImageToFileA},
        {"b.jp2", rgb.Handle,
         [](HKImage image, const char *path) { return KJpeg2000SaveImageToFileWithProfileA(image, 2001, path); }},
    };
    const std::vector<uint8_t> good = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
    for (const Writer &writer : writers) {
        SCOPED_TRACE(writer.FileName);
        Folder folder;
        const std::string path = folder / writer.FileName;
        ktest::WriteBytes(path, good);
        int failures = 0;
        for (;; ++failures) {
            ASSERT_LT(failures, 2000) << "the save never succeeded";
            Vantor::Internal::KMemorySetFailAfter(failures);
            const KResult r = writer.Saves(writer.Source, path.c_str());
            Vantor::Internal::KMemorySetFailAfter(-1);
            if (r >= 0) break;
            ASSERT_TRUE(good == ktest::FileBytes(path))
                << "allocation " << failures << " failing left " << ktest::FileBytes(path).size() << " bytes";
            ASSERT_EQ(Names{writer.FileName}, folder.Names()) << "allocation " << failures;
        }
        EXPECT_GT(failures, 0);
        const KImage *source = reinterpret_cast<const KImage *>(writer.Source);
        EXPECT_EQ(std::make_pair(source->Width, source->Height), LoadedSize(path));
        EXPECT_EQ(Names{writer.FileName}, folder.Names());
    }
    KErrorClear();
}

mode_t ModeOf(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(0, stat(path.c_str(), &info));
    return info.st_mode & 0777;
}

bool IsLink(const std::string &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

TEST(SaveFile, LinksPermissionsAndOtherNames) {
    Image first(ktest::MakeSyntheticImage(64, 48, 3));
    Image second(ktest::MakeSyntheticImage(40, 30, 3));
    Image tiny(ktest::MakeSyntheticImage(8, 8, 1));
    auto save = [](HKImage image, const std::string &path) { return KImageSaveToFileA(image, path.c_str(), nullptr); };
    Folder folder;

    // A link to a file: the file it leads to is replaced, the link stays.
    const std::string real = folder / "real.jpl";
    const std::string link = folder / "link.jpl";
    ASSERT_EQ(0, save(first.Handle, real));
    ASSERT_EQ(0, symlink("real.jpl", link.c_str()));
    ASSERT_EQ(0, chmod(real.c_str(), 0640));
    const std::vector<uint8_t> good = ktest::FileBytes(real);
    EXPECT_EQ(KE_Failed, save(tiny.Handle, link));
    EXPECT_TRUE(good == ktest::FileBytes(real));
    EXPECT_EQ((Names{"link.jpl", "real.jpl"}), folder.Names());
    ASSERT_EQ(0, save(second.Handle, link)) << ktest::LastMessage();
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ(std::make_pair(40u, 30u), LoadedSize(real));
    EXPECT_EQ(0640u, ModeOf(real)) << "the replaced file's permissions were not kept";
    EXPECT_EQ((Names{"link.jpl", "real.jpl"}), folder.Names());

    // A file of two names (a hard link) is written in place: both names
    // show the new image.
    const std::string second_name = folder / "second.jpl";
    ASSERT_EQ(0, ::link(real.c_str(), second_name.c_str()));
    ASSERT_EQ(0, save(first.Handle, real)) << ktest::LastMessage();
    EXPECT_EQ(std::make_pair(64u, 48u), LoadedSize(second_name)) << "the other name kept the old content";
    ASSERT_EQ(0, unlink(second_name.c_str()));

    // A link that leads nowhere is written through, as an opened file always
    // was; a failing save creates nothing there.
    const std::string dangling = folder / "dangling.jpl";
    ASSERT_EQ(0, symlink("made.jpl", dangling.c_str()));
    EXPECT_EQ(KE_Failed, save(tiny.Handle, dangling));
    EXPECT_EQ((Names{"dangling.jpl", "link.jpl", "real.jpl"}), folder.Names());
    ASSERT_EQ(0, save(first.Handle, dangling)) << ktest::LastMessage();
    EXPECT_TRUE(IsLink(dangling));
    EXPECT_EQ(std::make_pair(64u, 48u), LoadedSize(folder / "made.jpl"));

    // A folder under the name is refused and left alone.
    const std::string directory = folder / "folder.jpl";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
    EXPECT_EQ(KE_IO, save(first.Handle, directory));
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(fs::is_empty(directory));

    // A read-only file is refused as opening it for writing refuses it
    // (a privileged user may write it all the same).
    if (geteuid() != 0) {
        ASSERT_EQ(0, chmod(real.c_str(), 0444));
        const std::vector<uint8_t> kept = ktest::FileBytes(real);
        EXPECT_EQ(KE_Security, save(first.Handle, real));
        EXPECT_TRUE(kept == ktest::FileBytes(real));
    }
    EXPECT_EQ((Names{"dangling.jpl", "folder.jpl", "link.jpl", "made.jpl", "real.jpl"}), folder.Names());
}

}  // namespace
