// The BMP reader and writer: files of other writers (ImageMagick, netpbm)
// against the netpbm images they were made from, every type the writer
// offers read back (and, where the tools are installed, read by them),
// headers built byte by byte for the kinds no common tool writes, and
// hostile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KBmp.h"
#include "KMemoryStream.h"
#include "image_file_util.hpp"
#include "last_error.hpp"

using namespace ktest;

namespace {

// Checks BMP loading and saving by sending pictures through both and by feeding the reader files
// assembled in memory. FromNetpbm and IndexedPal16 turn fixtures into images, SaveBmp makes file
// bytes of them, and LoadBmp returns image, header information and result code together in a
// Loaded. Pixels are then compared raw, or after conversion to a common format where the storage
// may differ. Tests of malformed input look only at the result code or the message. A Loaded owns
// its image handle and palette, and a move hands both over so that they have one owner.
struct Loaded {
    Image Img;
    KResult Result = 0;
    KBmpInfo Info{};
    Loaded() = default;
    // The members first take their defaults, so the assignment that does the work finds a zeroed
    // Info to release.
    Loaded(Loaded &&other) noexcept { *this = std::move(other); }
    Loaded &operator=(Loaded &&other) noexcept {
        // What the target holds is released first, since tests assign a second load to the same
        // variable.
        KObjectFree(Img.Handle);
        KBmpFreeInfo(&Info);
        Img.Handle = other.Img.Handle;
        other.Img.Handle = nullptr;
        Info = other.Info;
        // Copying Info copied the Palette pointer, and both destructors call KBmpFreeInfo;
        // clearing the source's pointer leaves the palette with one owner.
        other.Info.Palette = nullptr;
        Result = other.Result;
        return *this;
    }
    ~Loaded() { KBmpFreeInfo(&Info); }
};

Loaded LoadBmp(const std::vector<uint8_t> &bytes) {
    Loaded loaded;
    // The code is stored, not checked, so that the same helper serves files that must load and
    // files that must be refused.
    loaded.Result =
        KBmpLoadImageFromMemoryEx(bytes.data(), KSizeType(bytes.size()), 0, &loaded.Info, loaded.Img.Out());
    return loaded;
}

// An image holding a netpbm picture (8-bit gray, RGB or RGBA).
void FromNetpbm(const Netpbm &source, Image &image) {
    // Any channel count other than 1 or 3 is taken as RGBA, so such a source must have four bytes
    // per pixel.
    const KPixelFormat format = source.Channels == 1   ? K_PIXEL_FORMAT_GRAYSCALE
                                : source.Channels == 3 ? K_PIXEL_FORMAT_RGB
                                                       : K_PIXEL_FORMAT_RGBA;
    // The two resolutions differ on purpose of the header test, which expects them back per axis.
    EXPECT_EQ(0, KImageCreate(format, source.Width, source.Height, 0, 96.0f, 500.0f, image.Out()));
    const size_t row = size_t(source.Width) * source.Channels;
    // The source rows are packed while the image has its own stride, so each row is copied by
    // itself.
    for (uint32_t y = 0; y < source.Height; ++y) std::memcpy(image.Row(y), &source.Data[y * row], row);
}

// The pal16 picture as a 4-bit indexed image over its 16 colours.
void IndexedPal16(bool alphaPalette, Image &image) {
    const Netpbm source = ReadNetpbm(FixturePath("pal16.ppm"));
    const KPixelFormat format = alphaPalette ? 0x3304103u : 0x3303003u;
    const size_t entry = alphaPalette ? 4 : 3;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> indices;
    for (size_t p = 0; p < size_t(source.Width) * source.Height; ++p) {
        const uint8_t *rgb = &source.Data[p * 3];
        // The palette is built in order of first appearance. The search compares three colour
        // bytes and passes over the alpha, so a colour gets one entry in either layout. The
        // picture must hold at most 16 colours, or an index would not fit its 4 bits.
        size_t i = 0;
        while (i < palette.size() / entry && std::memcmp(&palette[i * entry], rgb, 3) != 0) ++i;
        if (i == palette.size() / entry) {
            palette.insert(palette.end(), rgb, rgb + 3);
            // Each entry gets its own alpha, from 255 for index 0 down to 120 for index 15, so a
            // lost or misplaced alpha shows up in a comparison.
            if (alphaPalette) palette.push_back(uint8_t(255 - i * 9));
        }
        indices.push_back(uint8_t(i));
    }
    EXPECT_EQ(0, KImageCreateEx(format, nullptr, nullptr, palette.data(), KUInt32(palette.size() / entry),
                                source.Width, source.Height, 0, 72.0f, 72.0f, image.Out()));
    for (uint32_t y = 0; y < source.Height; ++y) {
        // The nibbles are ORed in below, so the row must start at zero; this also clears the
        // unused half byte of an odd width. The even pixel takes the high nibble: indices 1 and 2
        // become 0x12.
        std::memset(image.Row(y), 0, image->Stride);
        for (uint32_t x = 0; x < source.Width; ++x)
            image.Row(y)[x / 2] |= uint8_t(indices[y * source.Width + x] << (x % 2 ? 0 : 4));
    }
}

// Returns the saved file as a vector. The checks use EXPECT because gtest's ASSERT macros cannot
// be used in a function that returns a value.
std::vector<uint8_t> SaveBmp(HKImage image, KBmpType type, KBool bottomUp = 1) {
    KBmpSaveParams params{type, bottomUp};
    void *buffer = nullptr;
    KSizeType size = 0;
    EXPECT_EQ(0, KBmpSaveImageToMemoryEx(image, &params, &buffer, &size)) << "type " << type;
    std::vector<uint8_t> bytes(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
    // The saver allocated the buffer and the caller must release it with KFree, which can happen
    // here because the bytes have been copied.
    KFree(buffer);
    return bytes;
}

// 8-bit value after n-bit quantisation as the writer and reader do it.
uint8_t Quantised(uint8_t value, int bits) {
    // The low bits are dropped, the rest is spread over 16 bits and the high byte kept. With 5
    // bits, 200 becomes 25, then 25 * 65535 / 31 = 52850, then 206. The ends stay exact: 0 gives 0
    // and 255 gives 255.
    const uint32_t q = value >> (8 - bits);
    return uint8_t((q * 65535u / ((1u << bits) - 1)) >> 8);
}

// ---- files of other writers -------------------------------------------------------------

TEST(BmpReader, FilesOfOtherWritersGiveTheSourcePixels) {
    // Several files share one reference, so differences in header, bit depth and run-length coding
    // must vanish in the decoded pixels; the header kind is checked separately.
    struct Case {
        const char *File, *Reference;
        KInt32 HeaderKind;
    } cases[] = {
        {"im_rgb24.bmp", "rgb.ppm", kbhWindows},       {"im_rgb24_v5.bmp", "rgb.ppm", kbhWindowsV5},
        {"im_pal8.bmp", "pal16.ppm", kbhWindows},      {"im_rle8.bmp", "pal16.ppm", kbhWindows},
        {"pbm_rgb24.bmp", "rgb.ppm", kbhWindows},      {"pbm_os2_rgb24.bmp", "rgb.ppm", kbhOs2V1},
        {"pbm_os2_pal4.bmp", "pal16.ppm", kbhOs2V1},   {"pbm_pal4.bmp", "pal16.ppm", kbhWindows},
        {"im_gray8.bmp", "gray.pgm", kbhWindows},      {"pbm_bilevel.bmp", "bilevel.pgm", kbhWindows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.File);
        Loaded loaded = LoadBmp(ReadBytes(FixturePath(c.File)));
        ASSERT_EQ(0, loaded.Result);
        EXPECT_EQ(c.HeaderKind, loaded.Info.HeaderKind);
        const Netpbm reference = ReadNetpbm(FixturePath(c.Reference));
        // Converting to the reference's own format makes indexed and direct-colour images
        // comparable with it.
        const KPixelFormat as = reference.Channels == 1 ? K_PIXEL_FORMAT_GRAYSCALE : K_PIXEL_FORMAT_RGB;
        EXPECT_EQ(reference.Data, PixelsAs(loaded.Img.Handle, as));
    }
}

TEST(BmpReader, AlphaOfAnotherWriterMeansTheSame) {
    Loaded loaded = LoadBmp(ReadBytes(FixturePath("im_rgba32.bmp")));
    ASSERT_EQ(0, loaded.Result);
    EXPECT_EQ(K_PIXEL_FORMAT_RGBA, loaded.Img->PixelFormat);
    // The rows are compared without conversion, so the alpha bytes must match as well as the
    // colours.
    EXPECT_EQ(ReadNetpbm(FixturePath("rgba.pam")).Data, RawRows(loaded.Img));
}

// ---- the writer --------------------------------------------------------------------------

TEST(BmpWriter, EveryTypeReadsBack) {
    const Netpbm rgb = ReadNetpbm(FixturePath("rgb.ppm"));
    const Netpbm rgba = ReadNetpbm(FixturePath("rgba.pam"));
    const Netpbm pal16 = ReadNetpbm(FixturePath("pal16.ppm"));
    const Netpbm bilevel = ReadNetpbm(FixturePath("bilevel.pgm"));
    Image rgbImage, rgbaImage, indexed, indexedAlpha, gray;
    FromNetpbm(rgb, rgbImage);
    FromNetpbm(rgba, rgbaImage);
    FromNetpbm(bilevel, gray);
    IndexedPal16(false, indexed);
    IndexedPal16(true, indexedAlpha);
    // The bilevel picture as a 1-bit image with an RGBA palette.
    const uint8_t blackWhite[] = {0, 0, 0, 255, 255, 255, 255, 128};
    Image bilevelAlpha;
    ASSERT_EQ(0, KImageCreateEx(0x1304103u, nullptr, nullptr, blackWhite, 2, bilevel.Width, bilevel.Height, 0, 0, 0,
                                bilevelAlpha.Out()));
    for (uint32_t y = 0; y < bilevel.Height; ++y) {
        std::memset(bilevelAlpha.Row(y), 0, bilevelAlpha->Stride);
        for (uint32_t x = 0; x < bilevel.Width; ++x)
            if (bilevel.Sample(x, y, 0)) bilevelAlpha.Row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
    }

    // Each type is stored in both row orders; the pixels must come back the same way up, and the
    // order itself is checked through Info.BottomUp.
    for (KBool bottomUp : {1, 0}) {
        for (int type = 1; type <= 14; ++type) {
            if (type >= 4 && type <= 6) continue;  // palettes with alpha: refused by the savers, below
            SCOPED_TRACE("type " + std::to_string(type) + (bottomUp ? " bottom-up" : " top-down"));
            // The source is chosen to suit the type: the two-colour picture for type 1, at most 16
            // colours for types 2 and 3, and an image with alpha for types 10 and 14.
            HKImage source = type == 1                ? gray.Handle
                             : type <= 3              ? indexed.Handle
                             : type <= 6              ? indexedAlpha.Handle
                             : type == 10 || type == 14 ? rgbaImage.Handle
                                                      : rgbImage.Handle;
            if (type == 4) source = bilevelAlpha.Handle;
            const std::vector<uint8_t> bytes = SaveBmp(source, KBmpType(type), bottomUp);
            Loaded loaded = LoadBmp(bytes);
            ASSERT_EQ(0, loaded.Result);
            EXPECT_EQ(bottomUp, loaded.Info.BottomUp);
            if (type <= 4 && type != 2 && type != 3) {
                EXPECT_EQ(bilevel.Data, PixelsAs(loaded.Img.Handle, K_PIXEL_FORMAT_GRAYSCALE));
            } else if (type <= 3) {
                EXPECT_EQ(pal16.Data, PixelsAs(loaded.Img.Handle, K_PIXEL_FORMAT_RGB));
            } else if (type <= 6) {
                EXPECT_EQ(pal16.Data, PixelsAs(loaded.Img.Handle, K_PIXEL_FORMAT_RGB));
            } else if (type <= 10) {
                const Netpbm &reference = type == 10 ? rgba : rgb;
                // Type 9 keeps 6 bits of green, the other types of this branch 5, so the expected
                // value of the same pixel differs by type.
                const int green = type == 9 ? 6 : 5;
                std::vector<uint8_t> expected;
                // The loop counts the pixels of the RGB picture even when the reference is the
                // RGBA one, so the two fixtures must have the same size.
                for (size_t p = 0; p < size_t(rgb.Width) * rgb.Height; ++p) {
                    const uint8_t *px = &reference.Data[p * reference.Channels];
                    expected.insert(expected.end(), {Quantised(px[0], 5), Quantised(px[1], green), Quantised(px[2], 5)});
                    // One bit of alpha survives: 128 and above read back as 255, anything lower as
                    // 0.
                    if (type == 10) expected.push_back(px[3] >= 128 ? 255 : 0);
                }
                EXPECT_EQ(type == 10 ? K_PIXEL_FORMAT_RGBA : K_PIXEL_FORMAT_RGB, loaded.Img->PixelFormat);
                EXPECT_EQ(expected, RawRows(loaded.Img));
            } else if (type == 14) {
                EXPECT_EQ(rgba.Data, RawRows(loaded.Img));
            } else {
                // The remaining types lose nothing, so the source bytes themselves are expected.
                EXPECT_EQ(rgb.Data, RawRows(loaded.Img));
            }
        }
    }
}

TEST(BmpWriter, HeaderFieldsOfADefaultSave) {
    Image image;
    FromNetpbm(ReadNetpbm(FixturePath("rgb.ppm")), image);
    const std::vector<uint8_t> bytes = SaveBmp(image.Handle, kbtRgb24);
    // Rows are padded to a multiple of 4: 23 * 3 = 69 becomes 72. With 14 + 40 = 54 header bytes
    // and 17 rows the file has 1278 bytes.
    const uint32_t rowSize = (23 * 3 + 3) / 4 * 4;
    EXPECT_EQ(54u + rowSize * 17, bytes.size());
    Loaded loaded = LoadBmp(bytes);
    ASSERT_EQ(0, loaded.Result);
    // The file stores whole pixels per metre: 96 per inch is 3779.5, stored as 3780, and 500 per
    // inch is stored as 19685.
    EXPECT_EQ(3780u, loaded.Info.HorzResolution);
    EXPECT_EQ(19685u, loaded.Info.VertResolution);
    // Reading converts the rounded numbers back: 3780 * 0.0254 = 96.012, kept to two decimals as
    // 96.01, so 96 does not survive exactly. 19685 gives 499.999 and thus 500.
    EXPECT_FLOAT_EQ(96.01f, loaded.Img->HorzResolution);
    EXPECT_FLOAT_EQ(500.0f, loaded.Img->VertResolution);
    // Row padding is zero.
    for (uint32_t y = 0; y < 17; ++y) EXPECT_EQ(0, bytes[54 + y * rowSize + 23 * 3]);

    // The alpha byte of a type-14 pixel is the alpha itself.
    Image rgba;
    FromNetpbm(ReadNetpbm(FixturePath("rgba.pam")), rgba);
    // Saving top-down puts row 0 first in the file, so its first pixel follows the 14-byte file
    // header and the 108-byte information header. Alpha is the last of its four bytes, after blue,
    // green and red.
    const std::vector<uint8_t> argb = SaveBmp(rgba.Handle, kbtArgb32, 0);
    EXPECT_EQ(rgba.Row(0)[3], argb[14 + 108 + 3]);

    // A 16-bit gray image becomes 8-bit indexed with the gray palette.
    Image gray16;
    ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_GRAYSCALE_16, 3, 1, 0, 0, 0, gray16.Out()));
    // The variable starts with a type that neither query should return, so a call that left it
    // untouched would fail the check.
    KBmpType type = kbtRgb24;
    EXPECT_EQ(0, KBmpGetImageType(gray16.Handle, &type));
    EXPECT_EQ(kbtIndexed8, type);
    EXPECT_EQ(0, KBmpGetImageType(rgba.Handle, &type));
    EXPECT_EQ(kbtArgb32, type);
}

