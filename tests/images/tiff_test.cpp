// The TIFF reader, its decompressors and predictors. The fixtures were
// written by libtiff's own tools (scripts/make-image-fixtures.sh): every
// compression, predictor, byte order, strip, tile and planar variant of one
// image must decode to the same pixels as the netpbm image it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "KTiff.h"
#include "image_file_util.hpp"
#include "last_error.hpp"

using namespace ktest;

namespace {

// An image together with the code its load returned, so a test can check the code first and touch
// the pixels only on success. The handle has one holder at a time: a move hands it over and leaves
// the source null.
struct TiffImage {
    Image Img;
    KResult Result = 0;
    TiffImage() = default;
    TiffImage(TiffImage &&other) noexcept { *this = std::move(other); }
    // Releases the image held so far before taking the new one. Tests that load several files into
    // one variable rely on this, as each later assignment would otherwise leak the earlier image.
    TiffImage &operator=(TiffImage &&other) noexcept {
        KObjectFree(Img.Handle);
        Img.Handle = other.Img.Handle;
        other.Img.Handle = nullptr;
        Result = other.Result;
        return *this;
    }
};

// Loads a fixture by its file name. A failure is not reported here but kept in Result, because
// many tests expect a certain error code. A caller that passes info has to release it with
// KTiffFreeInfo.
TiffImage LoadTiff(const std::string &name, KUInt32 flags = 0, KTiffInfo *info = nullptr) {
    TiffImage loaded;
    loaded.Result = KTiffLoadImageFromFileExA(FixturePath(name).c_str(), flags, info, loaded.Img.Out());
    return loaded;
}

// The same for a file held in memory, mostly one put together by BuildTiff. Flags and info go
// straight to the reader, so a test can compare a load that takes the description with one that
// does not.
TiffImage LoadTiffBytes(const std::vector<uint8_t> &bytes, KUInt32 flags = 0, KTiffInfo *info = nullptr) {
    TiffImage loaded;
    loaded.Result = KTiffLoadImageFromMemoryEx(bytes.data(), KSizeType(bytes.size()), flags, info, loaded.Img.Out());
    return loaded;
}

// Samples of a netpbm image in this machine's order, as the image stores them.
std::vector<uint8_t> NativeSamples(const Netpbm &reference) {
    // Samples of one byte have no byte order, so they are returned as they are.
    if (reference.SampleBytes() == 1) return reference.Data;
    std::vector<uint8_t> out(reference.Data.size());
    for (size_t i = 0; i < out.size(); i += 2) {
        // Netpbm stores 16-bit samples with the high byte first: 0x12 0x34 gives 0x1234, which
        // memcpy then writes in the machine's own order, 34 12 on a little-endian one. Comparing
        // without this step would fail there for every sample whose two bytes differ.
        const uint16_t v = uint16_t(reference.Data[i] << 8 | reference.Data[i + 1]);
        std::memcpy(&out[i], &v, 2);
    }
    return out;
}

// One kind of source image: the middle part of its fixtures' names, the netpbm file with the
// expected pixels, and the pixel format the reader has to choose for it.
struct Variant {
    const char *Kind;
    const char *Reference;
    KPixelFormat Format;
};

const Variant kKinds[] = {
    {"rgb", "rgb.ppm", 0x303003u},   {"gray", "gray.pgm", 0x301001u},     {"gray16", "gray16.pgm", 0x401001u},
    {"rgba", "rgba.pam", 0x304103u}, {"pal8", "pal16.ppm", 0x3403003u},
};

// The last part of the fixture names. Each is combined with each kind, so "rgb" and "lzw_be" give
// t_rgb_lzw_be.tif; a combination without a file is skipped by the loop below.
const char *const kSuffixes[] = {"none",      "lzw",        "packbits",   "lzw_be",         "strips5",
                                 "tiles_lzw", "tiles_none", "lzw_pred2", "lzw_pred2_be"};

TEST(TiffReader, EveryVariantDecodesToTheSourcePixels) {
    // Counts the files really compared, since a missing fixture is skipped silently. Five kinds
    // times nine suffixes make 45, less the two predictor variants of the palette kind 43; the
    // lower bound at the end fails if the fixtures are not found.
    int checked = 0;
    for (const Variant &kind : kKinds) {
        const Netpbm reference = ReadNetpbm(FixturePath(kind.Reference));
        for (const char *suffix : kSuffixes) {
            const std::string name = std::string("t_") + kind.Kind + "_" + suffix + ".tif";
            if (ReadBytes(FixturePath(name)).empty()) continue;  // palette images have no predictor variants
            SCOPED_TRACE(name);
            TiffImage loaded = LoadTiff(name);
            ASSERT_EQ(0, loaded.Result);
            EXPECT_EQ(kind.Format, loaded.Img->PixelFormat);
            ASSERT_EQ(reference.Width, loaded.Img->Width);
            ASSERT_EQ(reference.Height, loaded.Img->Height);
            // An indexed image stores palette positions while the reference holds colours, so it
            // is compared after conversion to RGB. The other kinds are compared sample by sample
            // as stored, which would also show a wrong byte order.
            if (K_PIXEL_FORMAT_IS_INDEXED(kind.Format))
                EXPECT_EQ(reference.Data, PixelsAs(loaded.Img.Handle, K_PIXEL_FORMAT_RGB));
            else
                EXPECT_EQ(NativeSamples(reference), RawRows(loaded.Img));
            ++checked;
        }
    }
    EXPECT_GE(checked, 40);
}

// LZW as libtiff decodes it, each file against libtiff's own decode: tiles that hang past the image's right and
// bottom edges, as libtiff writes them (the last string of a tile's rows
// inside the image runs on past them, and the part that fits is kept;
// scripts/make-image-fixtures.sh), and old-style LZW (codes least
// significant bit first, the width growing once the table is full), as
// written before TIFF 6 (scripts/make-old-lzw-tiff.py).
TEST(TiffReader, LzwDecodesAsLibtiffDecodesIt) {
    const struct {
        const char *Name;
        const char *Reference;
    } cases[] = {
        {"t_lzwtile_flat.tif", "t_lzwtile_flat.pgm"},      // 16 x 20 flat gray, 16 x 16 tiles
        {"t_lzwtile_gray16.tif", "t_lzwtile_gray16.pgm"},  // 16-bit 50 x 90, 48 x 80 tiles
        {"t_lzwtile_text.tif", "t_lzwtile_text.pgm"},      // text-like 40 x 30, 16 x 16 tiles
        {"t_lzwtile_rgb.tif", "t_lzwtile_rgb.ppm"},        // RGB 36 x 18, 16 x 16 tiles
        {"t_gray_lzw_oldstyle.tif", "t_gray_lzw_oldstyle.pgm"},  // old-style 8 x 8 gray, one strip
        {"t_rgb_lzw_oldstyle.tif", "t_rgb_lzw_oldstyle.ppm"},    // old-style 61 x 64 RGB, codes of 9 to 12 bits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const Netpbm reference = ReadNetpbm(FixturePath(c.Reference));
        TiffImage loaded = LoadTiff(c.Name);
        ASSERT_EQ(0, loaded.Result);
        ASSERT_EQ(reference.Width, loaded.Img->Width);
        ASSERT_EQ(reference.Height, loaded.Img->Height);
        EXPECT_EQ(NativeSamples(reference), RawRows(loaded.Img));
    }
}

// What the header-only read refuses, the load refuses with the same code,
// whether or not the caller takes the description: tags that only the
// description keeps are checked for both.
TEST(TiffReader, DescriptionAndImageRefuseTheSameFiles) {
    const std::vector<uint8_t> pixels(6, 1);
    struct Case {
        const char *What;
        std::vector<TiffEntry> Entries;
        KResult Expected;
    };
    std::vector<Case> cases;
    // Puts one entry into a valid 3 x 2 gray directory: it replaces the entry with the same tag,
    // or goes in before the first higher tag. The ascending order has to hold, because a directory
    // out of order is refused with KE_Format and would hide the error meant to be tested.
    auto add = [&](const char *what, const TiffEntry &entry, KResult expected) {
        std::vector<TiffEntry> entries = GrayEntries(3, 2);
        auto at = std::find_if(entries.begin(), entries.end(), [&](const TiffEntry &e) { return e.Tag >= entry.Tag; });
        if (at != entries.end() && at->Tag == entry.Tag) *at = entry;
        else entries.insert(at, entry);
        cases.push_back({what, entries, expected});
    };
    // The value bytes 8, 0, 0, 0 are an offset here, as so many characters cannot fit in the
    // entry. The text would start at byte 8 and run far past the end of the small file, hence
    // KE_EndOfStream and not KE_Format.
    add("ImageDescription of 4294967295 values", TiffEntry{270, 2, 0xFFFFFFFFu, {8, 0, 0, 0}}, KE_EndOfStream);
    add("Software of 2^31 values", TiffEntry{305, 2, 0x80000000u, {8, 0, 0, 0}}, KE_EndOfStream);
    add("Make stored as SHORT", Short(271, {1, 2, 3}), KE_Format);
    add("DateTime with hyphens", Ascii(306, "2024-01-02 03:04:05"), KE_Format);
    add("DateTime of 10 characters", Ascii(306, "2024:01:02"), KE_Format);
    add("PageNumber of 3 values", Short(297, {1, 2, 3}), KE_Format);
    add("CellWidth of 2 values", Short(264, {1, 2}), KE_Format);
    add("strip beyond the end", Long(273, {1u << 30}), KE_EndOfStream);
    add("uncompressed strip of 7 bytes for 6", Long(279, {7}), KE_Format);
    add("tile width 20", Long(322, {20}), KE_Format);
    {
        std::vector<TiffEntry> entries = GrayEntries(3, 2);
        // The tests index GrayEntries by position: 0 to 4 are tags 256, 257, 258, 259 and 262,
        // then 5 is 273, 6 is 277, 7 is 278 and 8 is 279. A change to that list shifts every such
        // index in this file.
        entries[3] = Short(259, {5});
        entries[5] = Long(273, {100000});
        // Four bytes would be a wrong size for six uncompressed pixels, but an LZW strip may have
        // any coded size. That leaves the offset of 100000 as the reason for the refusal.
        entries[8] = Long(279, {4});
        cases.push_back({"LZW strip beyond the end", entries, KE_EndOfStream});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const std::vector<uint8_t> bytes = BuildTiff(c.Entries, pixels);
        KTiffInfo info{};
        // Three paths have to give one code: the description alone, the image alone, and the image
        // with its description. The record is released after each call that may fill it, also
        // after a failed one, so that it can be used again.
        EXPECT_EQ(c.Expected, KTiffReadInfoFromMemory(bytes.data(), KSizeType(bytes.size()), 0, &info));
        KTiffFreeInfo(&info);
        EXPECT_EQ(c.Expected, LoadTiffBytes(bytes).Result);
        EXPECT_EQ(c.Expected, LoadTiffBytes(bytes, 0, &info).Result);
        KTiffFreeInfo(&info);
    }
    // Every fixture and every input of the fuzz corpus.
    std::vector<std::string> files = DataFiles("images", ".tif");
    for (const std::string &path : DataFiles("fuzz/tiff")) files.push_back(path);
    for (const std::string &path : files) {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        // Keeping the other tags makes the reader fetch values it would otherwise pass over, so a
        // file may be refused with the flag and accepted without it. Both calls therefore get the
        // same flags.
        for (KUInt32 flags : {0u, KUInt32(ktlfKeepOtherTags)}) {
            KTiffInfo info{};
            const KResult infoResult = KTiffReadInfoFromMemory(bytes.data(), KSizeType(bytes.size()), flags, &info);
            KTiffFreeInfo(&info);
            ExpectInfoAgreesWithLoad(infoResult, LoadTiffBytes(bytes, flags).Result, path);
        }
    }
}

TEST(TiffReader, RefusedTileShapesAndChunkCountsSayWhatIsWrong) {
    const std::vector<uint8_t> pixels(6, 1);
    // Builds a 3 x 2 gray image in tiles. A width or length of 0 leaves that tag out altogether,
    // and the number of offsets sets how many tiles the directory lists.
    auto tiled = [&](uint32_t width, uint32_t length, std::vector<uint32_t> offsets) {
        std::vector<TiffEntry> entries = GrayEntries(3, 2);
        // Keeps tags 256 to 262 and drops all from 273 on. SamplesPerPixel goes with them and is
        // added again next, ahead of the tile tags, to keep the order ascending.
        entries.resize(5);  // no strips
        entries.push_back(Short(277, {1}));
        if (width) entries.push_back(Long(322, {width}));
        if (length) entries.push_back(Long(323, {length}));
        entries.push_back(Long(324, offsets));
        entries.push_back(Long(325, std::vector<uint32_t>(offsets.size(), 1)));
        // PackBits, so that the byte counts of 1 are no fault in themselves: an uncompressed tile
        // would have to state its exact size.
        entries[3] = Short(259, {32773});
        return BuildTiff(entries, pixels);
    };
    std::vector<TiffEntry> strips = GrayEntries(3, 2);
    // One row a strip makes two strips out of two rows, while the directory still lists a single
    // offset.
    strips[7] = Long(278, {1});
    const struct {
        const char *What;
        std::vector<uint8_t> Bytes;
        const wchar_t *Message;
    } cases[] = {
        {"width 17", tiled(17, 16, {8}), L"TIFF tile width 17 is not a multiple of 16"},
        {"length 20", tiled(16, 20, {8}), L"TIFF tile length 20 is not a multiple of 16"},
        {"no width", tiled(0, 16, {8}), L"TIFF tiles without a TileWidth"},
        {"no length", tiled(16, 0, {8}), L"TIFF tiles without a TileLength"},
        {"tile count", tiled(16, 16, {8, 8}),
         L"TIFF image of 3 x 2 pixels in tiles of 16 x 16 needs 1 tiles; the directory lists 2"},
        {"strip count", BuildTiff(strips, pixels),
         L"TIFF image of 3 x 2 pixels in strips of 1 rows needs 2 strips; the directory lists 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        KTiffInfo info{};
        EXPECT_EQ(KE_Format, KTiffReadInfoFromMemory(c.Bytes.data(), KSizeType(c.Bytes.size()), 0, &info));
        KTiffFreeInfo(&info);
        EXPECT_EQ(KE_Format, LoadTiffBytes(c.Bytes).Result);
        // The message is that of the most recent failure, here the load's, so it is read before
        // anything else can fail.
        EXPECT_EQ(c.Message, LastMessage());
    }
    // A tile width of 0.
    std::vector<TiffEntry> zero = GrayEntries(3, 2);
    // The helper above cannot build this case, since it takes a width of 0 as a missing tag. A tag
    // that is there with the value 0 has its own message.
    zero.push_back(Long(322, {0}));
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(zero, pixels)).Result);
    EXPECT_EQ(L"TIFF tile width is 0", LastMessage());
}

