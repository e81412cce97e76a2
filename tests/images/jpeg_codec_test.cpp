// The JPEG format: lossy and lossless saving through the registry and the
// public functions, the reader on our files, on files of outside writers and
// on real NIST data, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "KJpeg.h"
#include "byte_source_stream.hpp"
#include "codec_test_util.hpp"
#include "last_error.hpp"

namespace {

using ktest::CodecDataPath;
using ktest::Expected;
using ktest::FileBytes;
using ktest::Image;
using ktest::SampleChecksum;
using ktest::SharedDataPath;
using ktest::TempPath;

const std::string kFaces = "nist-an2-extracted/";

bool Contains(const std::vector<uint8_t> &bytes, std::initializer_list<uint8_t> pattern) {
    return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

// The offset of the JFIF density unit in a file that starts with SOI, APP0.
constexpr size_t kJfifUnit = 13;

std::vector<uint8_t> SaveToMemory(HKImage image, const KJpegInfo &info) {
    ktest::Block block;
    EXPECT_EQ(0, KJpegSaveImageToMemoryEx(image, &info, &block.Data, &block.Size));
    return block.Bytes();
}

KResult LoadFromMemory(const std::vector<uint8_t> &bytes, Image &image) {
    return KJpegLoadImageFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), image.Out());
}

TEST(JpegFormat, RegistrySavesByExtensionInAnyCase) {
    struct Case {
        const char *Extension;
        bool Lossless;
    };
    for (const Case &c : std::vector<Case>{{".jpg", false}, {".JPEG", false}, {".jpe", false}, {".jpl", true},
                                           {".JPL", true}, {".Jpl", true}}) {
        for (uint32_t channels : {1u, 3u}) {
            SCOPED_TRACE(std::string(c.Extension) + (channels == 3 ? " rgb" : " gray"));
            Image source(ktest::MakeSyntheticImage(64, 48, channels, 500, 500));
            const std::string path = TempPath(std::string("image") + c.Extension);
            ASSERT_EQ(0, KImageSaveToFileA(source.Handle, path.c_str(), nullptr));
            const std::vector<uint8_t> bytes = FileBytes(path);
            EXPECT_EQ(c.Lossless, Contains(bytes, {0xFF, 0xC3}));
            EXPECT_EQ(!c.Lossless, Contains(bytes, {0xFF, 0xC0}));
            Image loaded;
            ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, loaded.Out()));
            EXPECT_EQ(source->PixelFormat, loaded->PixelFormat);
            EXPECT_EQ(500.0f, loaded->HorzResolution);
            EXPECT_EQ(500.0f, loaded->VertResolution);
            if (c.Lossless) {
                EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
            } else {
                EXPECT_LE(ktest::MeanDifference(ktest::PackedRows(source.Handle), ktest::PackedRows(loaded.Handle)),
                          8.0);  // a swapped or mixed channel gives tens
            }
            std::remove(path.c_str());
        }
    }
}

TEST(JpegFormat, LosslessConvertsToEightBitGrayOrThreeComponents) {
    // 16-bit gray: saved as its high bytes.
    Image wide;
    ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_GRAYSCALE_16, 64, 40, 0, 0, 0, wide.Out()));
    for (KUInt32 y = 0; y < 40; ++y)
        for (KUInt32 x = 0; x < 64; ++x)
            reinterpret_cast<KUInt16 *>(wide.Row(y))[x] = static_cast<KUInt16>(ktest::SyntheticSample(x, y, 0) * 257);
    const KJpegInfo lossless = {1, 75};
    Image gray;
    ASSERT_EQ(0, LoadFromMemory(SaveToMemory(wide.Handle, lossless), gray));
    Image expected(ktest::MakeSyntheticImage(64, 40, 1));
    EXPECT_EQ(K_PIXEL_FORMAT_GRAYSCALE, gray->PixelFormat);
    EXPECT_EQ(SampleChecksum(expected.Handle), SampleChecksum(gray.Handle));
    EXPECT_EQ(0.0f, gray->HorzResolution);  // none recorded

    // RGBA: written as the three components of its conversion to RGB.
    Image rgba;
    ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_RGBA, 50, 40, 0, 0, 0, rgba.Out()));
    for (KUInt32 y = 0; y < 40; ++y)
        for (KUInt32 x = 0; x < 50; ++x)
            for (KUInt32 c = 0; c < 4; ++c)
                rgba.Row(y)[x * 4 + c] = c < 3 ? ktest::SyntheticSample(x, y, c) : static_cast<KByte>(x * 5);
    const std::vector<uint8_t> bytes = SaveToMemory(rgba.Handle, lossless);
    EXPECT_TRUE(Contains(bytes, {0xFF, 0xC3, 0x00, 17, 8, 0, 40, 0, 50, 3}));
    Image rgb;
    ASSERT_EQ(0, LoadFromMemory(bytes, rgb));
    Image expectedRgb;
    ASSERT_EQ(0, KImageCreateFromImage(K_PIXEL_FORMAT_RGB, 0, rgba.Handle, expectedRgb.Out()));
    EXPECT_EQ(K_PIXEL_FORMAT_RGB, rgb->PixelFormat);
    EXPECT_EQ(SampleChecksum(expectedRgb.Handle), SampleChecksum(rgb.Handle));
}

