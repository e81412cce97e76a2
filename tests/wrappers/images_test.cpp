// Image wrappers by kind, the static image-format collection and the
// file-dialog filters, the biometric wrappers and library information.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>

#include "KCore.h"
#include "KEExtractor.h"
#include "KERecord.h"
#include "KFExtractor.h"
#include "KFMatcher.h"
#include "KFRecord.h"
#include "KLExtractor.h"
#include "KLMatcher.h"
#include "KMatcher.h"
#include "KEMatcher.h"
#include "KesMatcher.h"
#include "KfsMatcher.h"
#include "KlsMatcher.h"
#include "KLRecord.h"
#include "KImage.h"
#include "KImageCodecs.h"
#include "KPixelFormat.h"
#include "wxKBiometrics.h"
#include "wxKImages.h"
#include "wrapper_exceptions.hpp"

using namespace Vantor;
using namespace Vantor::Biometrics;
using namespace Vantor::Images;

using ktest::Catch;
using ktest::OwnedException;
using ktest::W;

namespace {

// Makes a small image, 4 wide and 3 high, that the caller must free or hand to a claiming wrapper.
// On failure the test is marked as failed and null is returned.
HKImage NewImage(KPixelFormat format) {
    HKImage image = nullptr;
    EXPECT_EQ(KImageCreate(format, 4, 3, 0, 500.0f, 500.0f, &image), 0);
    return image;
}

// Indexed together with kNames and in the order of the library's format collection, so index 3 is
// PNG in both. Several patterns for one format are joined by semicolons, the form that file
// dialogs expect.
const wchar_t *const kFilters[7] = {L"*.bmp;*.dib", L"*.tif;*.tiff",
                                    L"*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi;*.jpb;*.jpl",
                                    L"*.png", L"*.wsq", L"*.pct", L"*.jp2"};
const wchar_t *const kNames[7] = {L"BMP", L"TIFF", L"JPEG", L"PNG", L"WSQ", L"NIST IHead", L"JPEG 2000"};

}  // namespace

