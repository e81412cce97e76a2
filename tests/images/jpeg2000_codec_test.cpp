// The JPEG 2000 format: save profiles, the JP2 boxes written and read,
// files of OpenJPEG's own tools and what those tools read from ours (made
// once by scripts/make-jpeg2000-fixtures.py), a real fingerprint, and the
// refusals of broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "KJpeg2000.h"
#include "codec_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

namespace {

using ktest::FileBytes;
using ktest::Image;
using ktest::PackedRows;
using ktest::SampleChecksum;
using ktest::TempPath;

std::string Jp2Path(const std::string &name) { return ktest::CodecDataPath("jp2/" + name); }

// tests/data/codecs/jp2/jp2_expectations.txt: "key value" lines.
std::string Expected(const std::string &key) {
    // Built once, on the first call, by a lambda that is run in place; later calls look up the
    // finished table. If the file cannot be opened the loop reads nothing, the table stays empty
    // and each lookup reports its key as absent.
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> entries;
        std::ifstream file(Jp2Path("jp2_expectations.txt"));
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || line[0] == '#') continue;
            // The split is at the first blank, so a value may hold blanks itself, as the "layers=3
            // prg=0 ..." texts do. A line without a blank becomes a key with itself as its value,
            // since npos + 1 wraps to 0.
            const size_t blank = line.find(' ');
            entries[line.substr(0, blank)] = line.substr(blank + 1);
        }
        return entries;
    }();
    auto it = table.find(key);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. An absent key is
    // recorded as a failure and the caller goes on with an empty string.
    EXPECT_NE(table.end(), it) << "no expectation " << key;
    return it == table.end() ? std::string() : it->second;
}

// Encodes an image in memory under a profile and hands back a copy of the bytes. A failed save is
// recorded here as a test failure but does not stop the caller, which then works on whatever the
// block holds.
std::vector<uint8_t> Save(HKImage image, KInt32 profile) {
    ktest::Block block;
    EXPECT_EQ(0, KJpeg2000SaveImageToMemoryWithProfile(image, profile, &block.Data, &block.Size));
    return block.Bytes();
}

// Returns the result code unchecked, so that tests of good files and tests of refusals can share
// it. The info argument may be left out when just the image matters.
KResult Load(const std::vector<uint8_t> &bytes, Image &image, KJpeg2000ImageInfo *info = nullptr) {
    return KJpeg2000LoadImageFromMemoryEx(bytes.data(), KSizeType(bytes.size()), 0, info, image.Out());
}

// Interleaved samples of any image (planar colour converted to 8-bit RGB).
std::vector<uint8_t> Interleaved(HKImage handle) {
    // The handle is read directly as the library's image structure to learn its pixel format.
    // Interleaved images keep their own sample width; only planar ones pass through the
    // conversion.
    const KImage *image = reinterpret_cast<const KImage *>(handle);
    if (!K_PIXEL_FORMAT_IS_PLANAR(image->PixelFormat)) return PackedRows(handle);
    return ktest::RgbSamples(handle);
}

// The 64-bit FNV-1a hash as hexadecimal text, the form in which the expectations file holds the
// samples of a decoded image.
std::string Checksum(const std::vector<uint8_t> &samples) {
    return ktest::Hex(ktest::Fnv1a64(samples.data(), samples.size()));
}

// Reads a big-endian number, the byte order of JP2 boxes and codestream markers. The caller must
// make sure that at + count lies within the data, and count may be 4 at most, or the first bytes
// are shifted out of the 32-bit result.
uint32_t BigEndian(const std::vector<uint8_t> &bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
    return value;
}

// The offset of a box type's four letters, or npos.
size_t Find(const std::vector<uint8_t> &bytes, const char *text, size_t from = 0) {
    const size_t n = std::strlen(text);
    // This is a plain byte search that does not follow the box structure, so the first match
    // counts wherever it lies. A box starts 4 bytes before its letters, with the length field,
    // which is why callers subtract 4. Writing the bound as i + n avoids an underflow when the
    // data is shorter than the text.
    for (size_t i = from; i + n <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, text, n) == 0) return i;
    return std::string::npos;
}

// The coding style of a JP2 file's codestream, as opj_dump names it.
struct CodingStyle {
    // The values stay at -1 when no coding style is found, so Text() then gives a string that
    // matches no real expectation and the comparison fails visibly.
    int Layers = -1, Progression = -1, Resolutions = -1, Wavelet = -1;  // wavelet: 0 9/7, 1 5/3
    std::string Text() const {
        // Tests compare this string as a whole with the expectations file and with literals, so
        // the labels, their order and the blanks between them are part of the format.
        return "layers=" + std::to_string(Layers) + " prg=" + std::to_string(Progression) +
               " resolutions=" + std::to_string(Resolutions) + " qmfbid=" + std::to_string(Wavelet);
    }
};

// Finds the codestream box, then walks the marker segments of the main header until the coding
// style default segment turns up. Every way out before that returns the style with its -1 values.
CodingStyle StyleOf(const std::vector<uint8_t> &file) {
    CodingStyle style;
    size_t at = Find(file, "jp2c");
    if (at == std::string::npos) return style;
    at += 4;
    // 0xFF4F is the start of codestream marker. It has no length field, so it is stepped over by
    // hand before the loop, which expects a length after each marker.
    if (BigEndian(file, at, 2) != 0xFF4F) return style;
    at += 2;
    // Both two-byte reads below need 4 bytes, so the walk ends before it could read past the data.
    while (at + 4 <= file.size()) {
        const uint32_t marker = BigEndian(file, at, 2);
        const uint32_t length = BigEndian(file, at + 2, 2);
        // 0xFF52 is the COD marker. Counted from the marker, the length is at 2, the style flags
        // at 4, the progression order at 5, the layer count at 6 and 7, the component transform at
        // 8, the decomposition levels at 9, three code-block bytes at 10 to 12 and the wavelet at
        // 13.
        if (marker == 0xFF52) {
            style.Progression = file[at + 5];
            style.Layers = int(BigEndian(file, at + 6, 2));
            // The file stores the number of wavelet decompositions; the resolutions are one more,
            // so a stored 5 means 6 resolutions.
            style.Resolutions = file[at + 9] + 1;
            style.Wavelet = file[at + 13];
            return style;
        }
        // A segment's length counts its own two bytes but not the marker, hence the extra 2.
        at += 2 + length;
    }
    return style;
}

// ---- profiles ---------------------------------------------------------------