TEST(JpegFormat, ResolutionsOfLossyAndLosslessFiles) {
    struct Case {
        float Resolution;
        bool Lossless;
        uint8_t Unit;
        uint16_t Density;
        float Read;
    };
    for (const Case &c : std::vector<Case>{{500.0f, false, 1, 500, 500.0f},
                                           {299.7f, false, 1, 299, 299.0f},
                                           {0.0f, false, 0, 1, 0.0f},
                                           {500.0f, true, 1, 500, 500.0f},
                                           {299.7f, true, 1, 299, 299.0f},
                                           {0.0f, true, 0, 0, 0.0f}}) {
        SCOPED_TRACE(std::to_string(c.Resolution) + (c.Lossless ? " lossless" : " lossy"));
        Image source(ktest::MakeSyntheticImage(64, 48, 1, c.Resolution, c.Resolution));
        const std::vector<uint8_t> bytes = SaveToMemory(source.Handle, KJpegInfo{c.Lossless ? 1 : 0, 90});
        ASSERT_GT(bytes.size(), 20u);
        EXPECT_EQ(c.Unit, bytes[kJfifUnit]);
        EXPECT_EQ(c.Density, (bytes[kJfifUnit + 1] << 8) | bytes[kJfifUnit + 2]);
        EXPECT_EQ(c.Density, (bytes[kJfifUnit + 3] << 8) | bytes[kJfifUnit + 4]);
        Image loaded;
        ASSERT_EQ(0, LoadFromMemory(bytes, loaded));
        EXPECT_FLOAT_EQ(c.Read, loaded->HorzResolution);
        EXPECT_FLOAT_EQ(c.Read, loaded->VertResolution);
    }

    // Units read: dots per centimetre times 2.54, none gives 0.
    Image source(ktest::MakeSyntheticImage(32, 32, 1, 200, 200));
    std::vector<uint8_t> bytes = SaveToMemory(source.Handle, KJpegInfo{0, 75});
    bytes[kJfifUnit] = 2;
    Image perCentimetre;
    ASSERT_EQ(0, LoadFromMemory(bytes, perCentimetre));
    EXPECT_FLOAT_EQ(508.0f, perCentimetre->HorzResolution);
    bytes[kJfifUnit] = 0;
    Image none;
    ASSERT_EQ(0, LoadFromMemory(bytes, none));
    EXPECT_EQ(0.0f, none->HorzResolution);
    EXPECT_EQ(0.0f, none->VertResolution);
}

TEST(JpegFormat, OurFilesAreReadAlikeByOutsideDecoders) {
    // Lossless: an independent lossless decoder read these committed files
    // (made by this writer) as the synthetic images; the writer still writes
    // them byte for byte, and our reader reads the same samples.
    struct Case {
        const char *Name;
        uint32_t Width, Height, Channels;
        float Resolution;
    };
    for (const Case &c : std::vector<Case>{{"our_gray8.jpl", 64, 48, 1, 500}, {"our_rgb8.jpl", 40, 30, 3, 300}}) {
        SCOPED_TRACE(c.Name);
        Image source(ktest::MakeSyntheticImage(c.Width, c.Height, c.Channels, c.Resolution, c.Resolution));
        EXPECT_EQ(Expected(std::string(c.Name) + ".judge"), ktest::Hex(SampleChecksum(source.Handle)));
        const std::vector<uint8_t> committed = FileBytes(CodecDataPath(c.Name));
        EXPECT_EQ(committed, SaveToMemory(source.Handle, KJpegInfo{1, 75}));
        Image loaded;
        ASSERT_EQ(0, KJpegLoadImageFromFileA(CodecDataPath(c.Name).c_str(), loaded.Out()));
        EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
    }

    // Lossy: ImageMagick read 40 x 30 sRGB at 300 dpi, close to the source.
    EXPECT_LE(std::stoi(Expected("our_rgb8_q90.jpg.judge.max_difference")), 16);
    Image lossy;
    KJpegImageInfo info = {};
    ASSERT_EQ(0, KJpegLoadImageFromFileExA(CodecDataPath("our_rgb8_q90.jpg").c_str(), 0, &info, lossy.Out()));
    EXPECT_EQ(40u, info.Width);
    EXPECT_EQ(30u, info.Height);
    EXPECT_EQ(300.0f, lossy->HorzResolution);
    Image source(ktest::MakeSyntheticImage(40, 30, 3));
    EXPECT_LE(ktest::MaxDifference(ktest::PackedRows(source.Handle), ktest::PackedRows(lossy.Handle)), 16);
}