// A tile far wider than the image keeps only the part of its rows inside
// the image; the rest is decoded through a bounded block. 3 x 2 pixels in a
// PackBits tile of 1,048,832 x 16: the samples are those of the tile's
// left edge, its differencing undone.
TEST(TiffReader, WideTileKeepsThePartInsideTheImage) {
    // A multiple of 16, as a tile width has to be, and 256 bytes more than 1,048,576.
    const uint32_t tileWidth = 65552 * 16;  // 1 MB and more a row
    std::vector<uint8_t> coded;
    // All 16 rows are coded although the image shows only two, because a tile is stored at its
    // full length even where it hangs past the image.
    for (uint32_t row = 0; row < 16; ++row) {
        // Each row: 3 literal bytes, then runs of 128 zeros to its end.
        coded.insert(coded.end(), {2, uint8_t(10 + row), 1, 2});
        // After the three literals 1,048,829 zeros remain: 8193 runs of 128 and a last one of 125.
        // Runs end with the row, so each row of the tile can be decoded by itself.
        for (uint32_t left = tileWidth - 3; left != 0;) {
            const uint32_t run = std::min<uint32_t>(left, 128);
            // PackBits writes a run of n as the byte 257 - n followed by the value: 128 becomes
            // 129 and the last run of 125 becomes 132.
            coded.insert(coded.end(), {uint8_t(257 - run), 0});
            left -= run;
        }
    }
    std::vector<TiffEntry> entries = GrayEntries(3, 2);
    entries.resize(5);
    entries[3] = Short(259, {32773});
    entries.push_back(Short(277, {1}));
    entries.push_back(Short(317, {2}));
    entries.push_back(Long(322, {tileWidth}));
    entries.push_back(Long(323, {16}));
    // BuildTiff places the pixel data right behind the 8-byte file header, so the only tile starts
    // at 8.
    entries.push_back(Long(324, {8}));
    entries.push_back(Long(325, {uint32_t(coded.size())}));
    TiffImage loaded = LoadTiffBytes(BuildTiff(entries, coded));
    ASSERT_EQ(0, loaded.Result);
    // Predictor 2 stores differences along the row: 10, 1, 2 add up to 10, 11, 13, and the second
    // row's 11, 1, 2 to 11, 12, 14. The zeros that follow lie outside the image.
    EXPECT_EQ((std::vector<uint8_t>{10, 11, 13, 11, 12, 14}), RawRows(loaded.Img));
}

