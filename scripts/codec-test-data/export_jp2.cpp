// Writes the JPEG 2000 files of this system's writer that OpenJPEG's own
// tools judge when the fixtures are made (scripts/make-jpeg2000-fixtures.py).
//
// Usage: export_jp2 <output directory>
#include <cstdio>
#include <string>

#include "KCore.h"
#include "KJpeg2000.h"
#include "codec_images.hpp"

// Runs a table of save jobs over three synthetic images, one output file per job. A failed save is
// reported and the loop goes on, so one bad profile does not hold back the other files. Exits with
// 2 on wrong usage, 1 if at least one save failed, else 0.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1] + std::string("/");
    KCoreStart();
    HKImage finger = ktest::MakeSyntheticImage(64, 48, 1, 1000, 1000);
    HKImage face = ktest::MakeSyntheticImage(40, 30, 3, 300, 300);
    HKImage faceLarge = ktest::MakeSyntheticImage(160, 120, 3, 0, 0);
    // Jobs only borrow the image handles; finger serves two of them, under profiles 1000 and 0.
    struct Job {
        HKImage Image;
        int Profile;
        const char *Name;
    } jobs[] = {{finger, 1000, "our_fp1000.jp2"},
                {face, 2001, "our_face_lossless.jp2"},
                {faceLarge, 2000, "our_face_lossy.jp2"},
                {finger, 0, "our_default.jp2"}};
    int status = 0;
    for (const Job &job : jobs) {
        const KResult r = KJpeg2000SaveImageToFileWithProfileA(job.Image, job.Profile, (dir + job.Name).c_str());
        if (r < 0) {
            std::fprintf(stderr, "export_jp2: %s failed with %d\n", job.Name, r);
            status = 1;
        }
    }
    // Freed per image, not per job, since finger would otherwise be released twice.
    KObjectFree(finger);
    KObjectFree(face);
    KObjectFree(faceLarge);
    return status;
}