TEST(Jpeg2000Profiles, TableAndRefusals) {
    // Between them the sources cover the conditions the profiles look at: one channel or three for
    // the fingerprint profile, and sides from 50 to 640 for the resolution count of the face
    // profiles.
    Image gray(ktest::MakeSyntheticImage(50, 40, 1));
    Image face(ktest::MakeSyntheticImage(640, 480, 3));
    Image mid(ktest::MakeSyntheticImage(130, 20, 3));
    Image edge(ktest::MakeSyntheticImage(64, 64, 1));
    struct Case {
        const char *Name;
        HKImage Source;
        KInt32 Profile;
        KJpeg2000Params Expected;
    };
    const float fingerprint[9] = {160.0f / 11, 160.0f / 7, 32, 160.0f / 3, 80, 400.0f / 3, 200, 320, 1600.0f / 3};
    KJpeg2000Params p1000 = {1, 6, 2, 9, {}};
    KJpeg2000Params p2000 = {1, 4, 1, 10, {10}};
    // The two lossy profiles share these nine rates. The face profile puts a layer at rate 10 in
    // front, so its copy sits one place further on: fingerprint[0], about 14.55, is layer 0 of
    // profile 1000 and layer 1 of profile 2000.
    for (int i = 0; i < 9; ++i) p1000.LayerRates[i] = p2000.LayerRates[i + 1] = fingerprint[i];
    // For the face profiles the resolution count depends on the image: a longer side of 640 gives
    // 4, 130 gives 2, and 64 or 50 gives 1. The default profile asks for 6 even for the 50 x 40
    // image, and a code that is not listed is treated as the default.
    const std::vector<Case> cases = {
        {"default", gray.Handle, 0, {0, 6, 0, 1, {10}}},
        {"unlisted code", gray.Handle, 5, {0, 6, 0, 1, {10}}},
        {"fingerprint", gray.Handle, 1000, p1000},
        {"face lossy 640 x 480", face.Handle, 2000, p2000},
        {"face lossless 640 x 480", face.Handle, 2001, {0, 4, 1, 1, {0}}},
        {"face lossless 130 wide", mid.Handle, 2001, {0, 2, 1, 1, {0}}},
        {"face lossless 50 x 40", gray.Handle, 2001, {0, 1, 1, 1, {0}}},
        {"face lossless 64 x 64", edge.Handle, 2001, {0, 1, 1, 1, {0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        KJpeg2000Params params;
        // Filled with a pattern first, so that a field the call leaves unwritten shows up as a
        // wrong value instead of passing by chance.
        std::memset(&params, 0x5A, sizeof params);
        ASSERT_EQ(0, KJpeg2000GetProfileParams(c.Source, c.Profile, &params));
        EXPECT_EQ(c.Expected.Irreversible, params.Irreversible);
        EXPECT_EQ(c.Expected.ResolutionCount, params.ResolutionCount);
        EXPECT_EQ(c.Expected.ProgressionOrder, params.ProgressionOrder);
        // This one is an ASSERT because the count bounds the loop below; a wrong count could make
        // it read past the rate arrays.
        ASSERT_EQ(c.Expected.LayerCount, params.LayerCount);
        // The rates are compared exactly, not within a tolerance, so the library has to arrive at
        // the same single-precision values as the quotients above.
        for (int i = 0; i < params.LayerCount; ++i) EXPECT_EQ(c.Expected.LayerRates[i], params.LayerRates[i]) << i;
    }
    // The single-precision rates as written out.
    EXPECT_FLOAT_EQ(14.545454f, p1000.LayerRates[0]);
    EXPECT_FLOAT_EQ(53.333332f, p1000.LayerRates[3]);
    EXPECT_FLOAT_EQ(533.33337f, p1000.LayerRates[8]);

    KJpeg2000Params params;
    // The three-channel image breaks the grayscale condition of the fingerprint profile. The
    // message is checked as well as the code, since the refusals by format below share KE_Format.
    EXPECT_TRUE(ktest::IsFailure(KJpeg2000GetProfileParams(face.Handle, 1000, &params), KE_Format,
                                 L"Profile Fingerprint1000ppi can be applied only to grayscale images with 8 bit depth"));
    Image mono;
    ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_MONOCHROME, 8, 8, 0, 0, 0, mono.Out()));
    EXPECT_TRUE(ktest::IsFailure(KJpeg2000GetProfileParams(mono.Handle, 2000, &params), KE_Format,
                                 L"Profile FaceLossy can be applied only to images with 8-16 bit depth"));
    EXPECT_TRUE(ktest::IsFailure(KJpeg2000GetProfileParams(mono.Handle, 2001, &params), KE_Format,
                                 L"Profile FaceLossless can be applied only to images with 8-16 bit depth"));
    EXPECT_TRUE(ktest::IsFailure(KJpeg2000GetProfileParams(nullptr, 0, &params), KE_ArgumentNull, L"hImage is NULL",
                                 L"hImage"));
    // A stream is a live handle of the wrong type, so this reaches the type check and not the null
    // check tested just before.
    ktest::Stream stream;
    ASSERT_EQ(0, KMemoryStreamCreate(stream.Out()));
    EXPECT_TRUE(ktest::IsFailure(KJpeg2000GetProfileParams(stream.Handle, 0, &params), KE_Argument,
                                 L"hImage type is not the one that is expected", L"hImage"));
    EXPECT_TRUE(ktest::IsFailure(KJpeg2000GetProfileParams(gray.Handle, 0, nullptr), KE_ArgumentNull,
                                 L"Argument is NULL"));
    ktest::Block block;
    EXPECT_EQ(KE_Format, KJpeg2000SaveImageToMemoryWithProfile(face.Handle, 1000, &block.Data, &block.Size));
    // A refused save must leave the output pointer null, so that a caller has nothing to release
    // after a failure.
    EXPECT_EQ(nullptr, block.Data);
}

// Starts from parameters known to be good and breaks one field at a time, so a refusal can be put
// down to that field. The check and the save must agree on each case.
TEST(Jpeg2000Profiles, CompatibilityCheck) {
    Image gray(ktest::MakeSyntheticImage(8, 8, 1));
    KJpeg2000Params params;
    ASSERT_EQ(0, KJpeg2000GetProfileParams(gray.Handle, 0, &params));
    // Starts as false so that the true expected below must have been written by the call.
    KBool value = KFalse;
    EXPECT_EQ(0, KJpeg2000IsImageCompatible(gray.Handle, &params, &value));
    EXPECT_TRUE(value);
    struct Case {
        const char *Name;
        // A plain function pointer is enough because the lambdas capture nothing. Each gets the
        // parameters by reference and changes a single field.
        void (*Edit)(KJpeg2000Params &);
    } cases[] = {
        {"no layers", [](KJpeg2000Params &p) { p.LayerCount = 0; }},
        {"too many layers", [](KJpeg2000Params &p) { p.LayerCount = K_JPEG2000_MAX_LAYERS + 1; }},
        {"negative rate", [](KJpeg2000Params &p) { p.LayerRates[0] = -1; }},
        {"rate not a number", [](KJpeg2000Params &p) { p.LayerRates[0] = std::nanf(""); }},
        {"no resolutions", [](KJpeg2000Params &p) { p.ResolutionCount = 0; }},
        {"progression 5", [](KJpeg2000Params &p) { p.ProgressionOrder = 5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh copy for each case; without it the damage of earlier cases would add up and hide
        // which field caused the refusal.
        KJpeg2000Params edited = params;
        c.Edit(edited);
        // Invalid parameters are an error of the call itself and not an answer of "not
        // compatible", so the result code is what is tested and the value is left alone.
        EXPECT_EQ(KE_Argument, KJpeg2000IsImageCompatible(gray.Handle, &edited, &value));
        ktest::Block block;
        EXPECT_EQ(KE_Argument, KJpeg2000SaveImageToMemoryEx(gray.Handle, &edited, &block.Data, &block.Size));
    }
    // A null pointer has its own code, KE_ArgumentNull, apart from the KE_Argument given for
    // parameters that are present but out of range.
    EXPECT_EQ(KE_ArgumentNull, KJpeg2000IsImageCompatible(gray.Handle, nullptr, &value));
    ktest::Block block;
    EXPECT_EQ(KE_ArgumentNull, KJpeg2000SaveImageToMemory(nullptr, 10, &block.Data, &block.Size));
    EXPECT_EQ(KE_ArgumentNull, KJpeg2000SaveImageToStream(gray.Handle, 10, nullptr));
}

// ---- what OpenJPEG's tools read from our files ---------------------------------

TEST(Jpeg2000Writer, ProfilesAsOpjDumpReadsThem) {
    Image finger(ktest::MakeSyntheticImage(64, 48, 1, 1000, 1000));
    // The committed our_face_lossless.jp2 must decode to exactly this image further down. Its
    // size, channel count and resolution therefore cannot change here without making the fixtures
    // again.
    Image face(ktest::MakeSyntheticImage(40, 30, 3, 300, 300));
    Image faceLarge(ktest::MakeSyntheticImage(160, 120, 3));
    struct Case {
        const char *Name;
        HKImage Source;
        KInt32 Profile;
    } cases[] = {{"our_fp1000.jp2", finger.Handle, 1000},
                 {"our_face_lossless.jp2", face.Handle, 2001},
                 {"our_face_lossy.jp2", faceLarge.Handle, 2000},
                 {"our_default.jp2", finger.Handle, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> bytes = Save(c.Source, c.Profile);
        // Checks the fresh bytes against what opj_dump reported for the committed file of the same
        // name. The two agree in coding style; the bytes themselves are not compared.
        EXPECT_EQ(Expected(std::string(c.Name) + ".dump"), StyleOf(bytes).Text());
        // The committed copy (what the tools read) has the same structure.
        const std::vector<uint8_t> committed = FileBytes(Jp2Path(c.Name));
        // An empty committed copy would give a style of -1 values and a misleading mismatch, so
        // this second comparison is made only when there is something to read.
        if (!committed.empty()) {
            EXPECT_EQ(StyleOf(committed).Text(), StyleOf(bytes).Text());
        }
    }
    // The lossless profile decodes to the same samples, in opj_decompress and
    // in our reader.
    EXPECT_EQ("same", Expected("our_face_lossless.jp2.decoded"));
    // The fresh bytes and the committed ones go through the same checks, which ties the reader's
    // result to the very bytes the outside tool decoded.
    for (const std::vector<uint8_t> &bytes : {Save(face.Handle, 2001), FileBytes(Jp2Path("our_face_lossless.jp2"))}) {
        Image loaded;
        ASSERT_EQ(0, Load(bytes, loaded));
        EXPECT_EQ(KPixelFormat(K_PIXEL_FORMAT_PLANAR_RGB), loaded->PixelFormat);
        // The reader returns colour as separate planes, so Interleaved() brings the samples back
        // into the pixel order of the source before they are compared.
        EXPECT_EQ(PackedRows(face.Handle), Interleaved(loaded.Handle));
        EXPECT_FLOAT_EQ(300.0f, loaded->HorzResolution);
    }
    // The rising rates of the fingerprint profile: OpenJPEG codes the first
    // layer at its ratio and gives each later layer only a few bytes.
    const std::vector<uint8_t> lossy = Save(faceLarge.Handle, 2000);
    // The raw image has 160 * 120 * 3 = 57600 bytes, so the limit is 6400. The first layer at
    // ratio 10 takes about 5760 of them, which leaves some 640 for the later layers and the
    // headers. A writer that spent much more on the later layers would go over.
    EXPECT_LT(lossy.size(), 160u * 120u * 3u / 9u);
}

TEST(Jpeg2000Writer, ConvertedCopiesAndRegistry) {
    // A fixed seed gives the same random samples on every run, so a failure can be repeated.
    std::mt19937 random(3);
    struct Case {
        const char *Name;
        KPixelFormat Source, Loaded;
    };
    // Each row pairs a source format with the one it comes back in. Formats the file cannot hold
    // as they are get converted on saving: 1-bit gray widens to 8 bits, float gray becomes 16-bit,
    // and indexed pixels turn into colour. Colour comes back planar, whichever layout went in.
    for (const Case &c : std::vector<Case>{{"8-bit gray", K_PIXEL_FORMAT_GRAYSCALE, K_PIXEL_FORMAT_GRAYSCALE},
                                           {"16-bit gray", K_PIXEL_FORMAT_GRAYSCALE_16, K_PIXEL_FORMAT_GRAYSCALE_16},
                                           {"1-bit gray", K_PIXEL_FORMAT_MONOCHROME, K_PIXEL_FORMAT_GRAYSCALE},
                                           {"float gray", 0x521001u, K_PIXEL_FORMAT_GRAYSCALE_16},
                                           {"interleaved RGB", K_PIXEL_FORMAT_RGB, K_PIXEL_FORMAT_PLANAR_RGB},
                                           {"RGBA", K_PIXEL_FORMAT_RGBA, 0x10304103u},
                                           {"48-bit RGB", K_PIXEL_FORMAT_RGB_48, 0x10403003u},
                                           {"indexed", K_PIXEL_FORMAT_INDEXED_8, K_PIXEL_FORMAT_PLANAR_RGB}}) {
        SCOPED_TRACE(c.Name);
        Image source;
        ASSERT_EQ(0, KImageCreate(c.Source, 64, 40, 0, 96, 96, source.Out()));
        if (K_PIXEL_FORMAT_DATA_TYPE(c.Source) == 2) {
            // Float samples get a ramp instead of random bytes, which could form NaN or huge
            // values. The largest sample is (63 + 39) / 110, about 0.93, so all of them stay
            // between 0 and 1.
            for (KUInt32 y = 0; y < 40; ++y)
                for (KUInt32 x = 0; x < 64; ++x) reinterpret_cast<float *>(source.Row(y))[x] = float(x + y) / 110.0f;
        } else {
            ktest::FillRandom(source, random);
        }
        // Taken before the save and compared after it, to show that the conversion works on a copy
        // and leaves the caller's image as it was.
        const uint64_t before = SampleChecksum(source.Handle);
        ktest::Block block;  // lossless: the default profile at rate 0
        ASSERT_EQ(0, KJpeg2000SaveImageToMemory(source.Handle, 0, &block.Data, &block.Size));
        Image loaded;
        ASSERT_EQ(0, Load(block.Bytes(), loaded));
        EXPECT_EQ(before, SampleChecksum(source.Handle));
        EXPECT_EQ(c.Loaded, loaded->PixelFormat);
        Image expected, actual;
        // Clearing bit 28 turns a planar format into its interleaved counterpart, 0x10304103 into
        // 0x00304103 for example; a format without that bit is unchanged.
        const KPixelFormat interleaved = c.Loaded & ~(1u << 28);
        // Source and result are both converted to the same interleaved format, so the comparison
        // covers the sample values and does not depend on how either image was laid out.
        ASSERT_EQ(0, KImageCreateFromImage(interleaved, 0, source.Handle, expected.Out()));
        ASSERT_EQ(0, KImageCreateFromImage(interleaved, 0, loaded.Handle, actual.Out()));
        EXPECT_EQ(PackedRows(expected.Handle), PackedRows(actual.Handle));
    }

    // The registry saves one layer at ratio 10 with the 5/3 wavelet.
    Image gray(ktest::MakeSyntheticImage(64, 48, 1, 500, 500));
    const std::string path = TempPath("image.jp2");
    ASSERT_EQ(0, KImageSaveToFileA(gray.Handle, path.c_str(), nullptr));
    const std::vector<uint8_t> bytes = FileBytes(path);
    EXPECT_EQ("layers=1 prg=0 resolutions=6 qmfbid=1", StyleOf(bytes).Text());
    Image loaded;
    ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, loaded.Out()));
    EXPECT_EQ(KPixelFormat(K_PIXEL_FORMAT_GRAYSCALE), loaded->PixelFormat);
    // Ratio 10 loses detail even with the 5/3 wavelet, because packets are cut off to meet the
    // rate. A bound on the mean difference is therefore used where the saves at rate 0 can demand
    // equality.
    EXPECT_LT(ktest::MeanDifference(PackedRows(gray.Handle), PackedRows(loaded.Handle)), 8.0);
    KJpeg2000ImageInfo info = {};
    ASSERT_EQ(0, KJpeg2000ReadInfoFromFileA(path.c_str(), 0, &info));
    EXPECT_EQ(64u, info.Width);
    EXPECT_EQ(48u, info.Height);
    std::remove(path.c_str());

    // Plain saves at a rate, and a stream load from a position.
    ktest::Stream stream;
    ASSERT_EQ(0, KMemoryStreamCreate(stream.Out()));
    // Three bytes that are not part of the image come first, so the file starts at offset 3. A
    // reader that went back to the start of the stream would meet "abc" and fail.
    ASSERT_EQ(0, KStreamWrite(stream.Handle, "abc", 3));
    ASSERT_EQ(0, KJpeg2000SaveImageToStream(gray.Handle, 0, stream.Handle));
    ASSERT_EQ(0, KStreamSetPosition(stream.Handle, 3));
    ASSERT_EQ(0, KJpeg2000LoadImageFromStream(stream.Handle, loaded.Out()));
    // Rate 0 keeps everything, so the samples must match exactly.
    EXPECT_EQ(PackedRows(gray.Handle), PackedRows(loaded.Handle));
}

// Every size below 2^31 a side is written, under every profile and at a
// plain rate: OpenJPEG codes at most the resolutions the shorter side holds
// (2^(count - 1) samples along each axis, so 6 need 32), and the writer
// lowers the count it asks for, the one the face profiles work out from the
// longer side too. Lossless saves come back sample for sample.
TEST(Jpeg2000Writer, EverySizeUnderEveryProfile) {
    struct Size {
        KUInt32 Width, Height;
        // Worked out by hand from the shorter side: 13 holds 2^3 = 8 samples but not 16, so the
        // exponent is 3 and the count 4; 31 holds 16 but not 32, which gives 5; 3 gives 2 and 1
        // gives 1.
        int Held;         // the resolutions the shorter side holds
        int FromLonger;   // the face profiles' count from the longer side
    } sizes[] = {{1, 1, 1, 1}, {17, 13, 4, 1}, {31, 31, 5, 1}, {64, 31, 5, 1}, {4097, 3, 2, 6}, {3, 4097, 2, 6}};
    struct Way {
        const char *Name;
        KInt32 Profile;  // -1: one layer at Rate
        KSingle Rate;
        // Lossless says whether samples can be compared afterwards. Colour picks the source, and
        // it must be false for the fingerprint profile, which refuses anything but 8-bit gray.
        bool Lossless, Colour;
    } ways[] = {
        {"default profile", 0, 0, false, true},        {"fingerprint profile", 1000, 0, false, false},
        {"face lossy profile", 2000, 0, false, true},  {"face lossless profile", 2001, 0, true, true},
        {"face lossless gray", 2001, 0, true, false}, {"rate 10", -1, 10, false, false},
        {"lossless rate", -1, 0, true, true},          {"lossless rate gray", -1, 0, true, false},
    };
    for (const Size &size : sizes) {
        Image gray(ktest::MakeSyntheticImage(size.Width, size.Height, 1));
        Image rgb(ktest::MakeSyntheticImage(size.Width, size.Height, 3));
        for (const Way &way : ways) {
            // The trace names both size and way, because the two nested loops share the same
            // assertions.
            SCOPED_TRACE(std::to_string(size.Width) + " x " + std::to_string(size.Height) + ", " + way.Name);
            const HKImage source = way.Colour ? rgb.Handle : gray.Handle;
            ktest::Block block;
            const KResult saved =
                way.Profile < 0 ? KJpeg2000SaveImageToMemory(source, way.Rate, &block.Data, &block.Size)
                                : KJpeg2000SaveImageToMemoryWithProfile(source, way.Profile, &block.Data, &block.Size);
            ASSERT_EQ(0, saved) << ktest::LastMessage();
            // The face profiles ask for the count from the longer side, the other ways for 6. With
            // 4097 x 3 a face profile asks for 6 and gets 2; with 64 x 31 it asks for 1 and keeps
            // it, while the default profile asks for 6 and gets 5.
            const int asked = way.Profile >= 2000 ? size.FromLonger : 6;
            EXPECT_EQ(std::min(asked, size.Held), StyleOf(block.Bytes()).Resolutions);
            Image loaded;
            ASSERT_EQ(0, Load(block.Bytes(), loaded)) << ktest::LastMessage();
            EXPECT_EQ(size.Width, loaded->Width);
            EXPECT_EQ(size.Height, loaded->Height);
            if (way.Lossless) {
                EXPECT_EQ(PackedRows(source), Interleaved(loaded.Handle));
            }
        }
    }
    // To a file by name too, which the failed save used to leave empty.
    Image tiny(ktest::MakeSyntheticImage(1, 1, 1));
    const std::string path = TempPath("tiny.jp2");
    // The smallest image goes through the general save by file name, which takes its own path to
    // the writer, so the lowered resolution count has to work there too.
    ASSERT_EQ(0, KImageSaveToFileA(tiny.Handle, path.c_str(), nullptr)) << ktest::LastMessage();
    Image loaded;
    ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, loaded.Out()));
    EXPECT_EQ(1u, loaded->Width);
    std::remove(path.c_str());
}