TEST(TiffReader, PlanarVariantsFillOnePlanePerSample) {
    for (const char *kind : {"rgb", "rgba"}) {
        const Netpbm reference = ReadNetpbm(FixturePath(std::string(kind) == "rgb" ? "rgb.ppm" : "rgba.pam"));
        for (const char *suffix : {"planar", "planar_tiles", "planar_pred2_be"}) {
            const std::string name = std::string("t_") + kind + "_" + suffix + ".tif";
            SCOPED_TRACE(name);
            TiffImage loaded = LoadTiff(name);
            ASSERT_EQ(0, loaded.Result);
            EXPECT_TRUE(K_PIXEL_FORMAT_IS_PLANAR(loaded.Img->PixelFormat));
            EXPECT_EQ(reference.Channels, uint32_t(K_PIXEL_FORMAT_CHANNEL_COUNT(loaded.Img->PixelFormat)));
            for (uint32_t c = 0; c < reference.Channels; ++c) {
                const std::vector<uint8_t> plane = RawRows(loaded.Img, c);
                // The size is compared first, so an empty or short plane counts as a difference
                // and does not pass for want of samples. These kinds have one byte a sample, so a
                // plane holds width times height bytes.
                bool same = plane.size() == size_t(reference.Width) * reference.Height;
                // Rows lie one after the other without padding, so sample i is at column i % width
                // of row i / width. The loop stops at the first difference and the test reports
                // one failure a plane, not one a sample.
                for (size_t i = 0; same && i < plane.size(); ++i)
                    same = plane[i] == reference.Sample(uint32_t(i % reference.Width), uint32_t(i / reference.Width), c);
                EXPECT_TRUE(same) << "plane " << c;
            }
        }
    }
}