TEST(JpegFormat, LossyFilesAtEveryQualityKeepTheirBytesAndReadAsImageMagickReadsThem) {
    // The bytes of the writer (set when the files were judged) and the
    // samples ImageMagick read from them.
    for (KInt32 quality : {1, 25, 50, 75, 90, 100})
        for (uint32_t channels : {1u, 3u}) {
            const std::string name =
                std::string(channels == 3 ? "our_rgb8_q" : "our_gray8_q") + std::to_string(quality) + ".jpg";
            SCOPED_TRACE(name);
            Image source(channels == 3 ? ktest::MakeSyntheticImage(40, 30, 3, 300, 300)
                                       : ktest::MakeSyntheticImage(64, 48, 1, 500, 500));
            const std::vector<uint8_t> bytes = SaveToMemory(source.Handle, KJpegInfo{0, quality});
            EXPECT_EQ(Expected(name + ".bytes"), ktest::Hex(ktest::Fnv1a64(bytes.data(), bytes.size())));
            Image loaded;
            ASSERT_EQ(0, LoadFromMemory(bytes, loaded));
            EXPECT_EQ(Expected(name + ".judge"), ktest::Hex(SampleChecksum(loaded.Handle)));
        }
}

TEST(JpegFormat, AnImageOverANarrowerValueRangeIsCodedFromItsConversion) {
    // 8-bit gray over 0 .. 127 stands for other samples than its bytes.
    const KByte low = 0, high = 127;
    Image ranged;
    ASSERT_EQ(0, KImageCreateEx(K_PIXEL_FORMAT_GRAYSCALE, &low, &high, nullptr, 0, 64, 48, 0, 0, 0, ranged.Out()));
    for (KUInt32 y = 0; y < 48; ++y)
        for (KUInt32 x = 0; x < 64; ++x) ranged.Row(y)[x] = ktest::SyntheticSample(x, y, 0) / 2;
    Image natural;
    ASSERT_EQ(0, KImageCreateFromImage(K_PIXEL_FORMAT_GRAYSCALE, 0, ranged.Handle, natural.Out()));
    ASSERT_NE(SampleChecksum(ranged.Handle), SampleChecksum(natural.Handle));
    EXPECT_EQ(SaveToMemory(natural.Handle, KJpegInfo{0, 75}), SaveToMemory(ranged.Handle, KJpegInfo{0, 75}));
}

TEST(JpegFormat, FilesOfAnOutsideWriter) {
    // Progressive, with a density of 200 dots per centimetre.
    Image progressive;
    ASSERT_EQ(0, KJpegLoadImageFromFileA(CodecDataPath("im_rgb8_progressive.jpg").c_str(), progressive.Out()));
    EXPECT_EQ(37u, progressive->Width);
    EXPECT_EQ(19u, progressive->Height);
    EXPECT_FLOAT_EQ(508.0f, progressive->HorzResolution);
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < 19; ++y)
        for (uint32_t x = 0; x < 37; ++x)
            for (uint32_t c = 0; c < 3; ++c) expected.push_back(ktest::SyntheticSample(x, y, c));
    EXPECT_LE(ktest::MaxDifference(expected, ktest::PackedRows(progressive.Handle)), 24);
    EXPECT_EQ(Expected("im_rgb8_progressive.jpg.judge"), ktest::Hex(SampleChecksum(progressive.Handle)));

    Image cmyk;
    EXPECT_EQ(KE_NotSupported, KJpegLoadImageFromFileA(CodecDataPath("im_cmyk.jpg").c_str(), cmyk.Out()));
    EXPECT_EQ(nullptr, cmyk.Handle);
}