// ---- the capture resolution ------------------------------------------------------

TEST(Jpeg2000Writer, CaptureResolutionBox) {
    struct Case {
        // The box stores dots per metre as N / D * 10^E. Dots per inch divided by 0.0254 is dpi *
        // 5000 / 127, so 500 dpi is 25 / 127 * 10^5, about 19685 per metre, and 72 dpi is 36 / 127
        // * 10^4, about 2835.
        float Dpi;
        uint32_t N, D, E;
        // The value after the trip through the box. For 300 dpi the conversion back in single
        // precision lands just below the value that was saved.
        float Read;
    } cases[] = {{500, 25, 127, 5, 500.0f}, {72, 36, 127, 4, 72.0f}, {300, 15, 127, 5, 299.99997f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Dpi);
        Image source(ktest::MakeSyntheticImage(8, 8, 1, c.Dpi, c.Dpi));
        const std::vector<uint8_t> bytes = Save(source.Handle, 2001);
        const size_t resc = Find(bytes, "resc");
        ASSERT_NE(std::string::npos, resc);
        // The length field comes before the letters. It counts 8 bytes of box header and 10 of
        // content: four 2-byte numbers and two exponent bytes.
        EXPECT_EQ(18u, BigEndian(bytes, resc - 4, 4));
        // The content starts right after the four letters: numerator and denominator for the
        // vertical axis, the same for the horizontal axis, then the two exponents.
        EXPECT_EQ((std::vector<uint32_t>{c.N, c.D, c.N, c.D, c.E, c.E}),
                  (std::vector<uint32_t>{BigEndian(bytes, resc + 4, 2), BigEndian(bytes, resc + 6, 2),
                                         BigEndian(bytes, resc + 8, 2), BigEndian(bytes, resc + 10, 2),
                                         bytes[resc + 12], bytes[resc + 13]}));
        Image loaded;
        ASSERT_EQ(0, Load(bytes, loaded));
        EXPECT_FLOAT_EQ(c.Read, loaded->HorzResolution);
        EXPECT_FLOAT_EQ(c.Read, loaded->VertResolution);
    }
    // No capture box when either resolution is 0; 0 read back.
    Image none(ktest::MakeSyntheticImage(8, 8, 1, 300, 0));
    const std::vector<uint8_t> bytes = Save(none.Handle, 2001);
    // The enclosing box is looked for, not just the capture box inside it, so an empty wrapper
    // would fail here as well.
    EXPECT_EQ(std::string::npos, Find(bytes, "res "));
    Image loaded;
    ASSERT_EQ(0, Load(bytes, loaded));
    EXPECT_EQ(0.0f, loaded->HorzResolution);
}