TEST(TiffReader, BilevelImagesWithBothFillOrders) {
    const Netpbm reference = ReadNetpbm(FixturePath("bilevel.pgm"));
    for (const char *name : {"t_bilevel_none.tif", "t_bilevel_packbits.tif", "t_bilevel_fill2_lzw.tif",
                             "t_bilevel_fill2_none.tif"}) {
        SCOPED_TRACE(name);
        TiffImage loaded = LoadTiff(name);
        ASSERT_EQ(0, loaded.Result);
        EXPECT_EQ(K_PIXEL_FORMAT_MONOCHROME, loaded.Img->PixelFormat);
        // The image holds eight pixels a byte and the reference one, so both are compared as gray
        // bytes. A fill order left as stored would mirror each group of eight pixels.
        EXPECT_EQ(reference.Data, PixelsAs(loaded.Img.Handle, K_PIXEL_FORMAT_GRAYSCALE));
    }
}

TEST(TiffReader, FloatingPointPredictorInBothByteOrders) {
    const Netpbm gray = ReadNetpbm(FixturePath("gray.pgm"));
    TiffImage plain = LoadTiff("t_float_none.tif");
    ASSERT_EQ(0, plain.Result);
    EXPECT_EQ(0x521001u, plain.Img->PixelFormat);
    // The uncompressed file is the yardstick. Its samples are checked against gray / 255 within
    // 1e-6, and the other files then have to match it bit for bit, since neither the predictor nor
    // the byte order may lose anything.
    const std::vector<uint8_t> expected = RawRows(plain.Img);
    for (size_t i = 0; i < gray.Data.size(); ++i) {
        float v = 0;
        std::memcpy(&v, &expected[i * 4], 4);
        ASSERT_NEAR(gray.Data[i] / 255.0, v, 1e-6) << i;
    }
    for (const char *name : {"t_float_lzw_pred3.tif", "t_float_lzw_pred3_be.tif", "t_float_none_be.tif"}) {
        SCOPED_TRACE(name);
        TiffImage loaded = LoadTiff(name);
        ASSERT_EQ(0, loaded.Result);
        EXPECT_EQ(expected, RawRows(loaded.Img));
    }
}

// Each read takes the next image of the file, so the three formats have to come in this order:
// RGB, 8-bit gray, 16-bit gray.
TEST(TiffReader, ImageFileWalksTheChainOfImages) {
    HKImageFormat tiff = nullptr;
    ASSERT_EQ(0, KImageFormatGetTiff(&tiff));
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatOpenFileFromFileA(tiff, FixturePath("t_multi3.tif").c_str(), &file));
    const KPixelFormat formats[] = {0x303003u, 0x301001u, 0x401001u};
    for (KPixelFormat format : formats) {
        Image image;
        ASSERT_EQ(0, KImageFileReadImage(file, image.Out()));
        ASSERT_NE(nullptr, image.Handle);
        EXPECT_EQ(format, image->PixelFormat);
    }
    Image none;
    // The end of the chain is no error: the read succeeds and hands back a null image. A loop over
    // a file has to test the handle as well as the code.
    EXPECT_EQ(0, KImageFileReadImage(file, none.Out()));
    EXPECT_EQ(nullptr, none.Handle);
    KTiffInfo info{};
    // Starts at the opposite of the expected answer, so the 0 checked below proves that the call
    // wrote it. The byte order further down starts as big-endian for the same reason.
    KBool found = 1;
    EXPECT_EQ(0, KTiffImageFileReadInfo(file, 0, &info, &found));
    EXPECT_EQ(0, found);
    KByteOrder order = kboBigEndian;
    EXPECT_EQ(0, KTiffImageFileGetByteOrder(file, &order));
    EXPECT_EQ(kboLittleEndian, order);
    EXPECT_EQ(0, KImageFileClose(file));
    // A closed file refuses to read, but its object still exists and has to be freed separately.
    EXPECT_EQ(KE_InvalidOperation, KImageFileReadImage(file, none.Out()));
    KObjectFree(file);
}

// Descriptions and images share one position in the chain. Reading the description of the first
// directory uses it up, so the image read after it comes from the second one: RGB is described,
// 8-bit gray is loaded.
TEST(TiffReader, InfoThenImageReadsConsecutiveDirectories) {
    HKImageFormat tiff = nullptr;
    KImageFormatGetTiff(&tiff);
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatOpenFileFromFileA(tiff, FixturePath("t_multi3.tif").c_str(), &file));
    KTiffInfo info{};
    KBool found = 0;
    ASSERT_EQ(0, KTiffImageFileReadInfo(file, ktlfKeepOtherTags, &info, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(3u, info.SamplesPerPixel);
    EXPECT_EQ(5u, info.Compression);
    EXPECT_EQ(2, info.Photometric);
    KTiffFreeInfo(&info);
    // Freeing also clears the pointer, so the same record can be filled again by the next call.
    EXPECT_EQ(nullptr, info.Samples);
    Image second;
    ASSERT_EQ(0, KTiffImageFileReadImage(file, 0, &info, second.Out()));
    EXPECT_EQ(0x301001u, second->PixelFormat);
    EXPECT_EQ(1u, info.SamplesPerPixel);
    KTiffFreeInfo(&info);
    KObjectFree(file);
}

// ---- descriptions built byte by byte ---------------------------------------------

TEST(TiffReader, TagOrderDuplicatesAndRequiredTags) {
    std::vector<uint8_t> pixels(6, 7);
    // Tags out of order.
    std::vector<TiffEntry> entries = GrayEntries(3, 2);
    // Gives the tags 256, 258, 257: each is valid and present, only their order is wrong.
    std::swap(entries[1], entries[2]);
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(entries, pixels)).Result);

    // No photometric interpretation: refused even for the description.
    entries = GrayEntries(3, 2);
    // Position 4 is tag 262, the photometric interpretation.
    entries.erase(entries.begin() + 4);
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(entries, pixels)).Result);
    KTiffInfo info{};
    std::vector<uint8_t> bytes = BuildTiff(entries, pixels);
    EXPECT_EQ(KE_Format, KTiffReadInfoFromMemory(bytes.data(), KSizeType(bytes.size()), 0, &info));

    // A repeated tag is skipped, or kept among the other tags.
    entries = GrayEntries(3, 2);
    // A second tag 262 right behind the first, with the value 0 where the first has 1. Equal
    // neighbours do not count as a wrong order.
    entries.insert(entries.begin() + 5, Short(262, {0}));
    entries.push_back(Short(40000, {5, 6, 7}));
    bytes = BuildTiff(entries, pixels);
    TiffImage loaded = LoadTiffBytes(bytes, ktlfKeepOtherTags, &info);
    ASSERT_EQ(0, loaded.Result);
    // The first of two equal tags decides. The second one is not lost: it heads the other tags,
    // ahead of 40000, because they keep the directory's order.
    EXPECT_EQ(1, info.Photometric);
    ASSERT_EQ(2u, info.OtherTagCount);
    EXPECT_EQ(262, info.OtherTags[0].Tag);
    EXPECT_EQ(40000, info.OtherTags[1].Tag);
    EXPECT_EQ(3u, info.OtherTags[1].Value.Count);
    EXPECT_EQ(6, static_cast<const uint16_t *>(info.OtherTags[1].Value.Values)[1]);
    KTiffFreeInfo(&info);
}

