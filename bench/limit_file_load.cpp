// Loads one file the way a user's load does (format by file name, every
// image of it), or with --info reads a JPEG 2000 file's header only, and
// prints the result code, the error message and the first image's size, the
// number of images and the pixel bytes of the largest, tab-separated, for
// scripts/limit-files-cost.sh, which runs it under /usr/bin/time.
//
// Usage: limit_file_load [--info] FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "KCore.h"
#include "limit_file_loader.hpp"

int main(int argc, char **argv) {
    const bool info = argc == 3 && std::strcmp(argv[1], "--info") == 0;
    if (argc != 2 && !info) {
        std::fprintf(stderr, "usage: limit_file_load [--info] FILE\n");
        return 2;
    }
    KCoreStart();
    const std::string path = argv[argc - 1];
    const ktest::LimitFileLoad load = info ? ktest::ReadJpeg2000Info(path) : ktest::LoadEveryImage(path);
    std::printf("%d\t%ls\t%u x %u\t%d\t%lu\n", static_cast<int>(load.Code), load.Message.c_str(),
                static_cast<unsigned>(load.Width), static_cast<unsigned>(load.Height), load.Images,
                static_cast<unsigned long>(load.LargestImageBytes));
    KCoreStop();
    return 0;
}