TEST(BmpWriter, AlphaPaletteTypesOnlyIntoPixels) {
    Image indexedAlpha;
    IndexedPal16(true, indexedAlpha);
    KBmpSaveParams params{kbtIndexedAlpha4, 1};
    void *buffer = nullptr;
    KSizeType size = 0;
    // The file saver refuses this type, though the compatibility query below accepts the same
    // image and parameters; only the pixel export carries the palette alpha.
    EXPECT_EQ(KE_Argument, KBmpSaveImageToMemoryEx(indexedAlpha.Handle, &params, &buffer, &size));
    KBool flag = 0;
    EXPECT_EQ(0, KBmpIsImageCompatible(indexedAlpha.Handle, &params, KTrue, &flag));
    EXPECT_EQ(1, flag);

    // 23 pixels of 4 bits need 12 bytes, already a multiple of 4, for each of 17 rows.
    std::vector<uint8_t> pixels(12 * 17);
    void *palette = nullptr;
    KUInt32 length = 0;
    KBool alphaPalette = 0;
    ASSERT_EQ(0, KBmpSaveImageToPixels(indexedAlpha.Handle, kbtIndexedAlpha4, pixels.data(), 0, 0, &palette, &length,
                                       &alphaPalette));
    EXPECT_EQ(1, alphaPalette);
    // This must hold before the comparison, which reads length * 4 bytes from both palettes.
    ASSERT_EQ(indexedAlpha->PaletteLength, length);
    EXPECT_EQ(0, std::memcmp(palette, indexedAlpha->Palette, length * 4));
    // The exported palette belongs to the caller, as the saved buffer in SaveBmp does.
    KFree(palette);
    // The export starts with the top row, and the packed indices are the same as in the image.
    EXPECT_EQ(0, std::memcmp(pixels.data(), indexedAlpha.Row(0), 12));
}