// ---- files of OpenJPEG's own writer --------------------------------------------

TEST(Jpeg2000Reader, FilesOfOpjCompress) {
    struct Case {
        const char *Name;
        // Depths that have no pixel format of their own load into the next wider one: the 12-bit
        // gray file comes back as 16-bit gray and the 4-bit one as 8-bit gray.
        KPixelFormat Format;
        KUInt32 Width, Height;
    } cases[] = {{"im_gray8_rates.jp2", K_PIXEL_FORMAT_GRAYSCALE, 64, 48},
                 {"im_gray8_rpcl.jp2", K_PIXEL_FORMAT_GRAYSCALE, 64, 48},
                 {"im_gray12.jp2", K_PIXEL_FORMAT_GRAYSCALE_16, 33, 21},
                 {"im_gray4.jp2", K_PIXEL_FORMAT_GRAYSCALE, 17, 9},
                 {"im_rgb8.jp2", K_PIXEL_FORMAT_PLANAR_RGB, 40, 30},
                 {"im_rgb8_nomct.jp2", K_PIXEL_FORMAT_PLANAR_RGB, 40, 30},
                 // Tiles of blank packets (0x80) read as empty beside tiles
                 // of the pattern: the same samples as opj_decompress.
                 {"im_gray8_blank_tiles.jp2", K_PIXEL_FORMAT_GRAYSCALE, 64, 48},
                 {"im_gray8_blank_tiles_sop_eph.jp2", K_PIXEL_FORMAT_GRAYSCALE, 64, 48},
                 // Orders, progression changes and code-block styles whose
                 // packet headers are walked before decoding.
                 {"im_gray8_cprl_terminated.jp2", K_PIXEL_FORMAT_GRAYSCALE, 64, 48},
                 {"im_gray8_pcrl_bypass.jp2", K_PIXEL_FORMAT_GRAYSCALE, 64, 48},
                 {"im_rgb8_poc.jp2", K_PIXEL_FORMAT_PLANAR_RGB, 40, 30},
                 {"im_rgb8_rlcp_tiles.jp2", K_PIXEL_FORMAT_PLANAR_RGB, 40, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Image loaded;
        KJpeg2000ImageInfo info = {};
        ASSERT_EQ(0, KJpeg2000LoadImageFromFileExA(Jp2Path(c.Name).c_str(), 0, &info, loaded.Out()));
        EXPECT_EQ(c.Format, loaded->PixelFormat);
        EXPECT_EQ(c.Width, info.Width);
        EXPECT_EQ(c.Height, info.Height);
        // The key is the bare file name. The hash runs over interleaved samples, so planar colour
        // goes back to RGB order before it is taken.
        EXPECT_EQ(Expected(c.Name), Checksum(Interleaved(loaded.Handle)));
    }
    // The layers of a file at rates 40, 20, 10 and the RPCL progression.
    EXPECT_EQ("layers=3 prg=0 resolutions=6 qmfbid=1", StyleOf(FileBytes(Jp2Path("im_gray8_rates.jp2"))).Text());
    EXPECT_EQ("layers=1 prg=2 resolutions=4 qmfbid=1", StyleOf(FileBytes(Jp2Path("im_gray8_rpcl.jp2"))).Text());
}

// Every plane's rows one after the other, without padding.
std::vector<uint8_t> PlanarSamples(HKImage handle) {
    const KImage *image = reinterpret_cast<const KImage *>(handle);
    // An interleaved image counts as one plane, so gray files take the same loop. Unlike
    // Interleaved() nothing is converted here, so an alpha plane and planes without a colour
    // meaning keep their samples.
    const KInt32 planes =
        K_PIXEL_FORMAT_IS_PLANAR(image->PixelFormat) ? K_PIXEL_FORMAT_CHANNEL_COUNT(image->PixelFormat) : 1;
    const size_t rowBytes = size_t(image->Width) * KPixelFormatGetBitsPerPixel(image->PixelFormat) / 8;
    std::vector<uint8_t> samples;
    for (KInt32 p = 0; p < planes; ++p)
        for (KUInt32 y = 0; y < image->Height; ++y) {
            // Rows start Stride bytes apart, which may be more than rowBytes; just the first
            // rowBytes of each are copied, so padding never enters the checksum.
            const uint8_t *row = static_cast<const uint8_t *>(image->Planes[p]) + size_t(y) * image->Stride;
            samples.insert(samples.end(), row, row + rowBytes);
        }
    return samples;
}

// Components sampled every few columns and rows, with the image's origin on
// and off their grid, load with the samples opj_decompress -upsample gives;
// two components without a channel definition are grey and alpha.
TEST(Jpeg2000Reader, SampledComponentsAsOpjDecompressUpsamples) {
    const KPixelFormat grayAlpha = 0x10302101u;  // planar 8-bit grey and straight alpha
    struct Case {
        const char *Name;
        KPixelFormat Format;
        KUInt32 Width, Height;
    } cases[] = {{"im_rgb8_sampled3_at1.jp2", K_PIXEL_FORMAT_PLANAR_RGB, 118, 88},
                 {"im_rgb8_sampled2_at3x5.jp2", K_PIXEL_FORMAT_PLANAR_RGB, 79, 59},
                 {"im_rgb8_sampled3_at2.jp2", K_PIXEL_FORMAT_PLANAR_RGB, 118, 88},
                 {"im_rgb8_sampled3_at2_cut.jp2", K_PIXEL_FORMAT_PLANAR_RGB, 117, 87},
                 {"im_gray8_sampled4x2_at5x1.jp2", K_PIXEL_FORMAT_GRAYSCALE, 253, 95},
                 {"im_graya8_raw.jp2", grayAlpha, 40, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Image loaded;
        const KResult result = KJpeg2000LoadImageFromFileExA(Jp2Path(c.Name).c_str(), 0, nullptr, loaded.Out());
        EXPECT_EQ(0, result) << std::string(ktest::LastMessage().begin(), ktest::LastMessage().end());
        // A failed load is recorded and the loop moves on. The checks below would read through an
        // image that was not created, and the remaining files still get their turn.
        if (result != 0) continue;
        EXPECT_EQ(c.Format, loaded->PixelFormat);
        EXPECT_EQ(c.Width, loaded->Width);
        EXPECT_EQ(c.Height, loaded->Height);
        // These expectations have a key of their own with the ending ".upsampled", and the hash
        // covers the samples plane after plane, not interleaved.
        EXPECT_EQ(Expected(std::string(c.Name) + ".upsampled"), Checksum(PlanarSamples(loaded.Handle)));
    }
}

// A scan from outside the project's own generators: it checks size, resolution and every sample
// through the general loader, then reads the header alone and expects the same size.
TEST(Jpeg2000Reader, RealFingerprint) {
    const std::string path = ktest::SharedDataPath("nist-libbiomeval/img.jp2");
    Image loaded;
    ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, loaded.Out()));
    EXPECT_EQ(KPixelFormat(K_PIXEL_FORMAT_GRAYSCALE), loaded->PixelFormat);
    EXPECT_EQ(908u, loaded->Width);
    EXPECT_EQ(1007u, loaded->Height);
    // The resolution is rebuilt from a fraction and a power of ten, so it is checked within a
    // small tolerance.
    EXPECT_NEAR(1000.0f, loaded->HorzResolution, 0.01f);
    EXPECT_NEAR(1000.0f, loaded->VertResolution, 0.01f);
    EXPECT_EQ(Expected("img.jp2"), Checksum(PackedRows(loaded.Handle)));
    // Header only.
    KJpeg2000ImageInfo info = {};
    ASSERT_EQ(0, KJpeg2000ReadInfoFromFileA(path.c_str(), 0, &info));
    EXPECT_EQ(908u, info.Width);
    EXPECT_EQ(1007u, info.Height);
}