TEST(TiffReader, ByteCountsAndTheirGeometry) {
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
    // Uncompressed without StripByteCounts: computed from the geometry.
    std::vector<TiffEntry> entries = GrayEntries(3, 2);
    // Removes tag 279, the byte counts. Without compression 3 x 2 pixels of one byte can only be 6
    // bytes, so the reader can work the size out.
    entries.pop_back();
    TiffImage loaded = LoadTiffBytes(BuildTiff(entries, pixels));
    ASSERT_EQ(0, loaded.Result);
    EXPECT_EQ(pixels, RawRows(loaded.Img));
    // PackBits without byte counts: refused.
    entries[3] = Short(259, {32773});
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(entries, pixels)).Result);
    // An uncompressed strip whose byte count is not its size.
    entries = GrayEntries(3, 2);
    entries.back() = Long(279, {5});
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(entries, pixels)).Result);
    // RowsPerStrip larger than the image: one strip; absent: one strip too.
    entries = GrayEntries(3, 2);
    // A strip ends with the image at the latest, so 1000 rows a strip still mean two rows and 6
    // bytes, the byte count stated.
    entries[7] = Long(278, {1000});
    EXPECT_EQ(0, LoadTiffBytes(BuildTiff(entries, pixels)).Result);
    entries.erase(entries.begin() + 7);
    EXPECT_EQ(0, LoadTiffBytes(BuildTiff(entries, pixels)).Result);
}

TEST(TiffReader, UnsupportedAndMalformedDescriptions) {
    const std::vector<uint8_t> pixels(6, 0);
    // Replaces an entry in its place; the new entry has to carry the same tag as the old one, or
    // the directory would be out of order.
    auto with = [&](size_t index, const TiffEntry &entry) {
        std::vector<TiffEntry> entries = GrayEntries(3, 2);
        entries[index] = entry;
        return BuildTiff(entries, pixels);
    };
    // JPEG: the description reads, the image is not supported.
    std::vector<uint8_t> jpeg = with(3, Short(259, {7}));
    KTiffInfo info{};
    EXPECT_EQ(0, KTiffReadInfoFromMemory(jpeg.data(), KSizeType(jpeg.size()), 0, &info));
    EXPECT_EQ(7u, info.Compression);
    KTiffFreeInfo(&info);
    EXPECT_EQ(KE_NotSupported, LoadTiffBytes(jpeg).Result);

    std::vector<TiffEntry> orientation = GrayEntries(3, 2);
    // Tag 274 belongs between 273 and 277, which are at positions 5 and 6.
    orientation.insert(orientation.begin() + 6, Short(274, {3}));
    EXPECT_EQ(KE_NotSupported, LoadTiffBytes(BuildTiff(orientation, pixels)).Result);

    std::vector<TiffEntry> tiles = GrayEntries(3, 2);
    tiles.push_back(Long(322, {20}));
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(tiles, pixels)).Result);

    // Photometric 5 with four samples: unsupported, or layout 0 on request.
    std::vector<TiffEntry> cmyk = GrayEntries(1, 1);
    // Four samples of 8 bits make one pixel of 4 bytes. The bit depths, the sample count and the
    // byte count have to change together, or the file would be refused for contradicting itself
    // and not for its photometric code.
    cmyk[2] = Short(258, {8, 8, 8, 8});
    cmyk[4] = Short(262, {5});
    cmyk[6] = Short(277, {4});
    cmyk[8] = Long(279, {4});
    const std::vector<uint8_t> four = {1, 2, 3, 4};
    EXPECT_EQ(KE_NotSupported, LoadTiffBytes(BuildTiff(cmyk, four)).Result);
    TiffImage any = LoadTiffBytes(BuildTiff(cmyk, four), ktlfAnyPhotometric);
    ASSERT_EQ(0, any.Result);
    EXPECT_EQ(0x304000u, any.Img->PixelFormat);

    // No BitsPerSample: the description reads, the image does not.
    std::vector<TiffEntry> noBits = GrayEntries(3, 2);
    noBits.erase(noBits.begin() + 2);
    std::vector<uint8_t> bytes = BuildTiff(noBits, pixels);
    EXPECT_EQ(0, KTiffReadInfoFromMemory(bytes.data(), KSizeType(bytes.size()), 0, &info));
    // A missing BitsPerSample is told as 0 and not filled in, so a caller can see that the tag was
    // absent.
    EXPECT_EQ(0u, info.Samples[0].BitsPerSample);
    KTiffFreeInfo(&info);
    EXPECT_EQ(KE_NotSupported, LoadTiffBytes(bytes).Result);

    // An extra sample of kind 0.
    std::vector<TiffEntry> extra = GrayEntries(1, 1);
    extra[2] = Short(258, {8, 8});
    extra[6] = Short(277, {2});
    extra[8] = Long(279, {2});
    extra.push_back(Short(338, {0}));
    EXPECT_EQ(KE_NotSupported, LoadTiffBytes(BuildTiff(extra, {1, 2})).Result);
    // BlackIsZero with two samples and no ExtraSamples: gray with alpha code 2.
    extra.pop_back();
    TiffImage ga = LoadTiffBytes(BuildTiff(extra, {1, 2}));
    ASSERT_EQ(0, ga.Result);
    EXPECT_EQ(0x302201u, ga.Img->PixelFormat);
}

