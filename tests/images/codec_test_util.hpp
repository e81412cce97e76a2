// Helpers of the PNG and JPEG tests: fixture paths, the committed
// expectations of outside decoders, file bytes and image comparisons.
#ifndef K_TEST_CODEC_TEST_UTIL_HPP
#define K_TEST_CODEC_TEST_UTIL_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KImageFile.h"
#include "KImages.h"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "codec_images.hpp"
#include "image_test_util.hpp"

namespace ktest {

inline std::string CodecDataPath(const std::string &name) { return std::string(K_TEST_DATA_DIR) + "/codecs/" + name; }
inline std::string SharedDataPath(const std::string &name) { return std::string(K_SHARED_DATA_DIR) + "/" + name; }

// A path in the test's temporary folder.
inline std::string TempPath(const std::string &name) {
    // The suite and test names go into the file name, so two tests that ask for the same name get
    // different files. Call it only while a test runs: current_test_info() gives null outside one.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "/" + info->test_suite_name() + "_" + info->name() + "_" + name;
}

// A file that cannot be opened gives an empty vector and records no failure, so a test that
// depends on the bytes has to check for that.
inline std::vector<uint8_t> FileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// tests/data/codecs/expectations.txt: "key value" lines.
inline const std::map<std::string, std::string> &Expectations() {
    // Parsed once, on the first call; later calls share the same table until the process ends.
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> entries;
        std::ifstream file(CodecDataPath("expectations.txt"));
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || line[0] == '#') continue;
            const size_t blank = line.find(' ');
            // Only the first blank splits the line: "size 12 34" gives the key "size" and the
            // value "12 34". A line without a blank becomes both key and value, because npos + 1
            // is 0. A repeated key keeps its last value.
            entries[line.substr(0, blank)] = line.substr(blank + 1);
        }
        return entries;
    }();
    return table;
}

// A missing key records a failure but lets the test go on with an empty string.
inline std::string Expected(const std::string &key) {
    auto it = Expectations().find(key);
    EXPECT_NE(Expectations().end(), it) << "no expectation " << key;
    return it == Expectations().end() ? std::string() : it->second;
}

inline std::string Hex(uint64_t value) {
    // Sixteen digits and the closing zero. Leading zeros are kept, so 255 gives 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The image converted to tightly packed 8-bit RGB samples.
inline std::vector<uint8_t> RgbSamples(HKImage handle) {
    Image converted;
    EXPECT_EQ(0, KImageCreateFromImage(K_PIXEL_FORMAT_RGB, 0, handle, converted.Out()));
    // A failed conversion has been recorded above; the empty result keeps the caller from reading
    // a null handle.
    return converted.Handle ? PackedRows(converted.Handle) : std::vector<uint8_t>();
}

// Largest difference between two sample arrays of one size.
inline int MaxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    // The loop stops at the shorter array, since the size check above does not end the function.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Mean absolute difference between two sample arrays of one size.
inline double MeanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    // Two empty arrays give 0 instead of a division by zero.
    return a.empty() ? 0.0 : sum / double(a.size());
}

// A memory stream's bytes.
inline std::vector<uint8_t> StreamBytes(HKStream stream) {
    KInt64 length = 0;
    EXPECT_EQ(0, KStreamGetLength(stream, &length));
    void *buffer = nullptr;
    EXPECT_EQ(0, KMemoryStreamGetBuffer(stream, &buffer));
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    // The bytes are copied, so the result outlives the stream. A null buffer gives an empty
    // vector.
    return bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>();
}

// Owns a stream handle.
struct Stream {
    HKStream Handle = nullptr;
    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() { KObjectFree(Handle); }
    // Frees the handle held so far before its address is handed out, so one Stream can take the
    // results of several calls in turn.
    HKStream *Out() {
        KObjectFree(Handle);
        Handle = nullptr;
        return &Handle;
    }
};

// Owns a block handed out by the library.
struct Block {
    void *Data = nullptr;
    KSizeType Size = 0;
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { KFree(Data); }
    // Copies the block, so the result stays valid after the destructor has freed Data.
    std::vector<uint8_t> Bytes() const {
        const uint8_t *bytes = static_cast<const uint8_t *>(Data);
        return bytes ? std::vector<uint8_t>(bytes, bytes + Size) : std::vector<uint8_t>();
    }
};

}  // namespace ktest

#endif
