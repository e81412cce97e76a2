// Console utilities: the printf format rewriting (read back from a real
// FILE), trimming and key=value parsing, Unix time and date-time text past
// 2038, file load and save (a failing close included), lookups, and the error
// and banner printers (run in a child process with its output redirected).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "KConsole.h"
#include "KDateTime.h"
#include "KMemory.h"

namespace fs = std::filesystem;

namespace {

// The time cases are written as offsets from this tick count. One second is 10,000,000 ticks, so a
// millisecond is 10,000.
constexpr KInt64 kEpoch = K_DATE_TIME_UNIX_EPOCH_TICKS;
constexpr KInt64 kSecond = K_DATE_TIME_TICKS_PER_SECOND;

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files.
std::string TempPath(const char *name) {
    return (fs::path(::testing::TempDir()) / (std::string("kconsole_") + std::to_string(getpid()) + "_" + name))
        .string();
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `print` in a child whose `stream` (stdout or stderr) goes to a new
// file, so that the stream starts without an orientation, and returns what
// was printed.
std::string CaptureInChild(FILE *stream, const std::function<void()> &print) {
    const std::string path = TempPath("capture.txt");
    // Output still buffered at the fork would exist in both processes and could be written twice,
    // so everything is flushed first.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (!freopen(path.c_str(), "w", stream)) _exit(2);
        print();
        // _exit skips the flushing of stdio buffers, so without this call the captured text could
        // be lost. _exit is still the right way out, since a normal exit would run the parent's
        // exit handlers in the child.
        fflush(stream);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child reports a failed redirect as exit code 2, and a crash shows up as not having
    // exited. Neither stops the function, so the capture file is still removed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text = ReadFile(path);
    fs::remove(path);
    return text;
}

// What FWPrintf writes to a fresh file.
template <typename... Args>
std::string Printed(const KWChar *format, Args... args) {
    FILE *file = tmpfile();
    EXPECT_NE(file, nullptr);
    int written = FWPrintf(file, format, args...);
    // pread goes straight to the descriptor and sees nothing that is still in the stdio buffer.
    fflush(file);
    // The FILE is wide-oriented now: read the bytes through its descriptor.
    std::string text;
    char buffer[256];
    for (off_t at = 0;;) {
        ssize_t n = pread(fileno(file), buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    fclose(file);
    // The returned count is in wide characters and the size in bytes. They agree only because the
    // texts used here are ASCII, one byte each.
    EXPECT_EQ(written, static_cast<int>(text.size()));
    return text;
}

// Standard wide printf reads a plain %s argument as narrow text, so the format has to be rewritten
// for wide arguments, while %ls must keep working beside it. Flags, width and precision survive:
// %-10.3s cuts abcdef to abc and pads it with seven spaces on the right.
TEST(ConsolePrintf, StringConversionsReadWideText) {
    EXPECT_EQ(Printed(L"%s tutorial\n", L"Demo"), "Demo tutorial\n");
    EXPECT_EQ(Printed(L"[%-10.3s]", L"abcdef"), "[abc       ]");
    EXPECT_EQ(Printed(L"%8.2f|%d|%+d", 3.14159, 42, 7), "    3.14|42|+7");
    EXPECT_EQ(Printed(L"%ls and %5s", L"wide", L"ab"), "wide and    ab");
    EXPECT_EQ(Printed(L"no conversions"), "no conversions");
    EXPECT_EQ(Printed(L""), "");
}

// Blank or empty input gives an allocated empty string, not null, so the result is freed in those
// cases too. Only a null input gives null.
TEST(ConsoleText, TrimWide) {
    const std::pair<const KWChar *, const KWChar *> cases[] = {
        {L" \t word \r\n", L"word"}, {L"x", L"x"}, {L"  a b\t", L"a b"}, {L" \t\r\n", L""}, {L"", L""},
    };
    for (const auto &c : cases) {
        KWChar *trimmed = TrimWide(c.first);
        ASSERT_NE(trimmed, nullptr);
        EXPECT_STREQ(trimmed, c.second);
        KFree(trimmed);
    }
    EXPECT_EQ(TrimWide(nullptr), nullptr);
}

TEST(ConsoleText, ParseKeyValueLineSplitsAtTheFirstEquals) {
    KWKeyValue pair = {nullptr, nullptr};
    KWChar *value = ParseKeyValueLine(L"  key = a=b \r\n", &pair);
    ASSERT_NE(value, nullptr);
    // The return value is the pair's own Value pointer, not another copy. Freeing Key and Value
    // releases everything.
    EXPECT_EQ(value, pair.Value);
    EXPECT_STREQ(pair.Key, L"key");
    EXPECT_STREQ(pair.Value, L"a=b");
    KFree(pair.Key);
    KFree(pair.Value);

    // The old pointers were just freed, so they are cleared. This also lets the check below show
    // that a line without a separator leaves Key unset.
    pair = {nullptr, nullptr};
    EXPECT_EQ(ParseKeyValueLine(L"no separator", &pair), nullptr);
    EXPECT_EQ(ParseKeyValueLine(L"", &pair), nullptr);
    EXPECT_EQ(pair.Key, nullptr);

    std::wstring longLine(2000, L'k');
    longLine += L"=v";
    ASSERT_NE(ParseKeyValueLine(longLine.c_str(), &pair), nullptr);  // no fixed line buffer
    EXPECT_EQ(std::wcslen(pair.Key), 2000u);
    EXPECT_STREQ(pair.Value, L"v");
    KFree(pair.Key);
    KFree(pair.Value);
}

TEST(ConsoleText, LookupByWideName) {
    // The row with a null name ends the table. Of the two rows named two, the first wins and gives
    // 2. An unknown name gives 0, the same answer as the real entry zero, so callers cannot tell
    // them apart by the result.
    const KWNameValue table[] = {{L"one", 1}, {L"zero", 0}, {L"two", 2}, {L"two", 3}, {nullptr, 0}};
    EXPECT_EQ(LookupByWideName(table, L"two"), 2);
    EXPECT_EQ(LookupByWideName(table, L"zero"), 0);
    EXPECT_EQ(LookupByWideName(table, L"three"), 0);
    KWChar *copy = WideStrDup(L"one");
    EXPECT_STREQ(copy, L"one");
    KFree(copy);
}

TEST(ConsoleTime, UnixTimeIs64BitAndRoundsMilliseconds) {
    struct Case {
        KInt64 Ticks;
        KResult Code;
        KInt64 Seconds;
        KInt32 Milliseconds;
    };
    // Rounding is to the nearest millisecond, halves upwards: 4999 ticks give 0 and 5000 give 1.
    // In the first row 999.5 ms rounds to 1000, which must carry into the seconds as 1 and 0. The
    // 2100 row needs more than 32 bits of seconds.
    const Case cases[] = {
        {kEpoch + 9995000, 0, 1, 0},          // 0.9995 s rounds into the next second
        {kEpoch + 4999, 0, 0, 0},
        {kEpoch + 5000, 0, 0, 1},
        {kEpoch + INT64_C(4102444800) * kSecond + 1230000, 0, INT64_C(4102444800), 123},  // 2100-01-01
        {kEpoch - 1, KE_Overflow, -1, -1},
        {INT64_MIN, KE_Overflow, -1, -1},
    };
    for (const Case &c : cases) {
        // The -1 start values show that a time before the epoch fails without touching either
        // output.
        KInt64 seconds = -1;
        KInt32 milliseconds = -1;
        EXPECT_EQ(DateTimeToUnixTime(c.Ticks, &seconds, &milliseconds), c.Code) << c.Ticks;
        EXPECT_EQ(seconds, c.Seconds) << c.Ticks;
        EXPECT_EQ(milliseconds, c.Milliseconds) << c.Ticks;
    }
}

TEST(ConsoleTime, FormatDateTimeInLocalTime) {
    const char *saved = getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards saved
    // only tells whether TZ was set at all.
    std::string savedTz = saved ? saved : "";
    // The text is in local time, so the zone is fixed to make the expected strings the same on
    // each machine. tzset makes the C library pick up the change.
    setenv("TZ", "UTC0", 1);
    tzset();
    KDateTime time = 0;
    ASSERT_EQ(KDateTimeCreate(2010, 5, 3, 14, 7, 9, 5, &time), 0);
    KWChar *text = FormatDateTime(time);
    ASSERT_NE(text, nullptr);
    // Milliseconds are not padded: 5 prints as :5, while the other fields keep their leading
    // zeros.
    EXPECT_STREQ(text, L"2010-05-03 14:07:09:5");
    KFree(text);
    ASSERT_EQ(KDateTimeCreate(2100, 1, 1, 0, 0, 0, 999, &time), 0);
    text = FormatDateTime(time);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"2100-01-01 00:00:00:999");
    KFree(text);
    EXPECT_EQ(FormatDateTime(kEpoch - 1), nullptr);
    // The zone belongs to the whole process, so it is put back for later tests, and removed again
    // if it was not set before.
    if (saved) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(ConsoleFiles, SaveLoadAndFailures) {
    const std::string path = TempPath("file.bin");
    const std::wstring widePath(path.begin(), path.end());
    // The leading zero byte would cut the data short if it were handled as text. With the
    // terminator, sizeof data is 10.
    const char data[] = "\x00\x01payload";
    EXPECT_EQ(SaveBufferToFile(widePath.c_str(), data, sizeof data), 1);
    KSizeType size = 0;
    void *block = LoadFileToBuffer(widePath.c_str(), &size);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(size, sizeof data);
    EXPECT_EQ(std::memcmp(block, data, sizeof data), 0);
    KFree(block);
    fs::remove(path);

    // The marker 77 shows that a failed load leaves the caller's size unchanged.
    size = 77;
    EXPECT_EQ(LoadFileToBuffer(widePath.c_str(), &size), nullptr);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(SaveBufferToFile(L"/nonexistent-dir/x.bin", data, sizeof data), 0);
    if (fs::exists("/dev/full")) {
        // The bytes fit in the C library's buffer; only the close finds the
        // device full, and that must not count as written.
        EXPECT_EQ(SaveBufferToFile(L"/dev/full", data, sizeof data), 0);
    }
    std::wstring overlong(3000, L'a');
    EXPECT_EQ(WideFOpen(overlong.c_str(), L"rb"), nullptr);
    EXPECT_EQ(SleepMilliseconds(1), 1);
}

TEST(ConsolePrinting, ErrorRecordWithInnerErrorAndFrame) {
    std::string text = CaptureInChild(stderr, [] {
        KErrorSet(KE_IO, L"inner failure", nullptr, nullptr, nullptr, 0, KFalse);
        // The second error is set with KTrue and carries the first as its inner error. The printer
        // writes the outer record, then the inner one after the arrow, and the outer record's call
        // stack frame last.
        KErrorSet(KE_Argument, L"outer failure", L"hThing", nullptr, nullptr, 0, KTrue);
        KErrorAddCallStackFrame("DoThing", L"thing.c", 12);
        PrintErrorRecord(KErrorGetLast());
    });
    EXPECT_EQ(text,
              "error code: -10\n"
              "error description: outer failure\n"
              "param: hThing\n"
              " ---> \n"
              "error code: -14\n"
              "error description: inner failure\n"
              "param: \n"
              "\n"
              "\n   --- End of inner exception stack trace ---\n"
              "\n"
              "    at DoThing in thing.c:line 12\n");
}

TEST(ConsolePrinting, LastErrorFallsBackToTheDefaultMessage) {
    std::string text = CaptureInChild(stderr, [] {
        // With no stored error, the description has to come from the default message for the code.
        // Code 0 prints its code line alone, with no description.
        KErrorClear();
        PrintMessageAndError(L"loading failed: %d", KE_FileNotFound);
        PrintLastError(0);
    });
    EXPECT_EQ(text,
              "loading failed: -21\n"
              "error code: -21\n"
              "error description: File not found\n"
              "error code: 0\n");
}

TEST(ConsolePrinting, BannerPrintsFourLines) {
    std::string text =
        CaptureInChild(stdout, [] { PrintTutorialBanner(L"Demo", L"shows things", L"1.2", L"(c) nobody"); });
    EXPECT_EQ(text, "Demo tutorial\ndescription: shows things\nversion: 1.2\ncopyright: (c) nobody\n\n");
}

}  // namespace