TEST(BmpWriter, PremultipliedTypeOnlyIntoPixels) {
    Image rgba;
    FromNetpbm(ReadNetpbm(FixturePath("rgba.pam")), rgba);
    KBmpSaveParams params{kbtPArgb32, 1};
    HKStream stream = nullptr;
    ASSERT_EQ(0, KMemoryStreamCreate(&stream));
    // A stream receives a whole file, and files of this type are refused; the export below
    // produces bare pixels.
    EXPECT_EQ(KE_Argument, KBmpSaveImageToStreamEx(rgba.Handle, &params, stream));
    KObjectFree(stream);

    std::vector<uint8_t> pixels(23 * 4 * 17);
    // The outputs start with values that cannot be right, so the checks for null and 0 show that
    // the call wrote them for a type without a palette.
    void *palette = reinterpret_cast<void *>(1);
    KUInt32 length = 9;
    KBool alphaPalette = 1;
    ASSERT_EQ(0, KBmpSaveImageToPixels(rgba.Handle, kbtPArgb32, pixels.data(), 0, 0, &palette, &length,
                                       &alphaPalette));
    EXPECT_EQ(nullptr, palette);
    EXPECT_EQ(0u, length);
    const KByte *first = rgba.Row(0) + 4;  // pixel 1 of row 0
    EXPECT_EQ(first[3], pixels[4 + 3]);
    // Red is byte 0 in the RGBA image and byte 2 in the exported pixel. It is scaled by alpha: 200
    // with alpha 128 becomes about 100.4, and a tolerance of 1 allows for either rounding.
    EXPECT_NEAR(first[0] * first[3] / 255.0, pixels[4 + 2], 1.0);
    // One byte less than the 92 that a row of 23 pixels needs is refused.
    EXPECT_EQ(KE_Argument, KBmpSaveImageToPixels(rgba.Handle, kbtPArgb32, pixels.data(), 23 * 4 - 1, 0, &palette,
                                                 &length, &alphaPalette));
}

