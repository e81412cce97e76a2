// Loading a file the way a user's load does: the format chosen by the file's
// name, then every image of the file read in turn (a multi-page TIFF yields
// all its pages); and the header-only read of a JPEG 2000 file. Shared by
// the limits test and bench/limit_file_load.cpp.
#ifndef K_TEST_LIMIT_FILE_LOADER_HPP
#define K_TEST_LIMIT_FILE_LOADER_HPP

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KError.h"
#include "KImageFile.h"
#include "KImages.h"
#include "KJpeg2000.h"

namespace ktest {

struct LimitFileLoad {
    KResult Code = 0;      // the first failure, or 0
    std::wstring Message;  // its message
    KUInt32 Width = 0, Height = 0;  // of the first image
    int Images = 0;        // images read before the end or the failure
    KSizeType LargestImageBytes = 0;  // pixel memory of the largest image
};

// The failure `code` and the thread's last error message, into `load`.
inline LimitFileLoad Failed(LimitFileLoad load, KResult code) {
    load.Code = code;
    if (HKError error = KErrorGetLast()) {
        const KInt32 length = KErrorGetMessage(error, nullptr);
        std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
        KErrorGetMessage(error, text.data());
        text.resize(static_cast<size_t>(length > 0 ? length : 0));
        load.Message = text;
    }
    return load;
}

inline LimitFileLoad LoadEveryImage(const std::string &path) {
    LimitFileLoad load;
    auto fail = [&load](KResult code) { return Failed(load, code); };
    HKImageFile file = nullptr;
    if (KResult r = KImageFileOpenFromFileA(path.c_str(), nullptr, &file); r < 0) return fail(r);
    for (;;) {
        HKImage image = nullptr;
        if (KResult r = KImageFileReadImage(file, &image); r < 0) {
            KObjectFree(file);
            return fail(r);
        }
        if (!image) break;
        if (load.Images++ == 0) {
            KImageGetWidth(image, &load.Width);
            KImageGetHeight(image, &load.Height);
        }
        KSizeType bytes = 0;
        KImageGetSize(image, &bytes);
        if (bytes > load.LargestImageBytes) load.LargestImageBytes = bytes;
        KObjectFree(image);
    }
    KObjectFree(file);
    return load;
}

// The header-only read of a JPEG 2000 file (its size, no samples), from
// the file's bytes in memory: Images stays 0.
inline LimitFileLoad ReadJpeg2000Info(const std::string &path) {
    LimitFileLoad load;
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    KJpeg2000ImageInfo info = {};
    if (KResult r = KJpeg2000ReadInfoFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, &info); r < 0)
        return Failed(load, r);
    load.Width = info.Width;
    load.Height = info.Height;
    return load;
}

}  // namespace ktest

#endif
