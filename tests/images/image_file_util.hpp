// Helpers of the image-file tests: fixture bytes, netpbm references, images
// reduced to 8-bit RGB or RGBA rows for comparison, and little builders of
// BMP and TIFF bytes.
#ifndef K_TEST_IMAGE_FILE_UTIL_HPP
#define K_TEST_IMAGE_FILE_UTIL_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "KImageFile.h"
#include "KImages.h"
#include "KMemory.h"
#include "image_test_util.hpp"

namespace ktest {

inline std::string FixturePath(const std::string &name) { return std::string(K_TEST_DATA_DIR) + "/images/" + name; }

// The files of a folder of tests/data (the image fixtures "images", a fuzz
// corpus "fuzz/tiff") whose names end in `suffix`, sorted.
inline std::vector<std::string> DataFiles(const std::string &folder, const std::string &suffix = "") {
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(std::string(K_TEST_DATA_DIR) + "/" + folder)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A file's header-only read and its load agree: what the header-only read
// refuses the load refuses with the same code, and the load refuses a file
// whose description reads only for what decoding it needs (a coding, sample
// layout or cost the reader does not take: -5, -6, -10, -13), never because
// the file is cut short.
inline void ExpectInfoAgreesWithLoad(KResult info, KResult load, const std::string &what) {
    if (info < 0) {
        EXPECT_EQ(info, load) << what << ": the header-only read refuses it, the load gives " << load;
    } else if (load < 0) {
        EXPECT_TRUE(load == KE_NotImplemented || load == KE_NotSupported || load == KE_Argument || load == KE_Format)
            << what << ": the header-only read succeeds, the load gives " << load;
    }
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A netpbm image (P5, P6 or P7): samples in file order, 16-bit ones big-endian.
struct Netpbm {
    uint32_t Width = 0, Height = 0, Channels = 0, MaxValue = 0;
    std::vector<uint8_t> Data;
    size_t SampleBytes() const { return MaxValue > 255 ? 2 : 1; }
    uint32_t Sample(uint32_t x, uint32_t y, uint32_t c) const {
        const size_t i = ((size_t(y) * Width + x) * Channels + c) * SampleBytes();
        return SampleBytes() == 2 ? (Data[i] << 8) | Data[i + 1] : Data[i];
    }
};

inline Netpbm ReadNetpbm(const std::string &path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    Netpbm image;
    std::string text(bytes.begin(), bytes.end());
    size_t position = 0;
    auto word = [&]() {
        while (position < text.size() && isspace(static_cast<unsigned char>(text[position]))) ++position;
        size_t start = position;
        while (position < text.size() && !isspace(static_cast<unsigned char>(text[position]))) ++position;
        return text.substr(start, position - start);
    };
    const std::string magic = word();
    if (magic == "P7") {
        for (std::string key = word(); key != "ENDHDR"; key = word()) {
            if (key == "WIDTH") image.Width = std::stoul(word());
            else if (key == "HEIGHT") image.Height = std::stoul(word());
            else if (key == "DEPTH") image.Channels = std::stoul(word());
            else if (key == "MAXVAL") image.MaxValue = std::stoul(word());
            else word();
        }
    } else {
        image.Width = std::stoul(word());
        image.Height = std::stoul(word());
        image.MaxValue = std::stoul(word());
        image.Channels = magic == "P6" ? 3 : 1;
    }
    ++position;  // the single white-space byte after the header
    image.Data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position), bytes.end());
    return image;
}

// The image converted to `format` (8-bit RGB, RGBA or gray) as tightly packed
// rows.
inline std::vector<uint8_t> PixelsAs(HKImage handle, KPixelFormat format) {
    Image converted;
    EXPECT_EQ(0, KImageCreateFromImage(format, 0, handle, converted.Out()));
    if (!converted.Handle) return {};
    const size_t rowBytes = size_t(converted->Width) * K_PIXEL_FORMAT_CHANNEL_COUNT(format);
    std::vector<uint8_t> pixels;
    for (KUInt32 y = 0; y < converted->Height; ++y)
        pixels.insert(pixels.end(), converted.Row(y), converted.Row(y) + rowBytes);
    return pixels;
}

// The raw bytes of the image's rows (plane 0), without padding.
inline std::vector<uint8_t> RawRows(const Image &image, KUInt32 plane = 0) {
    const size_t bits = size_t(KPixelFormatGetBitsPerPixel(image->PixelFormat));
    const size_t rowBytes = (bits * image->Width + 7) / 8;
    std::vector<uint8_t> pixels;
    for (KUInt32 y = 0; y < image->Height; ++y)
        pixels.insert(pixels.end(), image.Row(y, plane), image.Row(y, plane) + rowBytes);
    return pixels;
}

// Little-endian byte building.
struct Bytes {
    std::vector<uint8_t> Data;
    Bytes &U8(uint32_t v) {
        Data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes &U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Bytes &U32(uint32_t v) { return U16(v).U16(v >> 16); }
    Bytes &Raw(std::initializer_list<uint8_t> bytes) {
        Data.insert(Data.end(), bytes);
        return *this;
    }
    Bytes &Raw(const std::vector<uint8_t> &bytes) {
        Data.insert(Data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    size_t Size() const { return Data.size(); }
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) Data[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// A "BM" file header with a BITMAPINFOHEADER-style header of headerSize
// bytes (the fields that fit), then `extra` (masks, palette) and the pixels.
struct BmpSpec {
    uint32_t HeaderSize = 40;
    int32_t Width = 4, Height = 2;
    uint32_t BitCount = 8, Compression = 0, DataSize = 0, ColorsUsed = 0, ColorsImportant = 0;
    uint32_t XPelsPerMeter = 3780, YPelsPerMeter = 3780;
    std::vector<uint8_t> Extra;
    std::vector<uint8_t> Pixels;
};

inline std::vector<uint8_t> BuildBmp(const BmpSpec &spec) {
    Bytes header;
    header.U32(spec.HeaderSize).U32(uint32_t(spec.Width)).U32(uint32_t(spec.Height)).U16(1).U16(spec.BitCount);
    header.U32(spec.Compression).U32(spec.DataSize).U32(spec.XPelsPerMeter).U32(spec.YPelsPerMeter);
    header.U32(spec.ColorsUsed).U32(spec.ColorsImportant);
    header.Data.resize(spec.HeaderSize, 0);
    const uint32_t offset = 14 + spec.HeaderSize + uint32_t(spec.Extra.size());
    Bytes file;
    file.Raw({'B', 'M'}).U32(offset + uint32_t(spec.Pixels.size())).U16(0).U16(0).U32(offset);
    file.Raw(header.Data).Raw(spec.Extra).Raw(spec.Pixels);
    return file.Data;
}

// A grey palette of n 4-byte entries (b, g, r, 0).
inline std::vector<uint8_t> GrayPalette(uint32_t n) {
    std::vector<uint8_t> palette;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t v = static_cast<uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
        palette.insert(palette.end(), {v, v, v, 0});
    }
    return palette;
}

// A little-endian TIFF with one IFD built from entries; values of more than
// four bytes go to a data area after the IFD.
struct TiffEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    std::vector<uint8_t> Value;  // little-endian bytes
};

inline TiffEntry Short(uint16_t tag, std::vector<uint16_t> values) {
    TiffEntry e{tag, 3, uint32_t(values.size()), {}};
    for (uint16_t v : values) e.Value.insert(e.Value.end(), {uint8_t(v), uint8_t(v >> 8)});
    return e;
}

inline TiffEntry Long(uint16_t tag, std::vector<uint32_t> values) {
    TiffEntry e{tag, 4, uint32_t(values.size()), {}};
    for (uint32_t v : values)
        e.Value.insert(e.Value.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    return e;
}

inline TiffEntry Ascii(uint16_t tag, const std::string &text, bool withNul = true) {
    TiffEntry e{tag, 2, 0, std::vector<uint8_t>(text.begin(), text.end())};
    if (withNul) e.Value.push_back(0);
    e.Count = uint32_t(e.Value.size());
    return e;
}

// Builds the file: header, pixel data at offset 8, then the IFD (whose next
// offset is nextIfd), then the data area. Returns the bytes; `dataOffset`
// receives where `pixels` start (always 8).
inline std::vector<uint8_t> BuildTiff(const std::vector<TiffEntry> &entries, const std::vector<uint8_t> &pixels,
                                      uint32_t nextIfd = 0) {
    Bytes file;
    const uint32_t ifdOffset = 8 + uint32_t(pixels.size()) + (pixels.size() & 1);
    file.Raw({'I', 'I'}).U16(42).U32(ifdOffset).Raw(pixels);
    if (pixels.size() & 1) file.U8(0);
    uint32_t dataOffset = ifdOffset + 2 + uint32_t(entries.size()) * 12 + 4;
    Bytes data;
    file.U16(uint32_t(entries.size()));
    for (const TiffEntry &e : entries) {
        file.U16(e.Tag).U16(e.Type).U32(e.Count);
        if (e.Value.size() <= 4) {
            std::vector<uint8_t> field(e.Value);
            field.resize(4, 0);
            file.Raw(field);
        } else {
            file.U32(dataOffset + uint32_t(data.Size()));
            data.Raw(e.Value);
            if (data.Size() & 1) data.U8(0);
        }
    }
    file.U32(nextIfd).Raw(data.Data);
    return file.Data;
}

// The entries of a w x h 8-bit grayscale strip image whose pixels start at 8.
inline std::vector<TiffEntry> GrayEntries(uint32_t w, uint32_t h) {
    return {Long(256, {w}),        Long(257, {h}), Short(258, {8}), Short(259, {1}), Short(262, {1}),
            Long(273, {8}),        Short(277, {1}), Long(278, {h}), Long(279, {w * h})};
}

}  // namespace ktest

#endif