// ---- boxes built by hand ----------------------------------------------------------

// A file with its header superbox rebuilt: `extra` boxes appended to jp2h.
std::vector<uint8_t> WithHeaderBoxes(std::vector<uint8_t> file, const std::vector<uint8_t> &extra) {
    // The file must contain a jp2h box, because the result of the search is used without a check.
    // Stepping back 4 bytes from the letters gives the start of the length field.
    const size_t header = Find(file, "jp2h") - 4;
    const uint32_t length = BigEndian(file, header, 4);
    // The end of the superbox is its start plus its length, so the new boxes follow those already
    // inside it.
    file.insert(file.begin() + header + length, extra.begin(), extra.end());
    const uint32_t grown = length + uint32_t(extra.size());
    // The length has to grow by the same amount, written back big-endian. Otherwise the added
    // boxes would lie after the header box as boxes of the file itself.
    for (int i = 0; i < 4; ++i) file[header + i] = uint8_t(grown >> (24 - 8 * i));
    return file;
}

std::vector<uint8_t> MakeBox(const char *type, const std::vector<uint8_t> &payload) {
    // A box's length includes its own 8 header bytes, so a payload of 10 gives 18. The result can
    // serve as the payload of another call, which is how the resolution boxes below are nested.
    const uint32_t length = uint32_t(8 + payload.size());
    std::vector<uint8_t> box(length);
    for (int i = 0; i < 4; ++i) {
        box[i] = uint8_t(length >> (24 - 8 * i));
        box[4 + i] = uint8_t(type[i]);
    }
    std::copy(payload.begin(), payload.end(), box.begin() + 8);
    return box;
}

