// Saving to a file by name without losing what the file held: every save of
// an image to a file (the format registry's, the BMP writer's and each
// codec's) goes through KSaveFile.
//
// When the name is a regular file of one name, a symbolic link to one, or
// nothing yet, the content is written to a new file beside it (created
// exclusively, under a hidden name in the same folder, with the permissions a
// new file gets, or from its creation those of the file it replaces, and
// that file's owner and group), flushed to the disk and renamed over the
// target only once every byte was written. A save that fails removes its new
// file and leaves the target as it was; no half-written file ever appears
// under the target's name. A symbolic link stays a link: the file it leads
// to is replaced.
//
// Any other name (a device, a pipe, a directory, a link that leads nowhere,
// a file of several names, a folder where no new file may be created beside
// a file that may be written, a file whose owner or group the new one cannot
// take) is written in place as an opened file always was, but only after
// the whole content was made in memory, so a failure to encode never touches
// it.
//
// A target that exists and may not be written is refused as opening it for
// writing would refuse it: a read-only file is never replaced.
#ifndef K_IMAGES_SAVE_FILE_HPP
#define K_IMAGES_SAVE_FILE_HPP

#include <type_traits>

#include "KStream.h"
#include "KTypes.h"

namespace Vantor::Internal {

// Writes the whole content at the stream's position; 0 or a negative code
// with the error record set. It may be called twice for one save (the second
// time into memory), so it must give the same bytes each time.
using KFileContentWriter = KResult (*)(void *context, HKStream hStream);

// The path is passed to the platform unchanged (A) or converted to the
// locale's multibyte form first (W). A null path gives -11 "szPath is NULL".
// Does not clear the error record.
KResult KSaveFileA(const char *szPath, KFileContentWriter write, void *context);
KResult KSaveFileW(const KWChar *szPath, KFileContentWriter write, void *context);

// The same with any callable `KResult write(HKStream)`.
template <typename Char, typename Write>
KResult KSaveFile(const Char *szPath, Write &&write) {
    using Callable = std::remove_reference_t<Write>;
    const KFileContentWriter call = [](void *context, HKStream hStream) -> KResult {
        return (*static_cast<Callable *>(context))(hStream);
    };
    void *context = const_cast<void *>(static_cast<const void *>(&write));
    if constexpr (std::is_same_v<Char, char>) {
        return KSaveFileA(szPath, call, context);
    } else {
        return KSaveFileW(szPath, call, context);
    }
}

}  // namespace Vantor::Internal

#endif