// Writes a file of every type and lets an outside reader decode it, when one
// is installed (the build machines have none; the developers' have).
TEST(BmpWriter, OutsideReadersSeeTheSamePixels) {
    // The command's exit status decides: without the tool the test is reported as skipped, not
    // failed.
    if (std::system("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick not installed";
    Image rgbImage;
    FromNetpbm(ReadNetpbm(FixturePath("rgb.ppm")), rgbImage);
    Image rgbaImage;
    FromNetpbm(ReadNetpbm(FixturePath("rgba.pam")), rgbaImage);
    Image indexed, indexedAlpha;
    IndexedPal16(false, indexed);
    IndexedPal16(true, indexedAlpha);
    const std::string dir = ::testing::TempDir();
    for (int type = 2; type <= 14; ++type) {
        // SaveBmp would fail for these types, because the savers refuse palettes with alpha.
        if (type >= 4 && type <= 6) continue;
        SCOPED_TRACE("type " + std::to_string(type));
        HKImage source = type <= 3 ? indexed.Handle : type <= 6 ? indexedAlpha.Handle
                         : type == 10 || type == 14 ? rgbaImage.Handle : rgbImage.Handle;
        const std::string bmp = dir + "/kbmp_type" + std::to_string(type) + ".bmp";
        const std::string raw = bmp + ".rgba";
        WriteBytes(bmp, SaveBmp(source, KBmpType(type)));
        // The tool writes bare 8-bit RGBA without a header, so its output can be compared byte for
        // byte with converted pixels.
        ASSERT_EQ(0, std::system(("convert '" + bmp + "' -depth 8 'rgba:" + raw + "' 2>/dev/null").c_str()));
        const std::vector<uint8_t> outside = ReadBytes(raw);
        // Both sides decode the same saved file, so the loss of the 16-bit types appears on both
        // and needs no model of the quantisation here.
        Loaded ours = LoadBmp(ReadBytes(bmp));
        ASSERT_EQ(0, ours.Result);
        const std::vector<uint8_t> expected = PixelsAs(ours.Img.Handle, K_PIXEL_FORMAT_RGBA);
        ASSERT_EQ(expected.size(), outside.size());
        const bool alpha = type == 10 || type == 14;
        for (size_t i = 0; i < expected.size(); ++i) {
            // Byte 3 of each pixel is alpha; for types that store none, readers need not agree on
            // what to report.
            if (i % 4 == 3 && !alpha) continue;
            if (i % 4 == 3 && type == 10) {
                // A 1-bit alpha: opaque or transparent, whatever scale a reader uses.
                ASSERT_EQ(expected[i] >= 128, outside[i] >= 128) << "byte " << i;
                continue;
            }
            ASSERT_EQ(expected[i], outside[i]) << "byte " << i;
        }
        // A second reader checks type 11 only if it is installed. Its result is compared with the
        // source picture itself, since this type loses no colour.
        if (type == 11 && std::system("bmptopnm -version > /dev/null 2>&1") == 0) {
            ASSERT_EQ(0, std::system(("bmptopnm '" + bmp + "' > '" + raw + ".ppm' 2>/dev/null").c_str()));
            EXPECT_EQ(ReadNetpbm(FixturePath("rgb.ppm")).Data, ReadNetpbm(raw + ".ppm").Data);
        }
        // A failed ASSERT returns before this point and leaves both files in the temporary
        // directory.
        std::remove(bmp.c_str());
        std::remove(raw.c_str());
    }
}

// ---- headers built byte by byte -------------------------------------------------------------

TEST(BmpReader, RunLengthData) {
    // RLE4 without an end-of-bitmap code: what the data does not reach is 0.
    BmpSpec rle4;
    rle4.BitCount = 4;
    rle4.Compression = 2;
    rle4.Width = 5;
    rle4.Height = 2;
    rle4.ColorsUsed = 16;
    rle4.Extra = GrayPalette(16);
    // The bytes read as a run of 3 pixels alternating 1 and 2, an end of line, then 3 literal
    // pixels A, B, C in two bytes. A single 0 is left over, half a code, and the load must still
    // succeed.
    rle4.Pixels = {0x03, 0x12, 0x00, 0x00, 0x00, 0x03, 0xAB, 0xC0, 0x00};  // 1 2 1 | abs A B C
    rle4.DataSize = uint32_t(rle4.Pixels.size());
    Loaded loaded = LoadBmp(BuildBmp(rle4));
    ASSERT_EQ(0, loaded.Result);
    EXPECT_EQ(0x3303003u, loaded.Img->PixelFormat);
    // Bottom-up: the first stored row is the last image row.
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x10, 0x00}), std::vector<uint8_t>(loaded.Img.Row(1), loaded.Img.Row(1) + 3));
    EXPECT_EQ((std::vector<uint8_t>{0xAB, 0xC0, 0x00}), std::vector<uint8_t>(loaded.Img.Row(0), loaded.Img.Row(0) + 3));

    // RLE8: a run longer than the row continues on the next; positions beyond
    // the width in the padded row are not stored; a delta skips.
    BmpSpec rle8;
    rle8.Compression = 1;
    rle8.Width = 3;
    rle8.Height = 3;
    rle8.ColorsUsed = 256;
    rle8.Extra = GrayPalette(256);
    // The pairs are a run of six 7s, the escape 0, 2 with its offsets 1 and 1, a run of one 9, and
    // the end of the bitmap.
    rle8.Pixels = {0x06, 0x07, 0x00, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00, 0x01};
    rle8.DataSize = uint32_t(rle8.Pixels.size());
    // Assigning over the first result releases its image and palette before taking the new ones.
    loaded = LoadBmp(BuildBmp(rle8));
    ASSERT_EQ(0, loaded.Result);
    // Row positions: 4 per padded row. Run of 6 sevens: 4 in the first row
    // (3 stored), 2 in the second; delta (1, 1) moves to x 3 of the third
    // row's... position 3 of row 2 lies beyond the width: nothing stored.
    EXPECT_EQ((std::vector<uint8_t>{7, 7, 7}), std::vector<uint8_t>(loaded.Img.Row(2), loaded.Img.Row(2) + 3));
    EXPECT_EQ((std::vector<uint8_t>{7, 7, 0}), std::vector<uint8_t>(loaded.Img.Row(1), loaded.Img.Row(1) + 3));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), std::vector<uint8_t>(loaded.Img.Row(0), loaded.Img.Row(0) + 3));
}