std::vector<uint8_t> Palette(uint16_t entries, uint8_t columns = 3, uint8_t depth = 7) {
    // The palette box starts with a two-byte entry count and a one-byte column count, then one
    // depth byte per column, stored as the bits less one: 7 stands for 8-bit columns and 15 for
    // 16-bit ones.
    std::vector<uint8_t> payload{uint8_t(entries >> 8), uint8_t(entries), columns};
    for (uint8_t c = 0; c < columns; ++c) payload.push_back(depth);
    // Entries follow one another, with all columns of an entry together. The value is the entry
    // times the column's number from 1, cut to a byte, so entry 7 is 7, 14, 21 and each column can
    // be told apart.
    for (uint32_t e = 0; e < entries; ++e)
        for (uint8_t c = 0; c < columns; ++c) payload.push_back(uint8_t(e * (c + 1)));
    return MakeBox("pclr", payload);
}

// Mapping entries of CMP (2), MTYP (1), PCOL (1), given as flat bytes.
std::vector<uint8_t> Mapping(const std::vector<uint8_t> &entries) { return MakeBox("cmap", entries); }

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds hand-made boxes to the header of a good gray file and checks how each is judged. The
// codestream stays the same throughout, so any image that loads must carry the same samples.
TEST(Jp2Boxes, PaletteMappingAndDefinition) {
    Image gray(ktest::MakeSyntheticImage(16, 8, 1));
    const std::vector<uint8_t> base = Save(gray.Handle, 2001);
    // Three entries of four bytes: each takes component 0, sends it through the palette (type 1)
    // and picks column 0, 1 or 2 in turn. This is the one mapping that makes a palette usable
    // here.
    const std::vector<uint8_t> goodMap = Mapping({0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2});

    Image loaded;
    ASSERT_EQ(0, Load(WithHeaderBoxes(base, Concat(Palette(256), goodMap)), loaded));
    EXPECT_EQ(KPixelFormat(K_PIXEL_FORMAT_INDEXED_8), loaded->PixelFormat);
    // An ASSERT, since the next check reads bytes 21 to 23 of the palette.
    ASSERT_EQ(256u, loaded->PaletteLength);
    const auto *palette = static_cast<const uint8_t *>(loaded->Palette);
    // With three bytes per entry, offset 21 is entry 7, for which Palette() wrote 7, 14 and 21.
    EXPECT_EQ((std::vector<uint8_t>{7, 14, 21}), std::vector<uint8_t>(palette + 21, palette + 24));
    EXPECT_EQ(PackedRows(gray.Handle), PackedRows(loaded.Handle));  // indices as coded

    struct Case {
        const char *Name;
        std::vector<uint8_t> Boxes;
        // KE_NotSupported stands for boxes that are well formed but describe a layout the reader
        // does not take, KE_Failed for boxes that are cut short or contradict themselves or the
        // image.
        KResult Result;
    };
    // A channel definition holds a two-byte count, then channel, type and association of two bytes
    // each: {0, 1, 0, 0, 0, 0, 0, 1} is one entry that makes channel 0 a colour channel with
    // association 1. The case that is too short claims two entries and supplies one. A mapping of
    // 10 bytes fails because entries are 4 bytes long.
    const std::vector<Case> cases = {
        {"16-entry palette", Palette(16), KE_NotSupported},
        {"palette of 16-bit columns", Palette(256, 3, 15), KE_NotSupported},
        {"mapping of 10 bytes", Concat(Palette(256), MakeBox("cmap", std::vector<uint8_t>(10))), KE_Failed},
        {"mapping of 2 entries", Concat(Palette(256), Mapping({0, 0, 1, 0, 0, 0, 1, 1})), KE_NotSupported},
        {"mapping columns swapped",
         Concat(Palette(256), Mapping({0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 2})), KE_NotSupported},
        {"mapping of component 1", Concat(Palette(256), Mapping({0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2})),
         KE_Failed},
        {"direct mapping with a palette", Concat(Palette(256), Mapping({0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 2})),
         KE_Failed},
        {"direct mapping without palette", Mapping({0, 0, 0, 0}), 0},
        {"direct mapping with a column", Mapping({0, 0, 0, 1}), KE_Failed},
        {"definition of channel 0", MakeBox("cdef", {0, 1, 0, 0, 0, 0, 0, 1}), 0},
        {"definition of channel 1", MakeBox("cdef", {0, 1, 0, 1, 0, 0, 0, 1}), KE_NotSupported},
        {"definition of type 2", MakeBox("cdef", {0, 1, 0, 0, 0, 2, 0, 1}), KE_NotSupported},
        {"colour definition with association 0", MakeBox("cdef", {0, 1, 0, 0, 0, 0, 0, 0}), KE_NotSupported},
        {"definition shorter than its count", MakeBox("cdef", {0, 2, 0, 0, 0, 0, 0, 1}), KE_Failed},
        {"a second colour box is skipped", MakeBox("colr", {1, 0, 0, 0, 0, 0, 16}), 0},
        {"unknown box is skipped", MakeBox("xxxx", {1, 2, 3}), 0},
        {"display resolution only", MakeBox("res ", MakeBox("resd", {0, 25, 0, 127, 0, 25, 0, 127, 5, 5})), 0},
        {"resolution box of another kind", MakeBox("res ", MakeBox("resx", {0, 25, 0, 127, 0, 25, 0, 127, 5, 5})),
         KE_Failed},
        {"short capture box", MakeBox("res ", MakeBox("resc", {0, 25, 0, 127, 0, 25, 0, 127, 5})), KE_Failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // One image variable serves all the cases, so the null handle expected after a refusal
        // also shows that nothing from the case before is left in it.
        const KResult result = Load(WithHeaderBoxes(base, c.Boxes), loaded);
        EXPECT_EQ(c.Result, result);
        if (result == 0) {
            EXPECT_EQ(KPixelFormat(K_PIXEL_FORMAT_GRAYSCALE), loaded->PixelFormat);
            EXPECT_EQ(PackedRows(gray.Handle), PackedRows(loaded.Handle));
            // Holds for the display resolution case too: that box is accepted, but its values are
            // not taken for the capture resolution.
            EXPECT_EQ(0.0f, loaded->HorzResolution);
        } else {
            EXPECT_EQ(nullptr, loaded.Handle);
        }
    }
}

// A box header of a type with a length field of 4 bytes, or of 16 with an
// XLBox when `extended`.
std::vector<uint8_t> BoxHeader(const char *type, uint64_t length, bool extended = false) {
    std::vector<uint8_t> header;
    auto put = [&header](uint64_t value, int bytes) {
        // Writes the most significant byte first; the same helper serves the 4-byte and the 8-byte
        // length.
        for (int i = bytes - 1; i >= 0; --i) header.push_back(uint8_t(value >> (8 * i)));
    };
    // A length field of 1 announces that the real length follows the type as 8 bytes. A length of
    // 0 is passed through as it is and means that the box runs to the end of the data.
    put(extended ? 1 : length, 4);
    for (int i = 0; i < 4; ++i) header.push_back(uint8_t(type[i]));
    if (extended) put(length, 8);
    return header;
}

std::vector<uint8_t> Inserted(std::vector<uint8_t> file, size_t at, const std::vector<uint8_t> &bytes) {
    // No enclosing length is adjusted, in contrast to WithHeaderBoxes(), so the position should be
    // a boundary between boxes at the top level of the file.
    file.insert(file.begin() + at, bytes.begin(), bytes.end());
    return file;
}

// Broken boxes are refused with -1 and the box reader's text of what is
// wrong; a broken codestream with the reader's own.
TEST(Jp2Boxes, BrokenFiles) {
    Image gray(ktest::MakeSyntheticImage(16, 8, 1, 500, 500));
    const std::vector<uint8_t> good = Save(gray.Handle, 2001);
    // Overwrites bytes in a copy of the good file without moving anything, so all the offsets
    // below stay valid. The bytes must fit between the position and the end of the file.
    auto patched = [&good](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> file = good;
        std::copy(bytes.begin(), bytes.end(), file.begin() + at);
        return file;
    };
    // These are offsets of box starts. Adding 0 reaches the length field, 4 the type letters and 8
    // the content, and the patches below are built on that.
    const size_t ftyp = Find(good, "ftyp") - 4;
    const size_t header = Find(good, "jp2h") - 4;
    const size_t ihdr = Find(good, "ihdr") - 4;
    const size_t colr = Find(good, "colr") - 4;
    const size_t codestream = Find(good, "jp2c") - 4;
    struct Case {
        const char *Name;
        std::vector<uint8_t> File;
        std::wstring Message;
    };
    // Leaves out everything from the header box up to the codestream box, so the codestream
    // follows directly where the header is expected.
    std::vector<uint8_t> noHeader(good.begin(), good.begin() + header);
    noHeader.insert(noHeader.end(), good.begin() + codestream, good.end());
    std::vector<uint8_t> extended = good;  // the codestream box with an XLBox above 2^32
    // The usual 8-byte header is cut out and a 16-byte one put in its place; the codestream data
    // after it is unchanged.
    extended.erase(extended.begin() + codestream, extended.begin() + codestream + 8);
    const std::vector<uint8_t> xl = BoxHeader("jp2c", uint64_t(1) << 32, true);
    extended.insert(extended.begin() + codestream, xl.begin(), xl.end());
    // An ICC profile of 1 MB in a colour box of a few bytes, at the end of
    // the header box.
    const std::vector<uint8_t> longIcc = WithHeaderBoxes(good, Concat(BoxHeader("colr", 1 << 20), {2, 0, 0, 1, 2, 3}));
    // The signature box takes the first 12 bytes, so position 0 is its length, 4 its type and 8
    // its content. The uuid box claims good.size() bytes from the codestream's offset, more than
    // the 16 added bytes can make up for. An xml box of length 0 swallows all that follows it, so
    // the next required box is not found. Position 10 in the codestream box is the first marker
    // after the start of codestream.
    const std::vector<Case> cases = {
        {"empty", {}, L"Expected JP Marker"},
        {"signature type", patched(4, {'j', 'P', ' ', '!'}), L"Expected JP Marker"},
        {"signature content", patched(8, {0x0D, 0x0A, 0x87, 0x0B}), L"Error with JP Marker"},
        {"signature size", patched(0, {0, 0, 0, 13}), L"Error with JP Box size"},
        {"file type missing", patched(ftyp + 4, {'f', 't', 'y', 'q'}), L"Expected FTYP Marker"},
        {"file type of 17 bytes", patched(ftyp, {0, 0, 0, 21}), L"Error with FTYP Box"},
        {"codestream before the header", noHeader, L"Expected JP2H Marker"},
        {"image header missing", patched(ihdr + 4, {'i', 'h', 'd', 's'}), L"Expected IHDR Marker"},
        {"image header of 23 bytes", patched(ihdr, {0, 0, 0, 23}), L"Error with IHDR Box"},
        {"colour missing", patched(colr + 4, {'c', 'o', 'l', 's'}), L"Expected COLR Marker"},
        {"colour box's ICC profile longer than the file", longIcc, L"Error with JP2H Box"},
        {"header box past the end", patched(header, {0x7F, 0, 0, 0}), L"Box length out of range"},
        {"box length below its header", patched(header, {0, 0, 0, 4}), L"Box length out of range"},
        {"box length beyond 2^32", extended, L"Cannot handle box sizes higher than 2^32"},
        {"64-bit box length beyond the file", Inserted(good, codestream, BoxHeader("uuid", good.size(), true)),
         L"Box length out of range"},
        {"xml box of 1 GB", Inserted(good, codestream, Concat(BoxHeader("xml ", 1 << 30), {'<', 'a', '>'})),
         L"Box length out of range"},
        {"box of length 0 before the codestream", Inserted(good, codestream, BoxHeader("xml ", 0)),
         L"Expected JP2C Marker"},
        {"box of length 0 before the header", Inserted(good, header, BoxHeader("xml ", 0)),
         L"Expected JP2H Marker"},
        {"box of length 0 in the header", WithHeaderBoxes(good, BoxHeader("xml ", 0)), L"Error with JP2H Box"},
        {"codestream cut short", std::vector<uint8_t>(good.begin(), good.begin() + codestream + 40),
         L"Box length out of range"},
        {"no codestream", std::vector<uint8_t>(good.begin(), good.begin() + codestream), L"Expected JP2C Marker"},
        {"codestream without its size segment", patched(codestream + 10, {0xFF, 0x52}),
         L"JPEG 2000 codestream does not start with a size segment that describes an image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Image loaded;
        // The full load and the header-only read below must refuse the same file with the same
        // message, so neither may skip a check that the other makes.
        EXPECT_TRUE(ktest::IsFailure(Load(c.File, loaded), KE_Failed, c.Message));
        EXPECT_EQ(nullptr, loaded.Handle);
        KJpeg2000ImageInfo info = {};
        EXPECT_TRUE(ktest::IsFailure(
            KJpeg2000ReadInfoFromMemory(c.File.data(), KSizeType(c.File.size()), 0, &info), KE_Failed, c.Message));
    }
    // A box that runs to the end of the data (length 0) is fine.
    Image loaded;
    // The codestream is the last box in the file, so a length of 0 covers exactly the same bytes
    // as the length it replaces.
    EXPECT_EQ(0, Load(patched(codestream, {0, 0, 0, 0}), loaded));
    // A null pointer with a size of 5 is an argument error, while null with a size of 0 counts as
    // empty data and gets the message of the "empty" case above.
    EXPECT_EQ(KE_ArgumentNull, KJpeg2000LoadImageFromMemory(nullptr, 5, loaded.Out()));
    EXPECT_TRUE(ktest::IsFailure(KJpeg2000LoadImageFromMemory(nullptr, 0, loaded.Out()), KE_Failed,
                                 L"Expected JP Marker"));
}

// Codestreams that the reader's walk lets through and OpenJPEG then refuses
// (made by scripts/make-jpeg2000-fixtures.py from a file of opj_compress):
// the refusal carries OpenJPEG's own words, those opj_decompress first
// prints about the file, unless the reader's own checks refused the file
// first with their text (which names JPEG 2000).
TEST(Jpeg2000Reader, OpenJpegRefusalsCarryItsMessage) {
    const char *names[] = {"bad_rgn_shift_37.jp2", "bad_mct_short.jp2",  "bad_mcc_short.jp2",
                           "bad_mco_short.jp2",    "bad_ppm_length.jp2", "bad_ppm_and_ppt.jp2"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        Image loaded;
        EXPECT_EQ(KE_Failed,
                  KJpeg2000LoadImageFromFileExA(Jp2Path(std::string("refused/") + name).c_str(), 0, nullptr,
                                                loaded.Out()));
        EXPECT_EQ(nullptr, loaded.Handle);
        const ktest::LastError last = ktest::GetLastError();
        EXPECT_EQ(KE_Failed, last.Code);
        const std::string complaint = Expected(std::string(name) + ".complaint");
        // An empty text would be found in any message, so the comparison below would pass without
        // testing anything.
        ASSERT_FALSE(complaint.empty());
        // Searching backwards from position 0 can match at the start and nowhere else, so this
        // asks whether the message begins with the reader's own prefix. Such a refusal came before
        // the decoder, and there is no decoder text to look for.
        if (last.Message.rfind(L"JPEG 2000 ", 0) == 0) continue;
        // A search and not an equality, so the decoder's words may stand inside a longer message.
        // Widening the complaint character by character is enough for plain ASCII text.
        EXPECT_NE(std::wstring::npos, last.Message.find(std::wstring(complaint.begin(), complaint.end())))
            << std::string(last.Message.begin(), last.Message.end());
    }
}

TEST(Jp2Boxes, SyccIsConvertedToRgb) {
    // The outside file without component transform, its colour box said to
    // be sYCC: the samples are taken as Y, Cb, Cr.
    std::vector<uint8_t> file = FileBytes(Jp2Path("im_rgb8_nomct.jp2"));
    const size_t colr = Find(file, "colr");
    ASSERT_NE(std::string::npos, colr);
    // In an enumerated colour box the four bytes from 7 to 10 after the start of the letters hold
    // the colour space: 16 is sRGB. Changing the last of them to 18 makes it sYCC and leaves every
    // length as it was.
    ASSERT_EQ(16u, BigEndian(file, colr + 7, 4));
    file[colr + 10] = 18;
    Image loaded;
    ASSERT_EQ(0, Load(file, loaded));
    EXPECT_EQ(KPixelFormat(K_PIXEL_FORMAT_PLANAR_RGB), loaded->PixelFormat);
    std::vector<uint8_t> expected;
    // Rounds first and then limits to 0..255, since converting a double outside that range to a
    // byte is undefined.
    auto clamp = [](double v) { return uint8_t(std::min(255.0, std::max(0.0, std::round(v)))); };
    // The file was coded from the synthetic pattern, so the expected pixels are computed from the
    // pattern itself, in interleaved order, without decoding anything.
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // The two chroma samples are centred on 128, so a sample of 128 means no colour. For Y
            // 100, Cb 128 and Cr 178 the offsets are 0 and 50, which gives red 170, green 64 and
            // blue 100.
            const double yy = ktest::SyntheticSample(x, y, 0), cb = ktest::SyntheticSample(x, y, 1) - 128.0,
                         cr = ktest::SyntheticSample(x, y, 2) - 128.0;
            expected.push_back(clamp(yy + 1.402 * cr));
            expected.push_back(clamp(yy - 0.34413 * cb - 0.71414 * cr));
            expected.push_back(clamp(yy + 1.772 * cb));
        }
    EXPECT_EQ(expected, Interleaved(loaded.Handle));
}

// A colour box that names a layout the components do not fit: two
// components are grey and alpha whatever it names, three keep no layout.
TEST(Jp2Boxes, ColourBoxesThatDoNotFitTheComponents) {
    struct Case {
        const char *Name;
        // The value written over the low byte of the colour space number. The codes used here all
        // fit in that byte, and the bytes above it are left as they are.
        uint8_t EnumCs;
        KPixelFormat Format;
    } cases[] = {{"im_graya8_raw.jp2", 16, 0x10302101u},  // sRGB: planar 8-bit grey and alpha
                 {"im_graya8_raw.jp2", 17, 0x10302101u},
                 {"im_rgb8_nomct.jp2", 17, 0x10303000u},  // greyscale: planar 8-bit, three unnamed channels
                 {"im_rgb8_nomct.jp2", 0, 0x10303000u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.EnumCs));
        std::vector<uint8_t> file = FileBytes(Jp2Path(c.Name));
        const size_t colr = Find(file, "colr");
        ASSERT_NE(std::string::npos, colr);
        // The offset used next holds the colour space only when the method byte is 1; with an
        // embedded profile the same position would be profile data.
        ASSERT_EQ(1, file[colr + 4]);  // an enumerated colour space
        file[colr + 10] = c.EnumCs;
        Image loaded;
        ASSERT_EQ(0, Load(file, loaded));
        EXPECT_EQ(c.Format, loaded->PixelFormat);
        Image plain;
        ASSERT_EQ(0, KJpeg2000LoadImageFromFileExA(Jp2Path(c.Name).c_str(), 0, nullptr, plain.Out()));
        // Compares with the unpatched file plane by plane: the colour box may change the format
        // the image is labelled with, but not its samples. Interleaved() would not do here, as it
        // converts planar images to RGB.
        EXPECT_EQ(PlanarSamples(plain.Handle), PlanarSamples(loaded.Handle));
    }
}

}  // namespace