TEST(JpegFormat, RealFacesDecodeWithTheirSizesAndResolutions) {
    struct Case {
        const char *Name;
        uint32_t Width, Height;
        float Resolution;  // JFIF unit 0 or no JFIF: 0; 299 dots per cm: 759.46
    };
    for (const Case &c : std::vector<Case>{{"face_jpb_DOM_GMT_DCS_rec01_type10_768x1024.jpg", 768, 1024, 0.0f},
                                           {"type-10-14-17-piv-index-iris_rec01_type10_480x640.jpg", 480, 640,
                                            299.0f * 2.54f},
                                           {"type-10-sap10_rec01_type10_1181x1575.jpg", 1181, 1575, 0.0f}}) {
        SCOPED_TRACE(c.Name);
        const std::string path = SharedDataPath(kFaces + c.Name);
        KJpegImageInfo header = {};
        ASSERT_EQ(0, KJpegReadInfoFromFileA(path.c_str(), 0, &header));
        EXPECT_EQ(c.Width, header.Width);
        EXPECT_EQ(c.Height, header.Height);
        Image face;
        ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, face.Out()));
        EXPECT_EQ(K_PIXEL_FORMAT_RGB, face->PixelFormat);
        EXPECT_EQ(c.Width, face->Width);
        EXPECT_EQ(c.Height, face->Height);
        EXPECT_FLOAT_EQ(c.Resolution, face->HorzResolution);
        EXPECT_FLOAT_EQ(c.Resolution, face->VertResolution);
        // The samples and channel means as ImageMagick decodes the file.
        EXPECT_EQ(Expected(std::string(c.Name) + ".judge"), ktest::Hex(SampleChecksum(face.Handle)));
        std::istringstream means(Expected(std::string(c.Name) + ".judge.means"));
        const std::vector<uint8_t> samples = ktest::PackedRows(face.Handle);
        for (int channel = 0; channel < 3; ++channel) {
            double sum = 0;
            for (size_t i = channel; i < samples.size(); i += 3) sum += samples[i];
            double expected = 0;
            means >> expected;
            EXPECT_NEAR(expected, sum / (samples.size() / 3), 0.5) << "channel " << channel;
        }
    }
}

// The stream with every Huffman table's class set to 0.
std::vector<uint8_t> WithTableClassZero(std::vector<uint8_t> bytes) {
    size_t i = 2;
    while (i + 4 <= bytes.size() && bytes[i] == 0xFF && bytes[i + 1] != 0xDA) {
        const size_t end = i + 2 + ((bytes[i + 2] << 8) | bytes[i + 3]);
        if (bytes[i + 1] == 0xC4)
            for (size_t j = i + 4; j + 17 <= end;) {
                bytes[j] &= 0x0F;
                size_t n = 0;
                for (size_t k = 1; k <= 16; ++k) n += bytes[j + k];
                j += 17 + n;
            }
        i = end;
    }
    return bytes;
}

TEST(JpegFormat, RealLosslessFingerprints) {
    struct Case {
        const char *Name;
        uint32_t Width, Height;
    };
    for (const Case &c : std::vector<Case>{{"type-10-14-17-piv-index-iris_rec03_type14_288x512.jpl", 288, 512},
                                           {"type-10-14-17-piv-index-iris_rec04_type14_288x464.jpl", 288, 464}}) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> file = FileBytes(SharedDataPath(kFaces + c.Name));
        ASSERT_FALSE(file.empty());
        // Their Huffman tables are written under table class 1, which the
        // lossless decoder does not look up.
        Image refused;
        EXPECT_EQ(KE_Failed, LoadFromMemory(file, refused));
        EXPECT_EQ(nullptr, refused.Handle);
        Image print;
        ASSERT_EQ(0, LoadFromMemory(WithTableClassZero(file), print));
        EXPECT_EQ(K_PIXEL_FORMAT_GRAYSCALE, print->PixelFormat);
        EXPECT_EQ(c.Width, print->Width);
        EXPECT_EQ(c.Height, print->Height);
        EXPECT_EQ(500.0f, print->HorzResolution);
        EXPECT_EQ(500.0f, print->VertResolution);
        // The independent decoder's samples; the last one is left out, as the
        // file's last code is cut short and decoders differ on it.
        const std::vector<uint8_t> samples = ktest::PackedRows(print.Handle);
        EXPECT_EQ(Expected(std::string(c.Name) + ".judge.but_last"),
                  ktest::Hex(ktest::Fnv1a64(samples.data(), samples.size() - 1)));
    }
}

// The file with `inserted` placed before its frame marker (the file's
// segments walked by their lengths).
std::vector<uint8_t> BeforeFrame(std::vector<uint8_t> bytes, const std::vector<uint8_t> &inserted) {
    size_t i = 2;
    while (i + 4 <= bytes.size() && (bytes[i + 1] < 0xC0 || bytes[i + 1] > 0xCF || bytes[i + 1] == 0xC4))
        i += 2 + ((bytes[i + 2] << 8) | bytes[i + 3]);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(i), inserted.begin(), inserted.end());
    return bytes;
}