TEST(BmpReader, Os2Headers) {
    // OS/2 1.x: 12-byte header, 8 bits, 256 palette entries of 3 bytes.
    Bytes os2;
    // The palette follows the 12-byte header directly, so the pixels start at 14 + 12 + 768 = 794.
    // The file size field is left at 0, and the reader must not rely on it.
    os2.Raw({'B', 'M'}).U32(0).U16(0).U16(0).U32(14 + 12 + 768).U32(12).U16(2).U16(1).U16(1).U16(8);
    // Entries are stored as blue, green, red. Index 5 is blue 5, green 250, red 9 and must read as
    // RGB 9, 250, 5; index 250 swaps green and blue, so a wrong channel order shows.
    for (int i = 0; i < 256; ++i) os2.Raw({uint8_t(i), uint8_t(255 - i), 9});
    os2.Raw({5, 250, 0, 0});
    Loaded loaded = LoadBmp(os2.Data);
    ASSERT_EQ(0, loaded.Result);
    EXPECT_EQ(kbhOs2V1, loaded.Info.HeaderKind);
    EXPECT_EQ(768u, loaded.Info.PaletteSize);
    EXPECT_EQ((std::vector<uint8_t>{9, 250, 5, 9, 5, 250}), PixelsAs(loaded.Img.Handle, K_PIXEL_FORMAT_RGB));

    // The 1.x sides are unsigned: 1 x 65500 and 65500 x 1, 8-bit gray as
    // ppmtobmp -os2 writes them (rows bottom-up, padded to 4 bytes), load at
    // their size with every pixel.
    for (const auto &[width, height] : {std::pair<uint16_t, uint16_t>{1, 65500}, {65500, 1}}) {
        SCOPED_TRACE(width);
        const uint32_t rowSize = (width + 3u) / 4 * 4;
        Bytes side;
        // 65500 does not fit a signed 16-bit number, where it would read as -36; each side in turn
        // is given that length.
        side.Raw({'B', 'M'}).U32(0).U16(0).U16(0).U32(14 + 12 + 768).U32(12).U16(width).U16(height).U16(1).U16(8);
        for (int i = 0; i < 256; ++i) side.Raw({uint8_t(i), uint8_t(i), uint8_t(i)});
        // The values repeat after 251 pixels, not after a multiple of 4, so a row read at a
        // slightly wrong offset does not match by chance.
        auto value = [](uint32_t i) { return uint8_t(i * 7 % 251); };  // pixel i, top row first
        // The decrement inside the condition visits height - 1 down to 0 without the unsigned
        // counter wrapping within the loop body. It stores the bottom row first while value still
        // counts from the top.
        for (uint32_t y = height; y-- > 0;)
            for (uint32_t x = 0; x < rowSize; ++x) side.U8(x < width ? value(y * width + x) : 0);
        Loaded sided = LoadBmp(side.Data);
        ASSERT_EQ(0, sided.Result);
        ASSERT_EQ(width, sided.Img->Width);
        ASSERT_EQ(height, sided.Img->Height);
        const std::vector<uint8_t> gray = PixelsAs(sided.Img.Handle, K_PIXEL_FORMAT_GRAYSCALE);
        ASSERT_EQ(size_t(width) * height, gray.size());
        // Mismatches are counted so that a broken load gives one failure and not tens of
        // thousands.
        size_t wrong = 0;
        for (uint32_t i = 0; i < gray.size(); ++i) wrong += gray[i] != value(i);
        EXPECT_EQ(0u, wrong);
    }

    // OS/2 2.x, 64-byte header: 24 bits uncompressed is refused; compression
    // 4 with 24 bits is RLE24.
    BmpSpec v2;
    v2.HeaderSize = 64;
    v2.BitCount = 24;
    v2.Width = 2;
    v2.Height = 1;
    v2.Pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    EXPECT_EQ(KE_Format, LoadBmp(BuildBmp(v2)).Result);
    // The meaning of code 4 depends on the header: here, with 64 bytes, it is run-length coding of
    // 24-bit pixels, while the default header of the JPEG case below makes it JPEG.
    v2.Compression = 4;
    // A run of two pixels with blue 10, green 20, red 30, then the end of the bitmap; each pixel
    // must read as 30, 20, 10.
    v2.Pixels = {0x02, 10, 20, 30, 0x00, 0x01};
    v2.DataSize = uint32_t(v2.Pixels.size());
    loaded = LoadBmp(BuildBmp(v2));
    ASSERT_EQ(0, loaded.Result);
    EXPECT_EQ(kbcRle24, loaded.Info.Compression);
    EXPECT_EQ((std::vector<uint8_t>{30, 20, 10, 30, 20, 10}), RawRows(loaded.Img));
}

