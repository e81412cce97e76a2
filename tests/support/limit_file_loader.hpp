// Loading a file the way a user's load does: the format chosen by the file's
// name, then every image of the file read in turn (a multi-page TIFF yields
// all its pages). Shared by the limits test and bench/limit_file_load.cpp.
#ifndef K_TEST_LIMIT_FILE_LOADER_HPP
#define K_TEST_LIMIT_FILE_LOADER_HPP

#include <string>

#include "KError.h"
#include "KImageFile.h"
#include "KImages.h"

namespace ktest {

struct LimitFileLoad {
    KResult Code = 0;      // the first failure, or 0
    std::wstring Message;  // its message
    KUInt32 Width = 0, Height = 0;  // of the first image
    int Images = 0;        // images read before the end or the failure
    KSizeType LargestImageBytes = 0;  // pixel memory of the largest image
};

inline LimitFileLoad LoadEveryImage(const std::string &path) {
    LimitFileLoad load;
    auto fail = [&load](KResult code) {
        load.Code = code;
        if (HKError error = KErrorGetLast()) {
            const KInt32 length = KErrorGetMessage(error, nullptr);
            std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
            KErrorGetMessage(error, text.data());
            text.resize(static_cast<size_t>(length > 0 ? length : 0));
            load.Message = text;
        }
        return load;
    };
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

}  // namespace ktest

#endif
