// Checking a library's information record in both its forms.
#ifndef K_TEST_LIBRARY_INFO_HPP
#define K_TEST_LIBRARY_INFO_HPP

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "KCore.h"

namespace ktest {

struct LibraryInfo {
    const wchar_t *Title;
    const wchar_t *Product;
    KInt32 Major, Minor, Build, Revision;
};

// The wide record holds the expected texts and version, the company and a
// copyright; the narrow one the same title and version; a null record gives
// -11.
inline void ExpectLibraryInfo(KResult (*getW)(KLibraryInfoW_ *), KResult (*getA)(KLibraryInfoA *),
                              const LibraryInfo &expected) {
    KLibraryInfoW_ info{};
    ASSERT_EQ(getW(&info), 0);
    EXPECT_STREQ(info.Title, expected.Title);
    EXPECT_STREQ(info.Product, expected.Product);
    EXPECT_STREQ(info.Company, L"Vantorix");
    EXPECT_GT(std::wcslen(info.Copyright), 0u);
    EXPECT_EQ(info.VersionMajor, expected.Major);
    EXPECT_EQ(info.VersionMinor, expected.Minor);
    EXPECT_EQ(info.VersionBuild, expected.Build);
    EXPECT_EQ(info.VersionRevision, expected.Revision);
    KLibraryInfoA narrow{};
    ASSERT_EQ(getA(&narrow), 0);
    const std::wstring title(expected.Title);
    EXPECT_EQ(std::string(narrow.Title), std::string(title.begin(), title.end()));
    EXPECT_EQ(narrow.VersionMajor, expected.Major);
    EXPECT_EQ(narrow.VersionMinor, expected.Minor);
    EXPECT_EQ(narrow.VersionBuild, expected.Build);
    EXPECT_EQ(narrow.VersionRevision, expected.Revision);
    EXPECT_EQ(getW(nullptr), KE_ArgumentNull);
}

}  // namespace ktest

#endif