TEST(JpegFormat, TheFrameMarkerPicksTheLibraryWhateverComesBeforeIt) {
    // Lossless frames go to the library that reads them, other frames to
    // libjpeg-turbo; the bytes before the frame are skipped as the libraries
    // skip them, so both files decode as without them.
    std::vector<uint8_t> longSegment = {0xFF, 0xE1, 0x27, 0x12};  // APP1 of 10000 bytes, contents 0xFF
    longSegment.resize(2 + 0x2712, 0xFF);
    struct Case {
        const char *Name;
        std::vector<uint8_t> Inserted;
    };
    const std::vector<Case> cases = {
        {"a segment longer than a read block", longSegment},
        {"fill bytes before a comment", {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}},
        {"stray bytes and a stuffed zero before a marker", {0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFE, 0x00, 0x02}},
        {"a marker without a length", {0xFF, 0xD0}},
    };
    for (KInt32 lossless : {1, 0}) {
        Image source(ktest::MakeSyntheticImage(64, 48, 3));
        const std::vector<uint8_t> file = SaveToMemory(source.Handle, KJpegInfo{lossless, 90});
        Image plain;
        ASSERT_EQ(0, LoadFromMemory(file, plain));
        const uint64_t expected = SampleChecksum(plain.Handle);
        if (lossless) {
            EXPECT_EQ(SampleChecksum(source.Handle), expected);
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (lossless ? " lossless" : " lossy"));
            Image image;
            ASSERT_EQ(0, LoadFromMemory(BeforeFrame(file, c.Inserted), image));
            EXPECT_EQ(expected, SampleChecksum(image.Handle));
        }

        // Read from the middle of a stream: the frame is looked for from the
        // stream's position.
        std::vector<uint8_t> embedded(100, 0xD8);
        embedded.insert(embedded.end(), file.begin(), file.end());
        ktest::Stream stream;
        ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(embedded.data(), KSizeType(embedded.size()), stream.Out()));
        ASSERT_EQ(0, KStreamSetPosition(stream.Handle, 100));
        Image image;
        ASSERT_EQ(0, KJpegLoadImageFromStream(stream.Handle, image.Out()));
        EXPECT_EQ(expected, SampleChecksum(image.Handle));
    }
}

TEST(JpegFormat, CorruptTruncatedAndEmptyInput) {
    Image source(ktest::MakeSyntheticImage(64, 48, 3));
    const std::vector<uint8_t> good = SaveToMemory(source.Handle, KJpegInfo{0, 80});
    Image image;
    EXPECT_TRUE(ktest::IsFailure(KJpegLoadImageFromMemory(good.data(), 0, image.Out()), KE_Failed,
                                 L"Empty input file"));
    std::vector<uint8_t> garbage(300, 0x5A);
    EXPECT_EQ(KE_Failed, LoadFromMemory(garbage, image));
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 4);
    EXPECT_EQ(KE_Failed, LoadFromMemory(headerOnly, image));

    // Cut in the entropy-coded data: decoded to the end with an end-of-image
    // marker supplied, and the warning left in the error record; a whole
    // file leaves none.
    std::vector<uint8_t> truncated(good.begin(), good.end() - static_cast<std::ptrdiff_t>(good.size() / 3));
    ASSERT_EQ(0, LoadFromMemory(truncated, image));
    EXPECT_EQ(64u, image->Width);
    EXPECT_EQ(48u, image->Height);
    auto warnedOfTheEnd = [] {
        const ktest::LastError last = ktest::GetLastError();
        return last.Code == KE_EndOfStream && last.Message == L"Premature end of JPEG file";
    };
    EXPECT_TRUE(warnedOfTheEnd());
    ASSERT_EQ(0, LoadFromMemory(good, image));
    EXPECT_EQ(KErrorGetLast(), nullptr);

    // Lossless data cut short, and every single byte spoiled in turn: never a
    // crash; a result is a success or a failure code.
    const std::vector<uint8_t> lossless = SaveToMemory(source.Handle, KJpegInfo{1, 75});
    for (size_t i = 0; i < lossless.size(); i += 7) {
        std::vector<uint8_t> spoiled = lossless;
        spoiled[i] ^= 0xA5;
        const KResult r = LoadFromMemory(spoiled, image);
        EXPECT_TRUE(r == 0 || r == KE_Failed || r == KE_NotSupported || r == KE_Format) << i << ": " << r;
    }
    // A one-scan (gray) file cut short decodes; in a file of three scans
    // the library refuses the scans it never saw.
    Image graySource(ktest::MakeSyntheticImage(64, 48, 1));
    const std::vector<uint8_t> grayLossless = SaveToMemory(graySource.Handle, KJpegInfo{1, 75});
    std::vector<uint8_t> cutGray(grayLossless.begin(), grayLossless.end() - 200);
    EXPECT_EQ(0, LoadFromMemory(cutGray, image));
    EXPECT_TRUE(warnedOfTheEnd());
    std::vector<uint8_t> cut(lossless.begin(), lossless.begin() + static_cast<std::ptrdiff_t>(lossless.size() / 2));
    EXPECT_EQ(KE_Failed, LoadFromMemory(cut, image));
}

