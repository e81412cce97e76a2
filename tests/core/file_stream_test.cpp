// The file stream: what each mode does with each access on an existing and a
// missing file (one table), argument checks, reading to the end, lengths and
// seeking (beyond 4 GiB too), and wrapping a caller's FILE.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "KFileStream.h"
#include "last_error.hpp"

using ktest::IsFailure;
namespace fs = std::filesystem;

namespace {

// Gives each test a directory of its own, so fixed names such as "table.bin" cannot meet files of
// another test or of a parallel run.
class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // final name is read back from the same variable.
        std::string pattern = (fs::path(::testing::TempDir()) / "kfilestreamXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string PathOf(const char *name) const { return (dir_ / name).string(); }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes it,
    // so the file is complete when the function returns. Existing content is replaced.
    static void WriteFile(const std::string &path, const std::string &content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // A missing file also gives an empty string. Callers that must tell an empty file from a
    // missing one have to ask fs::exists too.
    static std::string ReadFile(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

// The state of the path once the call is over. Emptied and Created are checked in the same way, as
// an existing file of length zero; the two names keep the table readable beside its Exists column.
enum class After { Kept, Emptied, Created, Missing };

// One combination of mode, access and starting state with its expected outcome. File applies to
// failures too, because a refused open must not touch the disk: kfmTruncate with kfaReadWrite has
// to leave "abc" in place.
struct ModeCase {
    KFileMode Mode;
    KFileAccess Access;
    bool Exists;
    KResult Code;             // 0: the stream opens
    const wchar_t *Message;   // for a failure
    After File;
};

constexpr const wchar_t *kAppendRead = L"mode kfmAppend specified with access kfaRead";
constexpr const wchar_t *kTruncateAccess = L"mode kfmTruncate specified with access other than kfaWrite";
constexpr const wchar_t *kAlreadyExists = L"File specified by szPath already exists";
constexpr const wchar_t *kDoesNotExist = L"File specified by szPath does not exists";
// A platform failure carries the platform's text for the error number.
const std::wstring kNotFoundText = [] {
    // The expected text comes from strerror and is not spelled out, since the wording belongs to
    // the C library. Widening char by char is right as long as that text is ASCII.
    std::string text = std::strerror(ENOENT);
    return std::wstring(text.begin(), text.end());
}();
// Points into kNotFoundText, so that string has to be defined first and never change. Objects at
// namespace scope in one source file are initialised in order of definition, so the table below
// can copy the pointer.
const wchar_t *const kNotFound = kNotFoundText.c_str();

// clang-format off
const ModeCase kModeCases[] = {
    {kfmAppend,       kfaRead,      true,  KE_Argument,     kAppendRead,     After::Kept},
    {kfmAppend,       kfaRead,      false, KE_Argument,     kAppendRead,     After::Missing},
    {kfmAppend,       kfaWrite,     true,  0,               nullptr,         After::Kept},
    {kfmAppend,       kfaWrite,     false, 0,               nullptr,         After::Created},
    {kfmAppend,       kfaReadWrite, true,  0,               nullptr,         After::Kept},
    {kfmAppend,       kfaReadWrite, false, 0,               nullptr,         After::Created},
    {kfmCreate,       kfaRead,      true,  0,               nullptr,         After::Emptied},
    {kfmCreate,       kfaRead,      false, 0,               nullptr,         After::Created},
    {kfmCreate,       kfaWrite,     true,  0,               nullptr,         After::Emptied},
    {kfmCreate,       kfaWrite,     false, 0,               nullptr,         After::Created},
    {kfmCreate,       kfaReadWrite, true,  0,               nullptr,         After::Emptied},
    {kfmCreate,       kfaReadWrite, false, 0,               nullptr,         After::Created},
    {kfmCreateNew,    kfaRead,      true,  KE_IO,           kAlreadyExists,  After::Kept},
    {kfmCreateNew,    kfaRead,      false, 0,               nullptr,         After::Created},
    {kfmCreateNew,    kfaWrite,     true,  KE_IO,           kAlreadyExists,  After::Kept},
    {kfmCreateNew,    kfaWrite,     false, 0,               nullptr,         After::Created},
    {kfmCreateNew,    kfaReadWrite, true,  KE_IO,           kAlreadyExists,  After::Kept},
    {kfmCreateNew,    kfaReadWrite, false, 0,               nullptr,         After::Created},
    {kfmOpen,         kfaRead,      true,  0,               nullptr,         After::Kept},
    {kfmOpen,         kfaRead,      false, KE_FileNotFound, kNotFound,       After::Missing},
    {kfmOpen,         kfaWrite,     true,  0,               nullptr,         After::Kept},
    {kfmOpen,         kfaWrite,     false, KE_FileNotFound, kNotFound,       After::Missing},
    {kfmOpen,         kfaReadWrite, true,  0,               nullptr,         After::Kept},
    {kfmOpen,         kfaReadWrite, false, KE_FileNotFound, kNotFound,       After::Missing},
    {kfmOpenOrCreate, kfaRead,      true,  0,               nullptr,         After::Kept},
    {kfmOpenOrCreate, kfaRead,      false, 0,               nullptr,         After::Created},
    {kfmOpenOrCreate, kfaWrite,     true,  0,               nullptr,         After::Kept},
    {kfmOpenOrCreate, kfaWrite,     false, 0,               nullptr,         After::Created},
    {kfmOpenOrCreate, kfaReadWrite, true,  0,               nullptr,         After::Kept},
    {kfmOpenOrCreate, kfaReadWrite, false, 0,               nullptr,         After::Created},
    {kfmTruncate,     kfaRead,      true,  KE_Argument,     kTruncateAccess, After::Kept},
    {kfmTruncate,     kfaRead,      false, KE_Argument,     kTruncateAccess, After::Missing},
    {kfmTruncate,     kfaWrite,     true,  0,               nullptr,         After::Emptied},
    {kfmTruncate,     kfaWrite,     false, KE_IO,           kDoesNotExist,   After::Missing},
    {kfmTruncate,     kfaReadWrite, true,  KE_Argument,     kTruncateAccess, After::Kept},
    {kfmTruncate,     kfaReadWrite, false, KE_Argument,     kTruncateAccess, After::Missing},
};
// clang-format on

TEST_F(FileStreamTest, ModeByAccessTable) {
    const std::string original = "abc";
    for (const ModeCase &c : kModeCases) {
        SCOPED_TRACE("mode " + std::to_string(c.Mode) + " access " + std::to_string(c.Access) +
                     (c.Exists ? " existing" : " missing"));
        const std::string path = PathOf("table.bin");
        // The rows share one path, and an earlier row may have created or kept the file. Without
        // the removal a "missing" row could start with an existing file.
        fs::remove(path);
        if (c.Exists) WriteFile(path, original);

        // A non-null start value, so that the null check after a failure shows the call cleared
        // the output.
        HKStream stream = reinterpret_cast<HKStream>(1);
        KResult r = KFileStreamCreateExA(path.c_str(), c.Mode, c.Access, kfsNone, &stream);
        if (c.Code != 0) {
            // Only the file-not-found failure carries the path as its parameter. The argument and
            // IO failures in the table are expected with an empty one.
            const std::wstring param = c.Code == KE_FileNotFound ? std::wstring(path.begin(), path.end()) : L"";
            EXPECT_TRUE(IsFailure(r, c.Code, c.Message, param));
            EXPECT_EQ(stream, nullptr);
        } else {
            ASSERT_EQ(r, 0);
            // -1 is neither answer, so a query that writes nothing fails the comparison whichever
            // way the row goes.
            KBool canRead = -1, canWrite = -1, canSeek = -1;
            KStreamCanRead(stream, &canRead);
            KStreamCanWrite(stream, &canWrite);
            KStreamCanSeek(stream, &canSeek);
            // The access values are tested as bits: kfaReadWrite contains both kfaRead and
            // kfaWrite, so one expression serves the three kinds of access.
            EXPECT_EQ(canRead, (c.Access & kfaRead) ? 1 : 0);
            EXPECT_EQ(canWrite, (c.Access & kfaWrite) ? 1 : 0);
            EXPECT_EQ(canSeek, 1);
            KObjectFree(stream);
        }

        // Placed after both branches on purpose, so that the file is examined for refused opens as
        // well as for successful ones.
        switch (c.File) {
        case After::Kept: EXPECT_EQ(ReadFile(path), original); break;
        case After::Emptied:
        case After::Created:
            EXPECT_TRUE(fs::exists(path));
            EXPECT_EQ(ReadFile(path), "");
            break;
        case After::Missing: EXPECT_FALSE(fs::exists(path)); break;
        }
    }
}

// KFileStreamCreateA takes no access argument and derives it from the mode: write only for
// kfmAppend, both directions for kfmCreate.
TEST_F(FileStreamTest, AppendWritesAtTheEndAndConvenienceCreatorsPickAccess) {
    const std::string path = PathOf("append.bin");
    WriteFile(path, "abc");
    HKStream stream = nullptr;
    ASSERT_EQ(KFileStreamCreateA(path.c_str(), kfmAppend, &stream), 0);
    KBool canRead = -1;
    KStreamCanRead(stream, &canRead);
    EXPECT_EQ(canRead, 0);  // append is write-only
    EXPECT_EQ(KStreamWrite(stream, "de", 2), 0);
    // Written bytes may still sit in the C library's buffer, so the stream has to be freed before
    // the file is read back.
    KObjectFree(stream);
    EXPECT_EQ(ReadFile(path), "abcde");

    ASSERT_EQ(KFileStreamCreateA(path.c_str(), kfmCreate, &stream), 0);
    KBool flags[3] = {};
    KStreamCanRead(stream, &flags[0]);
    KStreamCanWrite(stream, &flags[1]);
    KStreamCanSeek(stream, &flags[2]);
    // Each flag is 0 or 1, so a sum of 3 means that the stream can read, write and seek.
    EXPECT_EQ(flags[0] + flags[1] + flags[2], 3);
    KObjectFree(stream);
}

// The existence test and the creation are one exclusive step: even a name
// that only a dangling link holds counts as existing, and nothing is created
// behind it.
TEST_F(FileStreamTest, CreateNewIsExclusive) {
    const std::string link = PathOf("link"), target = PathOf("target");
    // The target is never created, so the link dangles. A plain existence test follows the link
    // and reports nothing there, and a creation after it would then make the target.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    HKStream stream = nullptr;
    EXPECT_TRUE(IsFailure(KFileStreamCreateExA(link.c_str(), kfmCreateNew, kfaReadWrite, kfsNone, &stream), KE_IO,
                          kAlreadyExists));
    // Asks about the target and not the link, because creating through the link would have left a
    // file under that name.
    EXPECT_FALSE(fs::exists(target));
}

// Most calls here carry several bad arguments at once, and the expected message names the one
// checked first. The order is szPath, pHStream, access, share, mode.
TEST_F(FileStreamTest, ArgumentChecksInOrder) {
    HKStream stream = reinterpret_cast<HKStream>(1);
    EXPECT_TRUE(IsFailure(KFileStreamCreateExA(nullptr, kfmOpen, kfaRead, kfsNone, nullptr), KE_ArgumentNull,
                          L"szPath is NULL", L"szPath"));
    EXPECT_TRUE(IsFailure(KFileStreamCreateExA("x", kfmOpen, kfaRead, kfsNone, nullptr), KE_ArgumentNull,
                          L"pHStream is NULL", L"pHStream"));
    // Mode 7, access 0 and share 9 are all invalid, yet only access is reported. The next call
    // repairs access alone and gets share, and the one after it leaves only the mode to complain
    // about.
    EXPECT_TRUE(IsFailure(KFileStreamCreateExA("x", static_cast<KFileMode>(7), static_cast<KFileAccess>(0),
                                               static_cast<KFileShare>(9), &stream),
                          KE_Argument, L"access is invalid", L"access"));
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(IsFailure(KFileStreamCreateExA("x", static_cast<KFileMode>(7), kfaRead, static_cast<KFileShare>(9),
                                               &stream),
                          KE_Argument, L"share is invalid", L"share"));
    EXPECT_TRUE(IsFailure(KFileStreamCreateExA("x", static_cast<KFileMode>(-1), kfaRead, kfsNone, &stream),
                          KE_Argument, L"mode is invalid", L"mode"));
    EXPECT_TRUE(IsFailure(KFileStreamCreateW(nullptr, kfmOpen, &stream), KE_ArgumentNull, L"szPath is NULL",
                          L"szPath"));
}

// The wide entry point must report the caller's path as the parameter and the name of the failed C
// function as the external call stack.
TEST_F(FileStreamTest, OpenReadWOfMissingFileNamesPathAndCall) {
    const std::string path = PathOf("missing.bin");
    const std::wstring widePath(path.begin(), path.end());
    HKStream stream = reinterpret_cast<HKStream>(1);
    EXPECT_TRUE(IsFailure(KFileStreamOpenReadW(widePath.c_str(), &stream), KE_FileNotFound, kNotFound, widePath));
    EXPECT_EQ(stream, nullptr);
    KWChar external[64] = {};
    // Called without a buffer, the function returns the length the text needs. Requiring less than
    // 64 leaves room for the terminator in the array filled next.
    ASSERT_LT(KErrorGetExternalCallStack(KErrorGetLast(), nullptr), 64);
    KErrorGetExternalCallStack(KErrorGetLast(), external);
    EXPECT_STREQ(external, L"fopen");
}

TEST_F(FileStreamTest, ReadingPastTheEndIsNoFailure) {
    const std::string path = PathOf("data.bin");
    WriteFile(path, std::string(50, 'x'));
    HKStream stream = nullptr;
    ASSERT_EQ(KFileStreamOpenReadA(path.c_str(), &stream), 0);
    // 40 of the 50 bytes are skipped, so the first read of 100 gets 10 and the second gets 0. Both
    // return success, and the count alone tells the caller that the end was reached.
    ASSERT_EQ(KStreamSetPosition(stream, 40), 0);
    KByte buffer[100];
    KSizeType count = 0;
    EXPECT_EQ(KStreamRead(stream, buffer, 100, &count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(KStreamRead(stream, buffer, 100, &count), 0);
    EXPECT_EQ(count, 0u);
    KInt32 byte = 0;
    EXPECT_EQ(KStreamReadByte(stream, &byte), 0);
    // A byte is delivered in a KInt32 so that -1 can mark the end without clashing with the values
    // 0 to 255.
    EXPECT_EQ(byte, -1);
    EXPECT_TRUE(IsFailure(KStreamWrite(stream, buffer, 1), KE_NotSupported,
                          L"The specified stream does not support writing"));
    KObjectFree(stream);
}

TEST_F(FileStreamTest, LengthSeekAndFlush) {
    const std::string path = PathOf("seek.bin");
    HKStream stream = nullptr;
    ASSERT_EQ(KFileStreamCreateA(path.c_str(), kfmCreate, &stream), 0);
    ASSERT_EQ(KStreamWrite(stream, "01234", 5), 0);
    KInt64 length = -1;
    EXPECT_EQ(KStreamGetLength(stream, &length), 0);
    EXPECT_EQ(length, 0);  // still in the C library's buffer
    // The flush hands the five bytes to the system, and only then does the reported length go from
    // 0 to 5. Code that needs the length of an open file after writing has to flush first.
    EXPECT_EQ(KStreamFlush(stream), 0);
    EXPECT_EQ(KStreamGetLength(stream, &length), 0);
    EXPECT_EQ(length, 5);

    KInt32 byte = 0;
    KInt64 position = -1;
    // The offset is added to the end: 5 - 1 = 4, the index of '4'. Memory streams subtract it
    // instead, see the seek table in memory_stream_test.cpp.
    EXPECT_EQ(KStreamSeek(stream, -1, ksoEnd), 0);
    EXPECT_EQ(KStreamReadByte(stream, &byte), 0);
    EXPECT_EQ(byte, '4');
    // Position 1 from the start, then 2 more from there, gives the 3 expected below.
    EXPECT_EQ(KStreamSeek(stream, 1, ksoBegin), 0);
    EXPECT_EQ(KStreamSeek(stream, 2, static_cast<KSeekOrigin>(7)), 0);  // any other origin: from the current
    EXPECT_EQ(KStreamGetPosition(stream, &position), 0);
    EXPECT_EQ(position, 3);
    EXPECT_TRUE(IsFailure(KStreamSetLength(stream, 2), KE_NotSupported, L"Length set operation is not supported"));
    KObjectFree(stream);
}

TEST_F(FileStreamTest, FilesBeyondFourGiB) {
    const std::string path = PathOf("big.bin");
    // The cast comes before the shift because 5 << 30 does not fit in a 32-bit int. The size is
    // 5368709123 bytes.
    const KInt64 size = (KInt64(5) << 30) + 3;
    {
        FILE *file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Extending to size - 1 leaves a hole that takes almost no disk space where the file
        // system supports holes. ftruncate does not move the file position, so the seek to the end
        // is needed before 'Z' can land on the last byte.
        ASSERT_EQ(ftruncate(fileno(file), size - 1), 0);  // sparse
        fseeko(file, 0, SEEK_END);
        fputc('Z', file);
        fclose(file);
    }
    HKStream stream = nullptr;
    ASSERT_EQ(KFileStreamOpenReadA(path.c_str(), &stream), 0);
    KInt64 length = 0, position = 0;
    EXPECT_EQ(KStreamGetLength(stream, &length), 0);
    EXPECT_EQ(length, size);
    // The result is 5368709122. Cut to 32 bits it would be 1073741826, so a narrow offset anywhere
    // on the way shows in the position or in the byte read.
    EXPECT_EQ(KStreamSeek(stream, -1, ksoEnd), 0);
    EXPECT_EQ(KStreamGetPosition(stream, &position), 0);
    EXPECT_EQ(position, size - 1);
    KInt32 byte = 0;
    EXPECT_EQ(KStreamReadByte(stream, &byte), 0);
    EXPECT_EQ(byte, 'Z');
    // The same range through the absolute call, whose argument, unlike the -1 above, is itself
    // larger than 32 bits.
    EXPECT_EQ(KStreamSetPosition(stream, size - 2), 0);
    EXPECT_EQ(KStreamGetPosition(stream, &position), 0);
    EXPECT_EQ(position, size - 2);
    KObjectFree(stream);
}

TEST_F(FileStreamTest, WrappedHandleStaysWithItsOwner) {
    const std::string path = PathOf("handle.bin");
    FILE *file = fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    HKStream stream = reinterpret_cast<HKStream>(1);
    EXPECT_TRUE(IsFailure(KFileStreamCreateFromHandle(nullptr, kfaRead, 0, &stream), KE_ArgumentNull,
                          L"handle is NULL", L"handle"));
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(IsFailure(KFileStreamCreateFromHandle(file, kfaRead, 0, nullptr), KE_ArgumentNull,
                          L"pHStream is NULL", L"pHStream"));
    EXPECT_TRUE(IsFailure(KFileStreamCreateFromHandle(file, static_cast<KFileAccess>(4), 0, &stream), KE_Argument,
                          L"access is invalid", L"access"));

    // KFalse leaves the FILE with the caller: closing or freeing the stream must not close it,
    // which the fputc further down relies on.
    ASSERT_EQ(KFileStreamCreateFromHandle(file, kfaWrite, KFalse, &stream), 0);
    FILE *handle = nullptr;
    EXPECT_EQ(KFileStreamGetHandle(stream, &handle), 0);
    EXPECT_EQ(handle, file);
    EXPECT_EQ(KStreamWrite(stream, "ab", 2), 0);
    EXPECT_EQ(KStreamClose(stream), 0);
    // After the close the handle can no longer be fetched, while the capability query still
    // succeeds and simply answers 0.
    EXPECT_TRUE(IsFailure(KFileStreamGetHandle(stream, &handle), KE_InvalidOperation,
                          L"Can not perform the operation on a closed stream"));
    KBool canWrite = -1;
    EXPECT_EQ(KStreamCanWrite(stream, &canWrite), 0);
    EXPECT_EQ(canWrite, 0);
    KObjectFree(stream);

    // 'c' follows the two bytes written through the stream, since both share the FILE and its
    // position. The fclose then flushes all three, giving "abc".
    EXPECT_EQ(fputc('c', file), 'c');  // the caller's FILE is still open
    EXPECT_EQ(fclose(file), 0);
    EXPECT_EQ(ReadFile(path), "abc");

    // A valid stream of another kind: the call has to check the type of the object and not just
    // that it is non-null.
    HKStream memory = nullptr;
    KNullStreamGet(&memory);
    EXPECT_TRUE(IsFailure(KFileStreamGetHandle(memory, &handle), KE_Argument,
                          L"hStream type is not the one that is expected", L"hStream"));
}

}  // namespace