TEST(TiffReader, ValueRangesResolutionsAndDates) {
    const std::vector<uint8_t> pixels(6, 9);
    std::vector<TiffEntry> white = GrayEntries(3, 2);
    white[4] = Short(262, {0});
    TiffImage loaded = LoadTiffBytes(BuildTiff(white, pixels));
    ASSERT_EQ(0, loaded.Result);
    // Photometric 0 means that 0 is white. The range is given the other way round, from 255 to 0,
    // so black is at the high end.
    EXPECT_EQ(255, *static_cast<KByte *>(loaded.Img->MinValue));
    EXPECT_EQ(0, *static_cast<KByte *>(loaded.Img->MaxValue));

    auto rational = [](uint16_t tag, uint32_t n, uint32_t d) {
        // A rational is two 32-bit numbers, numerator first. Long lays out these same 8 bytes as
        // two values; only the type and the count have to say that they are one rational.
        TiffEntry e = Long(tag, {n, d});
        e.Type = 5;
        e.Count = 1;
        return e;
    };
    std::vector<TiffEntry> res = GrayEntries(3, 2);
    res.push_back(rational(282, 100, 1));
    res.push_back(rational(283, 300, 2));
    res.push_back(Short(296, {3}));
    loaded = LoadTiffBytes(BuildTiff(res, pixels));
    ASSERT_EQ(0, loaded.Result);
    // Unit 3 is the centimetre, and the image gives dots per inch: 100 / 1 times 2.54 is 254, and
    // 300 / 2 times 2.54 is 381. With unit 1 below the numbers have no absolute size, so the
    // resolution is 0.
    EXPECT_FLOAT_EQ(254.0f, loaded.Img->HorzResolution);
    EXPECT_FLOAT_EQ(381.0f, loaded.Img->VertResolution);
    res.back() = Short(296, {1});
    loaded = LoadTiffBytes(BuildTiff(res, pixels));
    EXPECT_EQ(0.0f, loaded.Img->HorzResolution);

    // DateTime: 19 characters without NUL accepted; hyphens refused, with a
    // record or without.
    std::vector<TiffEntry> dated = GrayEntries(3, 2);
    dated.push_back(Ascii(306, "2024:01:02 03:04:05", false));
    KTiffInfo info{};
    loaded = LoadTiffBytes(BuildTiff(dated, pixels), 0, &info);
    ASSERT_EQ(0, loaded.Result);
    // The comparison needs a terminated string, so the reader has to add the NUL that the file
    // leaves out.
    EXPECT_STREQ("2024:01:02 03:04:05", info.DateTime);
    KTiffFreeInfo(&info);
    dated.back() = Ascii(306, "2024-01-02 03:04:05");
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(dated, pixels), 0, &info).Result);
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(dated, pixels)).Result);
}

TEST(TiffReader, PaletteWithShortColourMap) {
    std::vector<TiffEntry> entries = GrayEntries(2, 1);
    entries[4] = Short(262, {3});
    entries[8] = Long(279, {2});
    // Eight bits a pixel need 3 x 256 values, stored as all reds, then all greens, then all blues.
    // The three ramps differ, so a mixed-up channel or index shows.
    std::vector<uint16_t> map(3 * 256);
    for (int i = 0; i < 256; ++i) {
        map[i] = uint16_t(i * 257);
        map[256 + i] = uint16_t(65535 - i);
        map[512 + i] = 1000;
    }
    entries.push_back(Short(320, map));
    TiffImage loaded = LoadTiffBytes(BuildTiff(entries, {3, 200}));
    ASSERT_EQ(0, loaded.Result);
    EXPECT_EQ(0x4403003u, loaded.Img->PixelFormat);
    const uint16_t *palette = static_cast<const uint16_t *>(loaded.Img->Palette);
    // The loaded palette has the channels of one colour side by side, so colour 200 starts at 600.
    // Its red comes from map[200], 51400, and its green from map[456], 65335.
    EXPECT_EQ(200 * 257, palette[200 * 3]);
    EXPECT_EQ(65535 - 200, palette[200 * 3 + 1]);
    // One colour too few, 765 values for 768, is refused although the pixels use only colours 3
    // and 200.
    map.resize(3 * 255);
    entries.back() = Short(320, map);
    EXPECT_EQ(KE_Format, LoadTiffBytes(BuildTiff(entries, {3, 200})).Result);
}

// ---- hostile files -------------------------------------------------------------------

TEST(TiffReader, ChainThatLoopsEndsWithAnError) {
    const std::vector<uint8_t> pixels(6, 1);
    // The IFD lies at 8 + 6 = 14; its next offset points at itself.
    std::vector<uint8_t> bytes = BuildTiff(GrayEntries(3, 2), pixels, 14);
    HKImageFormat tiff = nullptr;
    KImageFormatGetTiff(&tiff);
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(tiff, bytes.data(), KSizeType(bytes.size()), &file));
    Image image;
    EXPECT_EQ(0, KImageFileReadImage(file, image.Out()));
    EXPECT_NE(nullptr, image.Handle);
    // The first image is still delivered, and only the step back to a directory already read
    // fails. The error comes once: the next read finds the chain ended, so a caller that goes on
    // after errors does not run forever.
    EXPECT_EQ(KE_Format, KImageFileReadImage(file, image.Out()));
    EXPECT_EQ(0, KImageFileReadImage(file, image.Out()));
    EXPECT_EQ(nullptr, image.Handle);
    KObjectFree(file);
}