// A progressive `side` x `side` gray file of `scans` scans of the AC
// coefficients, each without coded data.
std::vector<uint8_t> ProgressiveWithEmptyScans(int scans, uint16_t side = 16) {
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};  // SOI, quantisation table 0
    bytes.resize(bytes.size() + 64, 1);
    // Frame: 8 bits, side x side, one component (id 1, sampling 1 x 1, table 0).
    const auto high = static_cast<uint8_t>(side >> 8), low = static_cast<uint8_t>(side & 0xFF);
    bytes.insert(bytes.end(), {0xFF, 0xC2, 0x00, 0x0B, 0x08, high, low, high, low, 0x01, 0x01, 0x11, 0x00});
    // AC Huffman table 0 with one symbol, an end-of-band run, of a 1-bit code.
    bytes.insert(bytes.end(), {0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01});
    bytes.resize(bytes.size() + 15, 0);
    bytes.push_back(0xE0);
    for (int i = 0; i < scans; ++i)  // component 1, AC table 0, coefficients 1 .. 63
        bytes.insert(bytes.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00});
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

TEST(JpegFormat, AFileOfMoreScansThanTheLimitIsRefused) {
    // Every scan costs a pass over the image's blocks, however few bytes it
    // holds.
    Image image;
    EXPECT_EQ(0, LoadFromMemory(ProgressiveWithEmptyScans(1000), image));
    EXPECT_TRUE(ktest::IsFailure(LoadFromMemory(ProgressiveWithEmptyScans(1001), image), KE_NotSupported,
                                 L"JPEG image of 16 x 16 pixels has more than 1000 scans"));
}

TEST(JpegFormat, WhatTheLibraryReadsIsCheckedThoughTheWalkBeforeDecodingSawOtherBytes) {
    // A stream whose bytes change once the reader seeks back to where
    // decoding starts (a file rewritten between the walk and the decoding):
    // the walk passes the first bytes, and the library's own reading of the
    // frame and of each scan refuses the second, before decoding them.
    Image gray(ktest::MakeSyntheticImage(64, 48, 1));
    const std::vector<uint8_t> genuine = SaveToMemory(gray.Handle, KJpegInfo{1, 75});
    // 1 x 1 pixel in 6 components and two scans: the lossless library's scan
    // buffer takes 4, and its second scan overran the library's stack.
    const std::vector<uint8_t> sixComponents = {
        0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x1A, 0x08, 0x00, 0x01, 0x00, 0x01, 0x06, 0x01, 0x11, 0x00, 0x02, 0x11,
        0x00, 0x03, 0x11, 0x00, 0x04, 0x11, 0x00, 0x05, 0x11, 0x00, 0x06, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x0E, 0x04, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00,
        0x04, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x0A, 0x02, 0x05, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00,
        0xFF, 0xD9};
    struct Case {
        const char *Name;
        std::vector<uint8_t> Read;
        KResult Code;
        const wchar_t *Message;
    };
    const Case cases[] = {
        {"a lossless frame of 6 components", sixComponents, KE_NotSupported,
         L"Lossless JPEG frame of 6 components: the lossless decoder takes at most 4"},
        {"more than 1000 scans", ProgressiveWithEmptyScans(1001), KE_NotSupported,
         L"JPEG image of 16 x 16 pixels has more than 1000 scans"},
        {"more than 16 passes", ProgressiveWithEmptyScans(40, 2048), KE_NotSupported,
         L"JPEG image of 2048 x 2048 pixels in 17 scans visits 71,303,168 samples; at most 67,108,864 (16 passes "
         L"over its 4,194,304 samples)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The genuine file with a comment before its frame, as long as the
        // bytes read after it: the library reads no more than the walk did.
        std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 0x00};
        comment.resize(4 + c.Read.size(), 'x');
        comment[2] = static_cast<uint8_t>((comment.size() - 2) >> 8);
        comment[3] = static_cast<uint8_t>(comment.size() - 2);
        ktest::ByteSource source;
        source.Bytes = BeforeFrame(genuine, comment);
        source.AfterSeekingBack = c.Read;
        ktest::Stream stream;
        ASSERT_EQ(0, ktest::CreateByteSourceStream(&source, true, stream.Out()));
        Image image;
        EXPECT_TRUE(ktest::IsFailure(KJpegLoadImageFromStream(stream.Handle, image.Out()), c.Code, c.Message));
        EXPECT_EQ(nullptr, image.Handle);
    }

    // A file that grew after the walk read it: the library reads no byte the
    // walk has not seen, and decodes the image as far as those go.
    ktest::ByteSource growing;
    growing.Bytes.assign(genuine.begin(), genuine.begin() + static_cast<std::ptrdiff_t>(genuine.size() / 2));
    growing.AfterSeekingBack = genuine;
    ktest::Stream stream;
    ASSERT_EQ(0, ktest::CreateByteSourceStream(&growing, true, stream.Out()));
    Image cut;
    ASSERT_EQ(0, KJpegLoadImageFromStream(stream.Handle, cut.Out()));
    EXPECT_EQ(KE_EndOfStream, ktest::GetLastError().Code);
    EXPECT_NE(SampleChecksum(gray.Handle), SampleChecksum(cut.Handle));
}

