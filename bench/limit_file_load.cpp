// Loads one file the way a user's load does (format by file name, every
// image of it) and prints the result code, the error message and the first
// image's size, the number of images and the pixel bytes of the largest,
// tab-separated, for
// scripts/limit-files-cost.sh, which runs it under /usr/bin/time.
//
// Usage: limit_file_load FILE
#include <cstdio>
#include <string>

#include "KCore.h"
#include "limit_file_loader.hpp"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: limit_file_load FILE\n");
        return 2;
    }
    KCoreStart();
    const ktest::LimitFileLoad load = ktest::LoadEveryImage(argv[1]);
    std::printf("%d\t%ls\t%u x %u\t%d\t%lu\n", static_cast<int>(load.Code), load.Message.c_str(),
                static_cast<unsigned>(load.Width), static_cast<unsigned>(load.Height), load.Images,
                static_cast<unsigned long>(load.LargestImageBytes));
    KCoreStop();
    return 0;
}