TEST(TiffReader, DeclaredSizesBeyondTheFileAreRefusedBeforeAllocation) {
    const std::vector<uint8_t> pixels(6, 1);
    struct Case {
        const char *What;
        std::vector<TiffEntry> Entries;
        KResult Expected;
    };
    auto base = [] { return GrayEntries(3, 2); };
    std::vector<Case> cases;
    {
        auto e = base();
        e[0] = Long(256, {60000});
        e[1] = Long(257, {60000});
        e[7] = Long(278, {60000});
        // 60000 x 60000 is 3,600,000,000, which still fits in 32 bits. The byte count agrees with
        // the size of the image, so only the missing data is left to refuse it.
        e[8] = Long(279, {3600000000u});
        cases.push_back({"huge uncompressed strip", e, KE_EndOfStream});
    }
    {
        auto e = base();
        e[0] = Long(256, {60000});
        e[1] = Long(257, {60000});
        e[3] = Short(259, {5});
        e[7] = Long(278, {60000});
        // The strip lies within the file this time, but six coded bytes cannot hold 3.6 billion
        // pixels. That is a contradiction in the file, KE_Format, and not an early end.
        e[8] = Long(279, {6});
        cases.push_back({"huge image from six LZW bytes", e, KE_Format});
    }
    {
        auto e = base();
        e[5] = Long(273, {1u << 30});
        cases.push_back({"strip beyond the end", e, KE_EndOfStream});
    }
    {
        auto e = base();
        // 0x40000000 values of 4 bytes are 2^32 bytes, a size that becomes 0 in 32-bit arithmetic
        // and would then seem to fit in any file.
        TiffEntry offsets{273, 4, 0x40000000u, {0, 0, 0, 0}};
        e[5] = offsets;
        cases.push_back({"offset count overflowing 32 bits", e, KE_Format});
    }
    {
        auto e = base();
        // Here the size does not overflow: 0x01000000 values take 64 MB from byte 8 on, which the
        // file does not have.
        TiffEntry offsets{273, 4, 0x01000000u, {8, 0, 0, 0}};
        e[5] = offsets;
        cases.push_back({"offset values beyond the end", e, KE_EndOfStream});
    }
    {
        auto e = base();
        // 2147483632 is a multiple of 16, so the rule on tile shapes lets it through and only its
        // size can be the reason.
        e.push_back(Long(322, {0x7FFFFFF0u}));
        e.push_back(Long(323, {16}));
        e[3] = Short(259, {32773});
        cases.push_back({"tile wider than 32-bit rows", e, KE_Format});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(c.Expected, LoadTiffBytes(BuildTiff(c.Entries, pixels)).Result);
    }
    // Truncated headers.
    const std::vector<uint8_t> good = BuildTiff(base(), pixels);
    // The sizes up to 7 cut the 8-byte header, 15 and 40 the directory that starts at 14. Which of
    // the two codes comes depends on what is missing, so either is accepted.
    for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(15), size_t(40)}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(size));
        const KResult r = LoadTiffBytes(cut).Result;
        EXPECT_TRUE(r == KE_EndOfStream || r == KE_Format) << size << ": " << r;
    }
    // The byte order mark is neither II nor MM; what follows would be a valid little-endian
    // header.
    const std::vector<uint8_t> notTiff = {'I', 'M', 42, 0, 8, 0, 0, 0};
    EXPECT_EQ(KE_Format, LoadTiffBytes(notTiff).Result);
}

TEST(TiffReader, TagValuesAreReadOnlyWhereUsedAndBoundedByTheFileSize) {
    const std::vector<uint8_t> pixels(6, 1);
    // Kept tags whose BYTE values all lie over the file from its 8th byte on:
    // three of them and the directory's own entries read under four times
    // the file's bytes; a fourth is refused, for the entries count too.
    auto build = [&](int tags, uint32_t count) {
        std::vector<TiffEntry> entries = GrayEntries(3, 2);
        for (int i = 0; i < tags; ++i) entries.push_back(TiffEntry{uint16_t(40000 + i), 1, count, {8, 0, 0, 0}});
        return BuildTiff(entries, pixels);
    };
    for (int tags : {3, 4}) {
        SCOPED_TRACE(tags);
        // The values lie over bytes that exist already, so the count does not change the length of
        // the file. It is measured with a count of 0 first, and size - 8 then reaches exactly to
        // the end.
        const uint32_t size = uint32_t(build(tags, 0).size());
        const std::vector<uint8_t> bytes = build(tags, size - 8);
        KTiffInfo info{};
        // With 3 tags the file has 164 bytes, and 150 of directory plus 3 x 156 of values are 618,
        // under 4 x 164 = 656. With 4 tags it has 176, and 162 + 4 x 168 = 834 is over 704.
        const KResult r = KTiffReadInfoFromMemory(bytes.data(), KSizeType(bytes.size()), ktlfKeepOtherTags, &info);
        if (tags == 3) {
            EXPECT_EQ(0, r);
            EXPECT_EQ(3u, info.OtherTagCount);
        } else {
            auto grouped = [](uint64_t v) {
                std::wstring text = std::to_wstring(v);
                // Works from the right, so a comma put in does not move the places still to come:
                // 1234567 becomes 1234,567 and then 1,234,567.
                for (size_t at = text.size(); at > 3; at -= 3) text.insert(at - 3, L",");
                return text;
            };
            // A directory is a 2-byte count, 12 bytes an entry and a 4-byte offset of the next
            // one: 162 bytes for 9 + 4 entries.
            const uint64_t directory = 2 + 12 * (GrayEntries(3, 2).size() + 4) + 4;
            ExpectError(KE_Format, L"TIFF file up to directory 1 needs " + grouped(directory + 4ull * (size - 8)) +
                                       L" bytes of directory entries and tag values; at most " +
                                       grouped(4ull * size) + L" for its " + grouped(size) + L" bytes");
            EXPECT_EQ(KE_Format, r);
        }
        KTiffFreeInfo(&info);
    }
    // A colour map matters only to a palette image: a gray page's is not read.
    std::vector<TiffEntry> entries = GrayEntries(3, 2);
    entries.push_back(TiffEntry{320, 3, 0x7FFFFFFFu, {8, 0, 0, 0}});
    KTiffInfo info{};
    TiffImage loaded = LoadTiffBytes(BuildTiff(entries, pixels), 0, &info);
    EXPECT_EQ(0, loaded.Result);
    // The count would reach far beyond the file, so success and an empty map together show that
    // the tag was passed over and not read in part.
    EXPECT_EQ(0u, info.ColorMap.Count);
    KTiffFreeInfo(&info);
}

// ---- decompression and predictors ------------------------------------------------------