TEST(WrapperImages, FromHandlePicksTheMostSpecificClass) {
    // RGBA and 16-bit grayscale have no wrapper class of their own, so the base class is expected
    // for them.
    struct Case {
        KPixelFormat format;
        wxClassInfo *expected;
    } cases[] = {
        {K_PIXEL_FORMAT_MONOCHROME, wxCLASSINFO(wxKMonochromeImage)},
        {K_PIXEL_FORMAT_GRAYSCALE, wxCLASSINFO(wxKGrayscaleImage)},
        {K_PIXEL_FORMAT_RGB, wxCLASSINFO(wxKRgbImage)},
        {K_PIXEL_FORMAT_RGBA, wxCLASSINFO(wxKImage)},
        {K_PIXEL_FORMAT_GRAYSCALE_16, wxCLASSINFO(wxKImage)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        std::unique_ptr<wxKImage> image(wxKImage::FromHandle(NewImage(c.format), true));
        // Compares for the exact class. IsKindOf would also accept a derived class in the two rows
        // that expect the base.
        EXPECT_EQ(image->GetClassInfo(), c.expected);
        EXPECT_TRUE(image->IsClaimed());
    }
    // Unclaimed: deleting the wrapper leaves the image to the caller.
    HKImage kept = NewImage(K_PIXEL_FORMAT_GRAYSCALE);
    delete wxKImage::FromHandle(kept, false);
    KUInt32 width = 0;
    // The handle still answers after its wrapper is gone, so the wrapper did not free the image.
    EXPECT_EQ(KImageGetWidth(kept, &width), 0);
    EXPECT_EQ(width, 4u);
    KObjectFree(kept);
}

TEST(WrapperImages, FromHandleRefusals) {
    auto null = Catch([] { delete wxKImage::FromHandle(nullptr, true); });
    ASSERT_TRUE(null);
    EXPECT_EQ(null->GetCode(), -11);
    EXPECT_EQ(W(null->GetMessage()), L"handle is NULL");
    // An extractor is a valid object of the wrong type, which tests the type check and not the
    // null check.
    HKObject extractor = nullptr;
    ASSERT_EQ(KEExtractorCreate(&extractor), 0);
    // Although a claim was asked for, the failed call leaves the object with the caller. The
    // wrapper constructors tested further down do the opposite and free a handle they refuse.
    auto wrong = Catch([&] { delete wxKImage::FromHandle(extractor, true); });
    ASSERT_TRUE(wrong);
    EXPECT_EQ(W(wrong->ToString()),
              L"wxKArgumentException: handle is not an instance of requiredType\nParamName: handle");
    KObjectFree(extractor);  // not claimed: still the caller's
}

TEST(WrapperImages, FromImageConvertsIntoANewClaimedImage) {
    std::unique_ptr<wxKImage> rgb(wxKImage::FromHandle(NewImage(K_PIXEL_FORMAT_RGB), true));
    // The source is only read: rgb keeps its own image, and the result owns a new one in the
    // requested format.
    std::unique_ptr<wxKImage> gray(wxKImage::FromImage(K_PIXEL_FORMAT_GRAYSCALE, 0, rgb.get()));
    EXPECT_EQ(gray->GetClassInfo(), wxCLASSINFO(wxKGrayscaleImage));
    EXPECT_TRUE(gray->IsClaimed());
    // Even if the format is already right, a new image is made. Sharing the handle would make both
    // wrappers free it.
    std::unique_ptr<wxKImage> again(wxKImage::FromImage(K_PIXEL_FORMAT_GRAYSCALE, 0, gray.get()));
    EXPECT_NE(again->GetHandle(), gray->GetHandle());
    auto refused = Catch([] { delete wxKImage::FromImage(K_PIXEL_FORMAT_GRAYSCALE, 0, nullptr); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetCode(), -11);
}

TEST(WrapperImageFormats, TheCollectionHoldsTheSevenFormatsInOrder) {
    auto &formats = wxKImageFormat::GetImageFormats();
    ASSERT_EQ(formats.GetCount(), 7);
    // The first filling counts as version 1; later refreshes raise the number.
    EXPECT_EQ(formats.GetVersion(), 1);
    for (int i = 0; i < 7; ++i) {
        wxKImageFormat *format = formats.Get(i);
        wxString name, filter;
        EXPECT_EQ(W(KGetString(name, KImageFormatGetNameW, format)), kNames[i]);
        EXPECT_EQ(W(KGetString(filter, KImageFormatGetFileFilterW, format)), kFilters[i]);
        // The formats belong to the library, so their wrappers neither claim the handle nor have
        // an owner.
        EXPECT_FALSE(format->IsClaimed());
        EXPECT_EQ(format->GetOwner(), nullptr);
    }
    HKImageFormat png = nullptr;
    ASSERT_EQ(KImageFormatGetPng(&png), 0);
    // FromHandle looks up the existing wrapper and does not create one, so its result must not be
    // deleted.
    EXPECT_EQ(wxKImageFormat::FromHandle(png), formats.Get(3));
    EXPECT_EQ(formats.IndexOf(wxKImageFormat::FromHandle(png)), 3);
    EXPECT_EQ(formats.IndexOf(nullptr), -1);
    wxKImageFormat *all[7] = {};
    // GetAll is given no length, so the array needs room for GetCount() entries, seven here.
    formats.GetAll(all);
    EXPECT_EQ(all[6], formats.Get(6));

    // Seven formats make 6 the last valid index. Each end of the range has its own message.
    auto high = Catch([&] { formats.Get(7); });
    ASSERT_TRUE(high);
    EXPECT_EQ(W(high->ToString()),
              L"wxKArgumentOutOfRangeException: is greater than or equal to GetCount()\nParamName: index");
    auto low = Catch([&] { formats.Get(-1); });
    ASSERT_TRUE(low);
    EXPECT_EQ(W(low->ToString()), L"wxKArgumentOutOfRangeException: index is less than zero\nParamName: index");
    auto nullArray = Catch([&] { formats.GetAll(nullptr); });
    ASSERT_TRUE(nullArray);
    EXPECT_EQ(W(nullArray->GetMessage()), L"arValues is NULL");

    auto nullHandle = Catch([] { wxKImageFormat::FromHandle(nullptr); });
    ASSERT_TRUE(nullHandle);
    EXPECT_EQ(nullHandle->GetCode(), -11);
    // An image is a valid handle but not a format, so the lookup finds no wrapper for it.
    HKImage image = NewImage(K_PIXEL_FORMAT_GRAYSCALE);
    auto unknown = Catch([&] { wxKImageFormat::FromHandle(image); });
    // Freed before the assertion, which would leave the function on failure and leak the image.
    KObjectFree(image);
    ASSERT_TRUE(unknown);
    // There is no ParamName line here, unlike the index errors above.
    EXPECT_EQ(W(unknown->ToString()), L"wxKArgumentException: Unknown KImageFormat handle");
}

namespace {

// Counts the wrappers a refresh keeps.
class CountingCollection : public Collections::wxKObjectStaticReadOnlyCollection<wxKImageFormat> {
public:
    // The last argument is false, so this collection does not delete its wrappers. FromHandle
    // returns the ones shared with the library's own collection, and deleting them would leave
    // that collection with dead pointers.
    CountingCollection()
        : wxKObjectStaticReadOnlyCollection(
              KImageFormatGetCount, [](KUInt32 i, HKObject *p) { return KImageFormatGet(i, p); },
              wxKImageFormat::FromHandle, false) {}
    // Called for each wrapper that a refresh finds again. A virtual call made while the base
    // constructor runs would not reach this override, so kept starts at 0 for the test.
    void OnRefreshItem(wxKImageFormat *) override { ++kept; }
    int kept = 0;
};

}  // namespace

TEST(WrapperImageFormats, RefreshKeepsTheWrappersAndBumpsTheVersion) {
    CountingCollection collection;
    EXPECT_EQ(collection.GetVersion(), 1);
    EXPECT_EQ(collection.kept, 0);
    wxKImageFormat *before[7] = {};
    // Remembers the pointers, so that the test can tell a kept wrapper from a new one for the same
    // format.
    collection.GetAll(before);
    collection.RefreshItems();
    EXPECT_EQ(collection.GetVersion(), 2);
    EXPECT_EQ(collection.kept, 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(collection.Get(i), before[i]);
    // Two separate collections hold the same wrapper object for a format.
    EXPECT_EQ(before[0], wxKImageFormat::GetImageFormats().Get(0));

    // Without the function that turns handles into wrappers the collection cannot be filled, so
    // the constructor refuses null.
    auto noProc = Catch([] {
        Collections::wxKObjectStaticReadOnlyCollection<wxKImageFormat> bad(
            KImageFormatGetCount, [](KUInt32 i, HKObject *p) { return KImageFormatGet(i, p); }, nullptr, true);
    });
    ASSERT_TRUE(noProc);
    EXPECT_EQ(W(noProc->ToString()), L"wxKArgumentNullException: pFromHandleProc is NULL\nParamName: pFromHandleProc");
}

TEST(WrapperImageFormats, FileDialogFilters) {
    std::wstring joined;
    // The combined pattern puts a semicolon before each filter but the first:
    // "*.bmp;*.dib;*.tif;*.tiff" and so on.
    for (const wchar_t *filter : kFilters) joined += (joined.empty() ? L"" : L";") + std::wstring(filter);
    EXPECT_EQ(W(KImages::GetOpenFileFilter()), joined);

    std::wstring perFormat;
    // Each format gives a label and a pattern divided by a bar, and another bar divides the
    // formats. The first entry is "BMP Files (*.bmp;*.dib)|*.bmp;*.dib".
    for (int i = 0; i < 7; ++i)
        perFormat += std::wstring(i ? L"|" : L"") + kNames[i] + L" Files (" + kFilters[i] + L")|" + kFilters[i];
    // The first argument adds the entry for all images at the front, the second adds the one for
    // all files at the end.
    EXPECT_EQ(W(KImages::GetOpenFileFilterString(false, false)), perFormat);
    EXPECT_EQ(W(KImages::GetOpenFileFilterString(false, true)), perFormat + L"|All Files (*.*)|*.*");
    // The combined pattern stands twice, once for the user to read in the label and once as the
    // pattern itself.
    const std::wstring allImages = L"All Image Files (" + joined + L")|" + joined;
    EXPECT_EQ(W(KImages::GetOpenFileFilterString(true, false)), allImages + L"|" + perFormat);
    EXPECT_EQ(W(KImages::GetOpenFileFilterString(true, true)),
              allImages + L"|" + perFormat + L"|All Files (*.*)|*.*");
}

TEST(WrapperBiometrics, LibraryInformation) {
    struct Case {
        int (*get)(KLibraryInfoW_ *);
        KInt32 version[4];
    } cases[] = {
        {KCore::GetInfo, {3, 1, 1, 0}},         {KImages::GetInfo, {2, 6, 1, 2}},
        {KTemplates::GetInfo, {3, 1, 1, 0}},    {KExtractors::GetInfo, {3, 1, 2, 2}},
        {KMatchers::GetInfo, {3, 1, 1, 0}},
    };
    for (const Case &c : cases) {
        KLibraryInfoW_ info{};
        EXPECT_EQ(c.get(&info), 0);
        // The texts are only checked not to be empty, so a change of wording does not break the
        // test. The version numbers are compared exactly and must be updated with the libraries.
        EXPECT_GT(std::wcslen(info.Title), 0u);
        EXPECT_GT(std::wcslen(info.Copyright), 0u);
        EXPECT_EQ(info.VersionMajor, c.version[0]);
        EXPECT_EQ(info.VersionMinor, c.version[1]);
        EXPECT_EQ(info.VersionBuild, c.version[2]);
        EXPECT_EQ(info.VersionRevision, c.version[3]);
        // Null is reported by an exception, although the function returns an int.
        auto refused = Catch([&] { c.get(nullptr); });
        ASSERT_TRUE(refused);
        EXPECT_EQ(W(refused->ToString()), L"wxKArgumentNullException: pInfo is NULL\nParamName: pInfo");
    }
}

TEST(WrapperBiometrics, RecordWrappersCheckTheirTypes) {
    HKObject record = nullptr;
    ASSERT_EQ(KFRecordCreate(100, 100, 500, 500, 0, &record), 0);
    { wxKFRecord finger(record, true); }
    // The variable can be used again because the finger wrapper, claimed in its own block, has
    // already freed the first record.
    ASSERT_EQ(KERecordCreate(8, 8, 0, &record), 0);
    auto wrong = Catch([&] { wxKFRecord finger(record, true); });  // frees the iris record
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->GetCode(), -10);
    // A new record is needed because the failed constructor freed the one before it.
    ASSERT_EQ(KERecordCreate(8, 8, 0, &record), 0);
    wxKERecord iris(record, false);
    // A wrapper made without a claim can take ownership later. From here on it frees the record
    // when it is destroyed.
    iris.ClaimHandle();
    ASSERT_EQ(KLRecordCreate(0, &record), 0);
    wxKLRecord face(record, true);
    EXPECT_EQ(face.GetNativeType().type, KLRecordTypeOf());
}

namespace {

// Runs the same ownership checks for any wrapper class. The handle comes from create, and typeOf
// gives the native type that the wrapper must report. A failed ASSERT leaves this helper but not
// the calling test, so the other classes are still checked.
template <class Wrapper>
void ExpectWrapperOwns(KResult (*create)(HKObject *), HKType (*typeOf)()) {
    HKObject handle = nullptr;
    ASSERT_EQ(create(&handle), 0);
    {
        Wrapper claimed(handle, true);  // freed with its wrapper
        EXPECT_EQ(claimed.GetNativeType().type, typeOf());
        EXPECT_EQ(claimed.GetHandle(), handle);
    }
    // An iris record is neither an extractor nor a matcher, so it is the wrong type for each class
    // tested here. The block above has ended, so the first handle is already freed and the
    // variable can be used again.
    ASSERT_EQ(KERecordCreate(8, 8, 0, &handle), 0);
    // A claiming constructor takes the handle over even when it throws, so the helper must not
    // free the record afterwards.
    auto wrong = Catch([&] { Wrapper refused(handle, true); });  // frees the record
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->GetCode(), -10);
}

}  // namespace

TEST(WrapperBiometrics, ExtractorAndMatcherWrappersOwnTheirObjects) {
    // The wrapper class and its two functions must belong to the same kind; with functions of
    // another kind the type check would fail.
    ExpectWrapperOwns<wxKEExtractor>(KEExtractorCreate, KEExtractorTypeOf);
    ExpectWrapperOwns<wxKFExtractor>(KFExtractorCreate, KFExtractorTypeOf);
    ExpectWrapperOwns<wxKLExtractor>(KLExtractorCreate, KLExtractorTypeOf);
    ExpectWrapperOwns<wxKEMatcher>(KEMatcherCreate, KEMatcherTypeOf);
    ExpectWrapperOwns<wxKesMatcher>(KesMatcherCreate, KesMatcherTypeOf);
    ExpectWrapperOwns<wxKFMatcher>(KFMatcherCreate, KFMatcherTypeOf);
    ExpectWrapperOwns<wxKfsMatcher>(KfsMatcherCreate, KfsMatcherTypeOf);
    ExpectWrapperOwns<wxKLMatcher>(KLMatcherCreate, KLMatcherTypeOf);
    ExpectWrapperOwns<wxKlsMatcher>(KlsMatcherCreate, KlsMatcherTypeOf);
    ExpectWrapperOwns<wxKMatcher>(KMatcherCreate, KMatcherTypeOf);
}

namespace {

// A registry of plain objects whose size and failures the test sets.
KObjectHeader g_items[3];
// Must stay between 0 and 3, the length of g_items, because FakeItem does not check the index
// against it.
KInt32 g_itemCount = 3;
// The index at which FakeItem fails; -1 matches no index and so turns failures off.
KInt32 g_failingIndex = -1;

KResult FakeCount(KInt32 *pValue) {
    *pValue = g_itemCount;
    return 0;
}
KResult FakeItem(KUInt32 index, HKObject *pValue) {
    // The index is converted to the signed type so that it can be compared with -1 without a sign
    // mismatch.
    if (static_cast<KInt32>(index) == g_failingIndex) return KE_IndexOutOfRange;
    *pValue = &g_items[index];
    return 0;
}
// Makes a new wrapper on each call, unlike the format lookup, so the collection has to own the
// results. The wrapper does not claim its handle, because the items are static objects that must
// not be freed.
wxKObject *FakeFromHandle(HKObject handle) { return new wxKObject(handle, wxKNativeType{}, false); }

}  // namespace

// An owning collection deletes the wrappers a refresh drops, all of them when
// a refresh fails, and the rest when it is destroyed (the sanitizer build
// reports any leak or double delete).
TEST(WrapperCollections, OwningRefreshesDeleteWhatTheyDrop) {
    // The registry is global and keeps its values between runs, so the test sets both before the
    // collection reads them.
    g_itemCount = 3;
    g_failingIndex = -1;
    // The true at the end makes the collection the owner of its wrappers.
    Collections::wxKObjectStaticReadOnlyCollection<wxKObject> collection(FakeCount, FakeItem, FakeFromHandle, true);
    ASSERT_EQ(collection.GetCount(), 3);
    wxKObject *first = collection.Get(0);
    // Item 2 disappears. The refresh deletes its wrapper and keeps the other two, so the pointer
    // in first stays valid.
    g_itemCount = 2;
    collection.RefreshItems();
    EXPECT_EQ(collection.GetCount(), 2);
    EXPECT_EQ(collection.Get(0), first);
    EXPECT_EQ(collection.GetVersion(), 2);

    g_itemCount = 3;
    // The failure comes at the last item, after items 0 and 1 have been read, so the refresh has
    // to clean up in the middle of its work.
    g_failingIndex = 2;
    auto failed = Catch([&] { collection.RefreshItems(); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->GetCode(), KE_IndexOutOfRange);
    // A failed refresh leaves an empty collection and not the old contents. The wrapper in first
    // is deleted by now and must not be used again.
    EXPECT_EQ(collection.GetCount(), 0);
    // The version counts successful refreshes only, so it stays at 2.
    EXPECT_EQ(collection.GetVersion(), 2);

    g_failingIndex = -1;
    // The collection can be used again after a failure: the next refresh fills it with three new
    // wrappers and raises the version to 3.
    collection.RefreshItems();
    EXPECT_EQ(collection.GetCount(), 3);
    EXPECT_EQ(collection.GetVersion(), 3);
}