TEST(BmpReader, BitFieldsAndMasks) {
    BmpSpec spec;
    spec.BitCount = 32;
    spec.Compression = 3;
    spec.Width = 1;
    spec.Height = 1;
    Bytes masks;
    // Three adjacent fields of 10 bits: red from bit 20, green from bit 10, blue from bit 0.
    masks.U32(0x3FF00000).U32(0x000FFC00).U32(0x000003FF);
    spec.Extra = masks.Data;
    Bytes pixel;
    pixel.U32((1023u << 20) | (512u << 10) | 1u);
    spec.Pixels = pixel.Data;
    Loaded loaded = LoadBmp(BuildBmp(spec));
    ASSERT_EQ(0, loaded.Result);
    // Fields wider than 8 bits would lose precision in an RGB image, so the reader gives 16 bits
    // per channel.
    EXPECT_EQ(K_PIXEL_FORMAT_RGB_48, loaded.Img->PixelFormat);
    uint16_t values[3];
    std::memcpy(values, loaded.Img.Row(0), 6);
    EXPECT_EQ(65535, values[0]);
    // Each field is scaled so that its maximum becomes 65535, with the fraction dropped: 512 gives
    // 32799 and 1 gives 64.
    EXPECT_EQ(512u * 65535 / 1023, values[1]);
    EXPECT_EQ(65535 / 1023, values[2]);

    Bytes overlapping;
    // The blue mask 0xFF80 shares bits 8 to 15 with the green one, so a bit would belong to two
    // channels.
    overlapping.U32(0xFF0000).U32(0xFF00).U32(0xFF80);
    spec.Extra = overlapping.Data;
    EXPECT_EQ(KE_Format, LoadBmp(BuildBmp(spec)).Result);
    Bytes twoRuns;
    // The red mask consists of two runs of ones with a gap between them; a channel must be one
    // unbroken run.
    twoRuns.U32(0xF0F00000).U32(0xFF00).U32(0xFF);
    spec.Extra = twoRuns.Data;
    EXPECT_EQ(KE_Format, LoadBmp(BuildBmp(spec)).Result);
}