// Writes codes of the given widths, most significant bit first.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<uint32_t, uint32_t>> &codes) {
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    for (auto [code, width] : codes) {
        // Goes from the highest bit down to bit 0; testing before the decrement ends the loop
        // correctly with an unsigned counter.
        for (uint32_t i = width; i-- > 0;) {
            // Starts a zero byte whenever the last one is full, so unused bits at the end stay 0.
            // The 9-bit code 256 alone gives 0x80 0x00.
            if (bits % 8 == 0) out.push_back(0);
            if ((code >> i) & 1) out.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
    return out;
}

// Decodes into a buffer filled beforehand, so bytes the decoder did not write still show the fill
// value. Success is expected for every input, broken ones too: the decoder stops and does not
// report an error.
std::vector<uint8_t> Lzw(const std::vector<uint8_t> &input, size_t outputSize, uint8_t fill = 0xEE) {
    std::vector<uint8_t> output(outputSize, fill);
    EXPECT_EQ(0, KTiffLzwDecode(input.data(), KSizeType(input.size()), output.data(), KSizeType(output.size())));
    return output;
}

TEST(TiffDecompression, LzwExamples) {
    // 256 clears the table and 257 ends the data. Reading b after a adds "ab" as 258, the first
    // free code, so the code 258 repeats both letters.
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'a', 'b'}),
              Lzw(PackCodes({{256, 9}, {97, 9}, {98, 9}, {258, 9}, {257, 9}}), 4));
    // Here 258 is used before it is complete. It can only be the last string plus its own first
    // letter, "aa", which makes three letters in all.
    EXPECT_EQ((std::vector<uint8_t>{'a', 'a', 'a'}), Lzw(PackCodes({{256, 9}, {97, 9}, {258, 9}, {257, 9}}), 3));
    // A code above the next free one ends decoding; the rest keeps its bytes.
    EXPECT_EQ((std::vector<uint8_t>{'a', 0xEE, 0xEE}), Lzw(PackCodes({{256, 9}, {97, 9}, {300, 9}, {98, 9}}), 3));
    // Without an end code decoding goes on until the input ends.
    EXPECT_EQ((std::vector<uint8_t>{'x', 'y', 0xEE}), Lzw(PackCodes({{120, 9}, {121, 9}}), 3));
    // A string that runs past the end of the output keeps the part that fits.
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'a'}), Lzw(PackCodes({{97, 9}, {98, 9}, {258, 9}}), 3));
}

TEST(TiffDecompression, LzwCodeWidthGrowsEarlyAndTheDictionaryStaysBounded) {
    // 97 then 97 again and again: each code after the first adds an entry, at
    // 258, 259, ... The entry at 510 switches to 10-bit codes; once 4096
    // entries exist decoding goes on at 12 bits without adding any.
    std::vector<std::pair<uint32_t, uint32_t>> codes = {{256, 9}, {97, 9}};
    uint32_t next = 258, width = 9;
    const size_t count = 6000;
    for (size_t i = 1; i < count; ++i) {
        codes.push_back({97, width});
        if (next < 4096) {
            // Chosen after a code is written, so it holds from the next one on. Widths grow one
            // entry early: the entry at 510 brings 10 bits, 1022 brings 11 and 2046 brings 12,
            // each while the highest code of the old width is still unused.
            width = next <= 509 ? 9 : next <= 1021 ? 10 : next <= 2045 ? 11 : 12;
            // Entries 258 to 4095 take 3838 of the 5999 codes after the first. The other 2161 are
            // decoded with a full table.
            ++next;
        }
    }
    codes.push_back({257, width});
    // The five spare bytes would show output written after the end code; the first of them is
    // checked below.
    const std::vector<uint8_t> out = Lzw(PackCodes(codes), count + 5);
    EXPECT_EQ(std::vector<uint8_t>(count, 'a'), std::vector<uint8_t>(out.begin(), out.begin() + count));
    EXPECT_EQ(0xEE, out[count]);
    // Any stream whatsoever stays inside an output of one byte.
    std::vector<uint8_t> noise(4096);
    // A fixed pattern, so a failure can be repeated. As 131 is odd, each run of 256 bytes holds
    // every byte value once.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 7);
    Lzw(noise, 1);
}

TEST(TiffDecompression, PackBits) {
    // Like Lzw above, expects success whatever the input and leaves 0xEE where nothing was
    // written.
    auto decode = [](std::vector<uint8_t> in, size_t size) {
        std::vector<uint8_t> out(size, 0xEE);
        EXPECT_EQ(0, KTiffPackBitsDecode(in.data(), KSizeType(in.size()), out.data(), KSizeType(out.size())));
        return out;
    };
    // A negative length byte -n repeats the next byte n + 1 times: 0xFE is -2, so three times. One
    // from 0 to 127 copies n + 1 literals, and 0x80 does nothing.
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xAA, 0xAA}), decode({0xFE, 0xAA}, 3));
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c'}), decode({0x02, 'a', 'b', 'c'}, 3));
    EXPECT_EQ((std::vector<uint8_t>{0xEE}), decode({0x80}, 1));
    // Five literals are announced and two are there. None of them is copied, unlike a literal that
    // is complete but too long for the output, which keeps the part that fits.
    EXPECT_EQ((std::vector<uint8_t>{0xEE, 0xEE}), decode({0x04, 'a', 'b'}, 2));
    EXPECT_EQ((std::vector<uint8_t>{'z', 'z'}), decode({0xFD, 'z'}, 2));  // run of 4 into 2 bytes: the part that fits
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b'}), decode({0x02, 'a', 'b', 'c'}, 2));  // a literal too
}

TEST(TiffPredictors, HorizontalDifferencingAndByteOrder) {
    std::vector<uint8_t> row = {10, 20, 30, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(0, KTiffUndoPredictor(row.data(), 3, 8, 1, 3, 3, kboLittleEndian, 2, nullptr));
    // Each sample adds to the one of the same channel a pixel earlier, three places back: 10, 11,
    // 12 for the first channel. The row is changed in place.
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 11, 21, 31, 12, 22, 32}), row);

    // A big-endian 16-bit row: converted first, then accumulated with wrap.
    std::vector<uint8_t> be = {0xFF, 0xFE, 0x00, 0x03, 0x00, 0x01};
    ASSERT_EQ(0, KTiffUndoPredictor(be.data(), 1, 16, 1, 3, 3, kboBigEndian, 2, nullptr));
    uint16_t values[3];
    std::memcpy(values, be.data(), 6);
    EXPECT_EQ(0xFFFE, values[0]);
    // 0xFFFE + 3 is 0x10001, of which 16 bits keep 1; adding 1 gives the 2 that follows. Adding
    // before the bytes are swapped would carry between the wrong bytes.
    EXPECT_EQ(0x0001, values[1]);
    EXPECT_EQ(0x0002, values[2]);
    EXPECT_EQ(KE_NotSupported, KTiffUndoPredictor(row.data(), 1, 4, 1, 3, 3, kboLittleEndian, 2, nullptr));
}

}  // namespace