// A baseline 4096 x 4096 gray file of one-symbol Huffman tables whose scan
// holds `coded` zero bytes (2 bits a block decode a blank block), with
// `restarts` restart markers inside the data and a comment segment before
// and after the scan.
std::vector<uint8_t> BaselineGray4096(size_t coded, int restarts) {
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xFE, 0x10, 0x02};  // SOI, a comment of 4096 bytes
    bytes.resize(bytes.size() + 4096, 'x');
    bytes.insert(bytes.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // quantisation table 0
    bytes.resize(bytes.size() + 64, 1);
    bytes.insert(bytes.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x10, 0x00, 0x10, 0x00, 0x01, 0x01, 0x11, 0x00});
    for (uint8_t tableClass : {uint8_t(0x00), uint8_t(0x10)}) {  // DC and AC table 0: one 1-bit code of 0
        bytes.insert(bytes.end(), {0xFF, 0xC4, 0x00, 0x14, tableClass, 0x01});
        bytes.resize(bytes.size() + 16, 0);
    }
    bytes.insert(bytes.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    for (size_t i = 0; i < coded; ++i) {
        bytes.push_back(0);
        if (restarts > 0 && i % 16 == 0) {
            bytes.insert(bytes.end(), {0xFF, static_cast<uint8_t>(0xD0 + restarts % 8)});
            --restarts;
        }
    }
    bytes.insert(bytes.end(), {0xFF, 0xFE, 0x10, 0x02});
    bytes.resize(bytes.size() + 4096, 'x');
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

TEST(JpegFormat, SamplesAreBoundedByTheEntropyCodedBytesAlone) {
    // 16,777,216 samples at 640 a byte of Huffman-coded sequential data need
    // 26,215 bytes; comments and restart markers are no coded data.
    Image image;
    ASSERT_EQ(0, LoadFromMemory(BaselineGray4096(26215, 0), image));
    EXPECT_EQ(4096u, image->Width);
    const std::wstring refusal = L"Huffman-coded JPEG image of 4096 x 4096 pixels in 1 component needs 16,777,216 "
                                 L"samples; at most 16,776,960 for its 26,214 bytes of coded data";
    EXPECT_TRUE(ktest::IsFailure(LoadFromMemory(BaselineGray4096(26214, 0), image), KE_Format, refusal));
    EXPECT_TRUE(ktest::IsFailure(LoadFromMemory(BaselineGray4096(26214, 1000), image), KE_Format, refusal));
}

TEST(JpegFormat, HeaderOnlyReadsAndImageFiles) {
    Image source(ktest::MakeSyntheticImage(64, 48, 1));
    const std::vector<uint8_t> bytes = SaveToMemory(source.Handle, KJpegInfo{1, 75});
    KJpegImageInfo info = {};
    ASSERT_EQ(0, KJpegReadInfoFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, &info));
    EXPECT_EQ(64u, info.Width);
    EXPECT_EQ(48u, info.Height);
    EXPECT_EQ(KE_ArgumentNull, KJpegReadInfoFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, nullptr));

    ktest::Stream stream;
    ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(bytes.data(), static_cast<KSizeType>(bytes.size()), stream.Out()));
    HKImage image = reinterpret_cast<HKImage>(1);
    ASSERT_EQ(0, KJpegReadImage(stream.Handle, 0, &info, KTrue, &image));
    EXPECT_EQ(nullptr, image);

    HKImageFormat jpeg = nullptr, png = nullptr;
    ASSERT_EQ(0, KImageFormatGetJpeg(&jpeg));
    ASSERT_EQ(0, KImageFormatGetPng(&png));
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(jpeg, bytes.data(), static_cast<KSizeType>(bytes.size()), &file));
    KBool found = KFalse;
    ASSERT_EQ(0, KJpegImageFileReadInfo(file, 0, &info, &found));
    EXPECT_TRUE(found);
    ASSERT_EQ(0, KJpegImageFileReadInfo(file, 0, &info, &found));
    EXPECT_FALSE(found);
    Image none;
    ASSERT_EQ(0, KJpegImageFileReadImage(file, 0, nullptr, none.Out()));
    EXPECT_EQ(nullptr, none.Handle);
    ASSERT_EQ(0, KImageFileClose(file));
    EXPECT_EQ(KE_InvalidOperation, KJpegImageFileReadImage(file, 0, nullptr, none.Out()));
    KObjectFree(file);

    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(png, bytes.data(), static_cast<KSizeType>(bytes.size()), &file));
    EXPECT_EQ(KE_Argument, KJpegImageFileReadImage(file, 0, nullptr, none.Out()));
    KObjectFree(file);
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(jpeg, bytes.data(), static_cast<KSizeType>(bytes.size()), &file));
    ASSERT_EQ(0, KJpegImageFileReadImage(file, 0, &info, none.Out()));
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(none.Handle));
    KObjectFree(file);
}