TEST(BmpReader, PaletteCountsCompressionsAndGeometry) {
    BmpSpec spec;
    // A count of 0 stands for the full palette of the bit depth, 256 entries at 8 bits.
    spec.ColorsUsed = 0;
    spec.Extra = GrayPalette(256);
    spec.Pixels.assign(8, 1);
    Loaded loaded = LoadBmp(BuildBmp(spec));
    ASSERT_EQ(0, loaded.Result);
    EXPECT_EQ(256u, loaded.Img->PaletteLength);
    // 300 entries are more than 8-bit indices can address, so the count is refused and not cut
    // down.
    spec.ColorsUsed = 300;
    EXPECT_EQ(KE_Format, LoadBmp(BuildBmp(spec)).Result);

    // 24 bits with 16 colours used: an RGB image; the entries only in the info.
    BmpSpec rgb;
    rgb.BitCount = 24;
    rgb.Width = 1;
    rgb.Height = 1;
    rgb.ColorsUsed = 16;
    rgb.Extra = GrayPalette(16);
    rgb.Pixels = {1, 2, 3, 0};
    loaded = LoadBmp(BuildBmp(rgb));
    ASSERT_EQ(0, loaded.Result);
    EXPECT_EQ(K_PIXEL_FORMAT_RGB, loaded.Img->PixelFormat);
    // 16 entries of 4 bytes each; for direct colour they are kept for the caller but do not make
    // the image indexed.
    EXPECT_EQ(64u, loaded.Info.PaletteSize);
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1}), RawRows(loaded.Img));

    // Embedded JPEG: the information reads, the pixels are not decoded.
    BmpSpec jpeg = rgb;
    jpeg.ColorsUsed = 0;
    jpeg.Extra.clear();
    jpeg.Compression = 4;
    jpeg.DataSize = 4;
    const std::vector<uint8_t> jpegBytes = BuildBmp(jpeg);
    KBmpInfo info{};
    // Reading only the information must succeed here, so that a caller can learn that the content
    // is JPEG.
    EXPECT_EQ(0, KBmpReadInfoFromMemory(jpegBytes.data(), KSizeType(jpegBytes.size()), 0, &info));
    EXPECT_EQ(kbcJpeg, info.Compression);
    KBmpFreeInfo(&info);
    // The code differs from KE_Format: the file is well formed, but its pixels are in a form the
    // loader does not decode.
    EXPECT_EQ(KE_NotImplemented, LoadBmp(jpegBytes).Result);

    // Top-down and bottom-up storage of one image read the same.
    BmpSpec down = spec;
    // The copied spec still carries the refused count of 300, so it is reset first.
    down.ColorsUsed = 0;
    // A negative height declares rows stored from the top; its magnitude is the number of rows.
    down.Height = -2;
    down.Pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    BmpSpec up = down;
    up.Height = 2;
    // The same two rows of four bytes in swapped order, so both files describe one image.
    up.Pixels = {5, 6, 7, 8, 1, 2, 3, 4};
    Loaded a = LoadBmp(BuildBmp(down)), b = LoadBmp(BuildBmp(up));
    ASSERT_EQ(0, a.Result);
    ASSERT_EQ(0, b.Result);
    EXPECT_EQ(RawRows(a.Img), RawRows(b.Img));
    EXPECT_EQ(0, a.Info.BottomUp);
}

TEST(BmpReader, SidesOfZeroAreRefused) {
    // Every header kind that can declare a side of 0, as the information
    // alone and as an image: -13, with the sides in the message.
    auto windows = [](int32_t width, int32_t height) {
        BmpSpec spec;
        spec.BitCount = 24;
        spec.Width = width;
        spec.Height = height;
        return BuildBmp(spec);
    };
    auto os2v1 = [](uint16_t width, uint16_t height) {  // 8 bits, 256 entries of 3 bytes, no rows
        Bytes os2;
        os2.Raw({'B', 'M'}).U32(794).U16(0).U16(0).U32(14 + 12 + 768).U32(12).U16(width).U16(height).U16(1).U16(8);
        for (int i = 0; i < 256; ++i) os2.Raw({uint8_t(i), uint8_t(i), uint8_t(i)});
        // Pixel data is added only when both sides are nonzero: one index and three padding bytes,
        // enough for the 1 x 1 file that must load.
        if (width && height) os2.Raw({7, 0, 0, 0});
        return os2.Data;
    };
    auto os2v2 = [](uint32_t width, uint32_t height) {
        Bytes os2;
        // The 16-byte form of the header: two palette entries of 4 bytes follow it, so the pixels
        // start at 14 + 16 + 8 = 38. The last four zero bytes are one padded row of 1-bit pixels.
        os2.Raw({'B', 'M'}).U32(0).U16(0).U16(0).U32(14 + 16 + 8).U32(16).U32(width).U32(height).U16(1).U16(1);
        os2.Raw({0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0});
        return os2.Data;
    };
    auto headerless = [](uint16_t width, uint16_t height) {
        Bytes bytes;
        // This kind starts with two zero bytes in place of the letters BM and has no palette: the
        // sides, a row size of 4, one plane and 8 bits are followed directly by one row.
        bytes.Raw({0, 0}).U16(width).U16(height).U16(4).U8(1).U8(8).Raw({1, 2, 3, 4});
        return bytes.Data;
    };
    const struct {
        std::vector<uint8_t> Bytes;
        const wchar_t *Message;
    } cases[] = {
        {windows(0, 3), L"BMP image of 0 x 3 pixels is empty"},
        {windows(3, 0), L"BMP image of 3 x 0 pixels is empty"},
        {windows(0x7FFFFFFF, 0), L"BMP image of 2147483647 x 0 pixels is empty"},
        {os2v1(0, 5), L"BMP image of 0 x 5 pixels is empty"},
        {os2v1(5, 0), L"BMP image of 5 x 0 pixels is empty"},
        {os2v2(0, 1), L"BMP image of 0 x 1 pixels is empty"},
        {os2v2(1, 0), L"BMP image of 1 x 0 pixels is empty"},
        {headerless(0, 1), L"BMP image of 0 x 1 pixels is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Message));
        EXPECT_EQ(KE_Format, LoadBmp(c.Bytes).Result);
        // The message is that of the latest failure, so it is read before the next call can
        // replace it.
        EXPECT_EQ(c.Message, LastMessage());
        KBmpInfo info{};
        EXPECT_EQ(KE_Format, KBmpReadInfoFromMemory(c.Bytes.data(), KSizeType(c.Bytes.size()), 0, &info));
        EXPECT_EQ(c.Message, LastMessage());
    }
    // The same headers with sides of 1 load.
    EXPECT_EQ(0, LoadBmp(os2v1(1, 1)).Result);
    // Loading the same builders' files with sides of 1 shows that the refusals above come from the
    // zero side and not from some other flaw in the handmade headers.
    EXPECT_EQ(0, LoadBmp(os2v2(1, 1)).Result);
    EXPECT_EQ(0, LoadBmp(headerless(1, 1)).Result);
}

// What the header-only read refuses, the load refuses with the same code:
// masks the rows cannot be read by and rows cut short are refused for both.
TEST(BmpReader, InformationAndImageRefuseTheSameFiles) {
    BmpSpec overlapping;
    overlapping.BitCount = 32;
    overlapping.Compression = 3;
    overlapping.Width = 1;
    overlapping.Height = 1;
    Bytes masks;
    // Red and green both claim bits 8 to 15, while blue lies apart from them.
    masks.U32(0x00FFFF00).U32(0x0000FFFF).U32(0xFF000000);
    overlapping.Extra = masks.Data;
    overlapping.Pixels = {1, 2, 3, 4};
    BmpSpec cut;
    cut.BitCount = 24;
    cut.Width = 4;
    cut.Height = 3;
    cut.Pixels.assign(30, 7);  // 3 rows of 12 bytes need 36
    const struct {
        const char *What;
        std::vector<uint8_t> Bytes;
        KResult Expected;
    } cases[] = {
        {"overlapping masks", BuildBmp(overlapping), KE_Format},
        {"rows cut short", BuildBmp(cut), KE_EndOfStream},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        KBmpInfo info{};
        EXPECT_EQ(c.Expected, KBmpReadInfoFromMemory(c.Bytes.data(), KSizeType(c.Bytes.size()), 0, &info));
        // Releasing is done after a failed read too; the structure was zeroed before the call, so
        // its palette pointer is defined either way.
        KBmpFreeInfo(&info);
        EXPECT_EQ(c.Expected, LoadBmp(c.Bytes).Result);
    }
    // Every fixture and every input of the fuzz corpus.
    std::vector<std::string> files = DataFiles("images", ".bmp");
    // Unlike the fixtures, the corpus is taken without a file name ending.
    for (const std::string &path : DataFiles("fuzz/bmp")) files.push_back(path);
    for (const std::string &path : files) {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        KBmpInfo info{};
        const KResult infoResult = KBmpReadInfoFromMemory(bytes.data(), KSizeType(bytes.size()), 0, &info);
        KBmpFreeInfo(&info);
        // No particular outcome is expected of these files, only that the two results agree; the
        // path tells which file broke the rule.
        ExpectInfoAgreesWithLoad(infoResult, LoadBmp(bytes).Result, path);
    }
}

TEST(BmpReader, ImageFileReadsOnce) {
    const std::vector<uint8_t> bytes = ReadBytes(FixturePath("im_pal8.bmp"));
    HKImageFormat bmp = nullptr;
    KImageFormatGetBmp(&bmp);
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(bmp, bytes.data(), KSizeType(bytes.size()), &file));
    KBmpInfo info{};
    KBool hasInfo = 0;
    // Reading the information uses up the one image of the file, even though no pixels were asked
    // for.
    EXPECT_EQ(0, KBmpImageFileReadInfo(file, 0, &info, &hasInfo));
    EXPECT_EQ(1, hasInfo);
    EXPECT_EQ(23u, info.Width);
    KBmpFreeInfo(&info);
    Image image;
    // Success with a null image means that nothing is left to read; it is not an error.
    EXPECT_EQ(0, KBmpImageFileReadImage(file, 0, nullptr, image.Out()));
    EXPECT_EQ(nullptr, image.Handle);
    KObjectFree(file);
}