TEST(JpegFormat, ChecksAndFailures) {
    Image gray(ktest::MakeSyntheticImage(64, 48, 1));
    KJpegInfo info = {};
    ASSERT_EQ(0, KJpegGetDefaultInfo(gray.Handle, &info));
    EXPECT_EQ(0, info.Lossless);
    EXPECT_EQ(75, info.Quality);
    ASSERT_EQ(0, KJpegGetDefaultLosslessInfo(gray.Handle, &info));
    EXPECT_EQ(1, info.Lossless);
    EXPECT_EQ(KE_ArgumentNull, KJpegGetDefaultInfo(nullptr, &info));

    KBool compatible = KFalse;
    for (KInt32 lossless : {0, 1})
        for (KInt32 quality : {0, 101}) {
            const KJpegInfo bad = {lossless, quality};
            EXPECT_TRUE(ktest::IsFailure(KJpegIsImageCompatible(gray.Handle, &bad, &compatible), KE_Argument,
                                         L"Invalid argument"));
            ktest::Block block;
            EXPECT_EQ(KE_Argument, KJpegSaveImageToMemoryEx(gray.Handle, &bad, &block.Data, &block.Size));
        }
    Image noLayout;
    ASSERT_EQ(0, KImageCreate(0x302000, 8, 8, 0, 0, 0, noLayout.Out()));
    EXPECT_EQ(KE_NotSupported, KJpegIsImageCompatible(noLayout.Handle, &info, &compatible));
    EXPECT_EQ(KE_NotSupported, KJpegFormatCanSaveImage(noLayout.Handle, L".jpl", &compatible));
    ASSERT_EQ(0, KJpegFormatCanSaveImage(gray.Handle, nullptr, &compatible));
    EXPECT_TRUE(compatible);

    // A lossless file that would not fit the image's own size.
    Image tiny(ktest::MakeSyntheticImage(8, 8, 1));
    ktest::Block block;
    EXPECT_TRUE(ktest::IsFailure(KJpegSaveImageToMemoryLossless(tiny.Handle, &block.Data, &block.Size), KE_Failed,
                                 L"Failed to encode image"));
    EXPECT_EQ(nullptr, block.Data);

    EXPECT_EQ(KE_ArgumentNull, KJpegSaveImageToMemory(gray.Handle, 75, nullptr, &block.Size));
    EXPECT_EQ(KE_ArgumentNull, KJpegSaveImageToMemory(nullptr, 75, &block.Data, &block.Size));
    EXPECT_EQ(KE_ArgumentNull, KJpegSaveImageToStream(gray.Handle, 75, nullptr));
    EXPECT_EQ(KE_ArgumentNull, KJpegLoadImageFromStream(nullptr, nullptr));

    // A stream that refuses writes: the library's write error, -1 with its
    // message.
    ktest::Stream readOnly;
    std::vector<uint8_t> backing(16);
    ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(backing.data(), 16, readOnly.Out()));
    EXPECT_TRUE(ktest::IsFailure(KJpegSaveImageToStream(gray.Handle, 75, readOnly.Handle), KE_Failed,
                                 L"Output file write error --- out of disk space?"));
}

TEST(JpegFormat, FileFunctionsWideAndNarrow) {
    Image source(ktest::MakeSyntheticImage(64, 48, 3, 250, 250));
    const std::string narrow = TempPath("narrow.jpl");
    ASSERT_EQ(0, KJpegSaveImageToFileLosslessA(source.Handle, narrow.c_str()));
    const std::wstring wide(narrow.begin(), narrow.end());
    Image loaded;
    KJpegImageInfo info = {};
    ASSERT_EQ(0, KJpegLoadImageFromFileExW(wide.c_str(), 0, &info, loaded.Out()));
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
    ASSERT_EQ(0, KJpegSaveImageToFileW(source.Handle, 60, wide.c_str()));
    ASSERT_EQ(0, KJpegReadInfoFromFileW(wide.c_str(), 0, &info));
    EXPECT_FALSE(Contains(FileBytes(narrow), {0xFF, 0xC3}));
    EXPECT_EQ(KE_FileNotFound, KJpegLoadImageFromFileA(TempPath("missing.jpg").c_str(), loaded.Out()));
    std::remove(narrow.c_str());
}

}  // namespace