// ---- hostile files ------------------------------------------------------------------------------

TEST(BmpReader, HostileFiles) {
    const std::vector<uint8_t> good = ReadBytes(FixturePath("im_rgb24.bmp"));
    // The cuts fall at and around the structure's edges: inside the signature, one byte short of
    // the 14-byte file header, inside the information header, one byte short of the pixels at 54,
    // just into the rows, and 4 bytes before the end.
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(13), size_t(20), size_t(53), size_t(60),
                        good.size() - 4}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(size));
        EXPECT_EQ(KE_EndOfStream, LoadBmp(cut).Result) << size;
    }
    EXPECT_EQ(KE_Format, LoadBmp({'B', 'A', 0, 0}).Result);
    // Neither BM nor the two zero bytes of the kind without a file header, so the start matches no
    // known layout.
    EXPECT_EQ(KE_Format, LoadBmp({0, 1, 0, 0}).Result);

    // Huge declared sizes with a few bytes of data.
    BmpSpec huge;
    huge.BitCount = 24;
    huge.Width = 30000;
    huge.Height = 30000;
    // The header promises 30000 rows of 90000 bytes, 2.7 billion in all and more than a signed
    // 32-bit size can hold, while 64 bytes follow.
    huge.Pixels.assign(64, 0);
    EXPECT_EQ(KE_EndOfStream, LoadBmp(BuildBmp(huge)).Result);
    huge.BitCount = 8;
    // With run-length coding a short file may describe a large image, so the data size alone
    // proves little. These 64 zero bytes are 32 end-of-line codes, which reach 32 of the 30000
    // rows.
    huge.Compression = 1;
    huge.DataSize = 64;
    huge.ColorsUsed = 2;
    huge.Extra = GrayPalette(2);
    EXPECT_EQ(KE_Format, LoadBmp(BuildBmp(huge)).Result);
    // A side of 0 makes the pixel count 0 however large the other side is, so a limit on the total
    // size alone would let it pass.
    huge.Height = 0;
    huge.Width = 0x7FFFFFFF;
    EXPECT_EQ(KE_Format, LoadBmp(BuildBmp(huge)).Result);
    // Only the height may be negative, as a sign of the row order; a negative width has no meaning
    // and is refused.
    huge.Width = -5;
    huge.Height = 1;
    EXPECT_EQ(KE_Format, LoadBmp(BuildBmp(huge)).Result);
}

}  // namespace
