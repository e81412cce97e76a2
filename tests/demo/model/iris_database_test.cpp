// The template database on real SQLite files, judged by the sqlite3
// command-line tool and by ImageMagick for the stored PNG images.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/wxsqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DataDirectory.h"
#include "IrisDatabase.h"
#include "KImage.h"
#include "demo_model_fixtures.hpp"
#include "synthetic_iris_codes.hpp"
#include "wxKImages.h"

using namespace Vantor;
using namespace Vantor::Images;
using namespace Vantor::Samples;
using demotest::S;

namespace {

using Bytes = std::vector<uint8_t>;

template <class Buffer>
Bytes BytesOf(const Buffer &buffer) {
    const auto *p = static_cast<const uint8_t *>(buffer.GetData());
    return Bytes(p, p + buffer.GetDataLen());
}

std::string Hex(const Bytes &bytes) {
    std::string hex;
    for (uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b);
        hex += digits;
    }
    return hex;
}

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// A grayscale gradient with a diagonal line, wrapped and claimed.
std::unique_ptr<wxKImage> GrayImage(uint32_t width, uint32_t height, Bytes *pPixels) {
    HKImage handle = nullptr;
    EXPECT_EQ(KImageCreate(0x301001, width, height, 0, 72, 72, &handle), 0);
    void *pixels = nullptr;
    KUInt32 stride = 0;
    EXPECT_EQ(KImageGetPixels(handle, &pixels), 0);
    EXPECT_EQ(KImageGetStride(handle, &stride), 0);
    pPixels->clear();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t v = x == y ? 255 : static_cast<uint8_t>((x * 3 + y * 5) & 0xff);
            static_cast<uint8_t *>(pixels)[y * stride + x] = v;
            pPixels->push_back(v);
        }
    return std::unique_ptr<wxKImage>(wxKImage::FromHandle(handle, true));
}

// The modification time alone: reading the file in this process while a
// connection of it holds a lock would drop the lock (closing any descriptor
// of a file ends the process's POSIX locks on it).
long long MTimeNs(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

class IrisDatabaseFiles : public demotest::TempHome {
protected:
    std::string Db() const { return m_home + "/Irises.db"; }
    std::string Sql(const std::string &sql, int *pStatus = nullptr) const {
        return Run("sqlite3 -batch '" + Db() + "' \"" + sql + "\" 2>&1", pStatus);
    }
    std::unique_ptr<IrisDatabase> Open() const { return std::make_unique<IrisDatabase>(wxString(m_home), "Irises.db"); }
    // Whether the start (open and load) fails for another connection's lock.
    bool StartFailsBusy() const {
        try {
            Open()->Load();
        } catch (const wxSQLite3Exception &e) {
            return IrisDatabase::IsBusy(e);
        }
        return false;
    }

    static const std::string kSchema;
};

const std::string IrisDatabaseFiles::kSchema =
    std::string(IrisDatabase::kCreateTemplatesSql) + "\n" + IrisDatabase::kCreateImagesSql + "\n";

}  // namespace

TEST_F(IrisDatabaseFiles, FirstOpenCreatesBothTablesPrivatelyAndTheSecondCreatesNothing) {
    {
        auto db = Open();
        EXPECT_EQ(S(db->GetPath()), Db());
        db->Load();
        EXPECT_EQ(db->GetCount(), 0u);
    }
    EXPECT_EQ(Mode(Db()), 0600);
    EXPECT_EQ(Sql(".schema"), kSchema);
    // The schema text is exactly these two statements, byte for byte.
    EXPECT_EQ(std::string(IrisDatabase::kCreateTemplatesSql),
              "CREATE TABLE Templates (Id INTEGER PRIMARY KEY, TemplateId TEXT NOT NULL, Template BLOB NOT NULL, "
              "Thumbnail BLOB);");
    EXPECT_EQ(std::string(IrisDatabase::kCreateImagesSql),
              "CREATE TABLE Images (Id INTEGER PRIMARY KEY, TemplateId INTEGER NOT NULL, BiometricType INTEGER NOT "
              "NULL, RecordIndex INTEGER NOT NULL, GenIndex INTEGER NOT NULL, FrameIndex INTEGER NOT NULL, Image "
              "BLOB NOT NULL);");
    Sql("INSERT INTO Templates(TemplateId, Template) VALUES('kept', x'01');");
    { auto db = Open(); }
    EXPECT_EQ(Sql(".schema"), kSchema);
    EXPECT_EQ(Sql("SELECT TemplateId FROM Templates;"), "kept\n");
}

TEST_F(IrisDatabaseFiles, InTheDataDirectoryByDefault) {
    InitDataDirectoryAndConfig();
    IrisDatabase db(wxS("Irises.db"));
    EXPECT_EQ(S(db.GetPath()), m_home + "/.Vantorix/Demo/Irises.db");
    EXPECT_EQ(Mode(m_home + "/.Vantorix/Demo/Irises.db"), 0600);
}

// Another connection inside an exclusive transaction holds the file: the
// probe says so without waiting and without creating or changing anything,
// and the reads of the start give up with SQLITE_BUSY after a short wait
// instead of SQLite's long one; once the lock goes both go on.
TEST_F(IrisDatabaseFiles, AFileAnotherConnectionHoldsIsReportedAndTheStartDoesNotHangOnIt) {
    const wxString path(Db());
    EXPECT_FALSE(IrisDatabase::IsHeldByAnotherProgram(path));
    EXPECT_FALSE(wxFileExists(path));  // a missing file is not made
    { Open()->Load(); }
    EXPECT_FALSE(IrisDatabase::IsHeldByAnotherProgram(path));

    wxSQLite3Database holder;
    holder.Open(path);
    holder.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    EXPECT_TRUE(IrisDatabase::IsHeldByAnotherProgram(path));
    EXPECT_TRUE(IrisDatabase::IsHeldByAnotherProgram(path, 50));
    EXPECT_TRUE(StartFailsBusy());
    holder.Rollback();
    EXPECT_FALSE(wxFileExists(path + "-journal"));

    EXPECT_FALSE(IrisDatabase::IsHeldByAnotherProgram(path));
    auto db = Open();
    EXPECT_TRUE(db->Load().empty());
    // From the load on, a statement waits for another connection's commit.
    holder.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(IrisDatabase::kStartBusyTimeoutMs * 2));
        holder.Rollback();
    });
    const Bytes bytes = Pattern(16, 1);
    EXPECT_NO_THROW(db->Add("after", bytes.data(), static_cast<KInt32>(bytes.size()), nullptr));
    release.join();
    EXPECT_EQ(Sql("SELECT TemplateId FROM Templates;"), "after\n");
}

// The probe answers what the start needs: a whole file is only read, so a
// reader or a pending write of another connection does not hold it; a file
// that lacks a table gets it committed, so either does. Where the probe says
// held, the start fails with SQLITE_BUSY; where it says free, the start
// passes. Nothing is written to the file while it is held.
TEST_F(IrisDatabaseFiles, TheProbeAgreesWithTheStartOnFilesItMustWriteTo) {
    // A transaction that has read, and one with a write pending.
    const auto reads = [](wxSQLite3Database &holder) {
        holder.Begin(WXSQLITE_TRANSACTION_DEFERRED);
        holder.ExecuteScalar("SELECT COUNT(*) FROM Templates");
    };
    const auto writes = [](wxSQLite3Database &holder) {
        holder.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        holder.ExecuteUpdate("INSERT INTO Templates(TemplateId, Template) VALUES('pending', x'01')");
    };
    struct Case {
        bool imagesMissing;
        void (*hold)(wxSQLite3Database &);
        const char *name;
        bool held;
    } cases[] = {
        {false, reads, "a reader", false},
        {false, writes, "a pending write", false},
        {true, reads, "a reader", true},
        {true, writes, "a pending write", true},
    };
    const wxString path(Db());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.imagesMissing ? ", Images missing" : ", both tables"));
        std::remove(Db().c_str());
        { Open()->Load(); }
        if (c.imagesMissing) Sql("DROP TABLE Images;");
        const std::string before = Sql(".dump");
        const long long mtime = MTimeNs(Db());

        wxSQLite3Database holder;
        holder.Open(path);
        c.hold(holder);
        EXPECT_EQ(IrisDatabase::IsHeldByAnotherProgram(path), c.held);
        EXPECT_EQ(IrisDatabase::IsHeldByAnotherProgram(path, 50), c.held);
        EXPECT_EQ(StartFailsBusy(), c.held);
        if (c.held) {
            EXPECT_EQ(MTimeNs(Db()), mtime) << "the file was written while it was held";
        }
        holder.Rollback();
        holder.Close();
        if (c.held) {
            EXPECT_EQ(Sql(".dump"), before);
        }
        EXPECT_FALSE(IrisDatabase::IsHeldByAnotherProgram(path));
    }
}

TEST_F(IrisDatabaseFiles, AddsWithAndWithoutImagesAndReloadsTheSameRecords) {
    Bytes pixels;
    auto image = GrayImage(37, 23, &pixels);
    // Stored iris records (what a load keeps): one with its two codes, one
    // without features.
    const Bytes first = ktest::StoredIrisRecord(ktest::RandomIrisCodes(1)), second = ktest::StoredIrisRecord(nullptr);
    {
        auto db = Open();
        db->Add(wxS("/eyes/a'b \"1\".png"), first.data(), static_cast<KInt32>(first.size()), nullptr);
        db->Add(wxString::FromUTF8("/eyes/\xC3\xBC.bmp"), second.data(), static_cast<KInt32>(second.size()),
                image.get());
        db->Add(wxS("/eyes/a'b \"1\".png"), first.data(), static_cast<KInt32>(first.size()), nullptr);
        ASSERT_EQ(db->GetCount(), 3u);
        const IrisDatabaseRecordArray &records = db->GetRecords();
        EXPECT_EQ(records[0].Id, 1);
        EXPECT_EQ(records[1].Id, 2);
        EXPECT_EQ(records[2].Id, 3);  // the same path twice: two rows
        EXPECT_EQ(BytesOf(records[1].Template), second);
    }
    EXPECT_EQ(Sql("SELECT Id, TemplateId, length(Template), Thumbnail IS NULL FROM Templates ORDER BY Id;"),
              "1|/eyes/a'b \"1\".png|2328|1\n2|/eyes/\xC3\xBC.bmp|16|1\n3|/eyes/a'b \"1\".png|2328|1\n");
    EXPECT_EQ(Sql("SELECT Id, TemplateId, BiometricType, RecordIndex, GenIndex, FrameIndex FROM Images;"),
              "1|2|16|0|0|0\n");
    EXPECT_EQ(Sql("SELECT hex(Template) FROM Templates WHERE Id = 2;"), Hex(second) + "\n");

    // ImageMagick decodes the stored PNG to the same pixels.
    const std::string png = m_home + "/stored.png";
    Sql("SELECT writefile('" + png + "', Image) FROM Images;");
    EXPECT_EQ(Run("identify -format '%m %w %h' '" + png + "'"), "PNG 37 23");
    std::string raw = Run("convert '" + png + "' -depth 8 gray:-");
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), pixels);

    auto db = Open();
    db->Load();
    ASSERT_EQ(db->GetCount(), 3u);
    const IrisDatabaseRecordArray &records = db->GetRecords();
    EXPECT_EQ(records[0].Id, 1);
    EXPECT_EQ(S(records[0].TemplateId), "/eyes/a'b \"1\".png");
    EXPECT_EQ(BytesOf(records[0].Template), first);
    EXPECT_EQ(S(records[1].TemplateId), "/eyes/\xC3\xBC.bmp");
    EXPECT_EQ(BytesOf(records[1].Template), second);
    EXPECT_EQ(records[2].Id, 3);
}

TEST_F(IrisDatabaseFiles, ClearEmptiesBothTablesAndTheRecords) {
    Bytes pixels;
    auto image = GrayImage(8, 8, &pixels);
    const Bytes bytes = Pattern(50, 3);
    auto db = Open();
    db->Clear();  // on an empty database
    EXPECT_EQ(db->GetCount(), 0u);
    db->Add(wxS("a"), bytes.data(), 50, image.get());
    db->Add(wxS("b"), bytes.data(), 50, nullptr);
    db->Clear();
    EXPECT_EQ(db->GetCount(), 0u);
    EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM Templates) || ' ' || (SELECT count(*) FROM Images);"), "0 0\n");
    db->Load();
    EXPECT_EQ(db->GetCount(), 0u);
}

// Two copies of the program on one file (two connections): each counts and
// clears what the file holds, and a refresh brings in what the other added,
// once, in the order of their Ids, skipping a damaged row with its line;
// rows the other removed go, also when as many rows took their Ids again.
TEST_F(IrisDatabaseFiles, ACopySeesAndClearsWhatAnotherCopyStoredOrRemoved) {
    auto stored = [](int seed) { return ktest::StoredIrisRecord(ktest::RandomIrisCodes(400 + seed)); };
    auto add = [&](IrisDatabase &db, const char *id, int seed) {
        const Bytes bytes = stored(seed);
        db.Add(wxString::FromUTF8(id), bytes.data(), static_cast<KInt32>(bytes.size()), nullptr);
    };
    auto listed = [](const IrisDatabase &db) {
        std::string text;
        for (const IrisDatabaseRecord &r : db.GetRecords()) text += std::to_string(r.Id) + ":" + S(r.TemplateId) + " ";
        return text;
    };
    auto a = Open(), b = Open();
    EXPECT_TRUE(a->Load().empty());
    EXPECT_TRUE(a->Refresh().empty());  // nothing written since
    add(*a, "a1", 1);
    add(*a, "a2", 2);
    EXPECT_TRUE(b->Load().empty());
    add(*b, "b3", 3);
    add(*a, "a4", 4);  // above a row this copy has not read
    add(*b, "b5", 5);
    EXPECT_EQ(a->CountStoredRows(), 5u);
    EXPECT_EQ(a->GetCount(), 3u);
    EXPECT_TRUE(a->Refresh().empty());
    EXPECT_EQ(listed(*a), "1:a1 2:a2 4:a4 3:b3 5:b5 ");
    EXPECT_TRUE(a->Refresh().empty());
    EXPECT_EQ(a->GetCount(), 5u);

    const unsigned char damaged[] = {0x3c, 0x91, 0x07, 0xee};
    b->Add(wxS("b6"), damaged, sizeof damaged, nullptr);
    const wxArrayString skipped = a->Refresh();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_TRUE(skipped[0].StartsWith("skipped damaged iris record (Id 6, TemplateId b6): ")) << skipped[0];
    EXPECT_EQ(a->GetCount(), 5u);

    // The other copy clears the file and stores as many other rows again.
    EXPECT_EQ(b->Clear(), 6u);
    for (int i = 1; i <= 6; ++i) add(*b, ("c" + std::to_string(i)).c_str(), 10 + i);
    EXPECT_TRUE(a->Refresh().empty());
    EXPECT_EQ(listed(*a), "1:c1 2:c2 3:c3 4:c4 5:c5 6:c6 ");
    EXPECT_EQ(BytesOf(a->GetRecords()[5].Template), stored(16));

    // This copy's Clear removes what the file holds, and says how much.
    add(*b, "c7", 17);
    EXPECT_EQ(a->CountStoredRows(), 7u);
    EXPECT_EQ(a->Clear(), 7u);
    EXPECT_EQ(a->GetCount(), 0u);
    EXPECT_EQ(Sql("SELECT count(*) FROM Templates;"), "0\n");
    add(*b, "d1", 21);
    add(*a, "a2", 22);
    EXPECT_TRUE(a->Refresh().empty());
    EXPECT_EQ(listed(*a), "2:a2 1:d1 ");
    EXPECT_TRUE(b->Refresh().empty());
    EXPECT_EQ(listed(*b), "1:d1 2:a2 ");

    // A copy that knows only a damaged row still sees the rows that took
    // its place.
    b->Clear();
    b->Add(wxS("e1"), damaged, sizeof damaged, nullptr);
    EXPECT_EQ(a->Refresh().size(), 1u);
    EXPECT_EQ(a->GetCount(), 0u);
    b->Clear();
    add(*b, "f1", 31);
    add(*b, "f2", 32);
    EXPECT_TRUE(a->Refresh().empty());
    EXPECT_EQ(listed(*a), "1:f1 2:f2 ");
}

// While another program holds the file, counting and refreshing give up
// after the short wait with SQLITE_BUSY and keep the records; afterwards
// they work.
TEST_F(IrisDatabaseFiles, CountingAndRefreshingGiveUpOnAFileAnotherProgramHolds) {
    auto a = Open(), b = Open();
    a->Load();
    const Bytes bytes = ktest::StoredIrisRecord(ktest::RandomIrisCodes(5));
    b->Add(wxS("b1"), bytes.data(), static_cast<KInt32>(bytes.size()), nullptr);
    wxSQLite3Database holder;
    holder.Open(wxString(Db()));
    holder.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    auto busy = [](auto &&call) {
        try {
            call();
        } catch (const wxSQLite3Exception &e) {
            return IrisDatabase::IsBusy(e);
        }
        return false;
    };
    EXPECT_TRUE(busy([&] { a->CountStoredRows(); }));
    EXPECT_TRUE(busy([&] { a->Refresh(); }));
    EXPECT_EQ(a->GetCount(), 0u);
    holder.Rollback();
    EXPECT_EQ(a->CountStoredRows(), 1u);
    EXPECT_TRUE(a->Refresh().empty());
    ASSERT_EQ(a->GetCount(), 1u);
    EXPECT_EQ(S(a->GetRecords()[0].TemplateId), "b1");
}

TEST_F(IrisDatabaseFiles, AFileWithOnlyTemplatesGetsItsImagesTable) {
    Sql(IrisDatabase::kCreateTemplatesSql);
    const Bytes stored = ktest::StoredIrisRecord(nullptr);
    Sql("INSERT INTO Templates(TemplateId, Template) VALUES('old', x'" + Hex(stored) + "');");
    auto db = Open();
    EXPECT_EQ(Sql(".schema"), kSchema);
    db->Load();
    ASSERT_EQ(db->GetCount(), 1u);
    EXPECT_EQ(BytesOf(db->GetRecords()[0].Template), stored);
    // A file with only Images gets Templates.
    Run("rm -f '" + Db() + "'");
    Sql(IrisDatabase::kCreateImagesSql);
    db = Open();
    EXPECT_EQ(Sql(".schema"), std::string(IrisDatabase::kCreateImagesSql) + "\n" +
                                  IrisDatabase::kCreateTemplatesSql + "\n");
}

TEST_F(IrisDatabaseFiles, AnExistingFileThatOthersCouldReadIsClosedToThem) {
    Sql(IrisDatabase::kCreateTemplatesSql);
    ::chmod(Db().c_str(), 0644);
    auto db = Open();
    EXPECT_EQ(Mode(Db()), 0600);
    db->Load();
    EXPECT_EQ(db->GetCount(), 0u);
}

// Damaged pages among the Templates rows are refused, SQLite's reason
// thrown, and nothing is written to the file: by the load when the file has
// both tables, by the open when it would have to get its Images table.
TEST_F(IrisDatabaseFiles, DamagedTemplatePagesAreRefusedAndTheFileStaysAsItWas) {
    struct Case {
        const char *name;
        bool withImagesTable;
        const char *reason;
    };
    const Case cases[] = {
        {"both tables: the load", true, "database disk image is malformed"},
        {"no Images table: the open", false, "btreeInitPage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Run("rm -f '" + Db() + "'");
        Sql(std::string(IrisDatabase::kCreateTemplatesSql) + (c.withImagesTable ? IrisDatabase::kCreateImagesSql : "") +
            " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
            " INSERT INTO Templates(TemplateId, Template) SELECT 'eye ' || i, randomblob(2328) FROM n;");
        std::string bytes;
        {
            std::ifstream in(Db(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ASSERT_GT(bytes.size(), 24u * 4096u);
        for (size_t i = 15 * 4096; i < 17 * 4096; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        { std::ofstream(Db(), std::ios::binary | std::ios::trunc) << bytes; }

        try {
            auto db = Open();
            db->Load();
            ADD_FAILURE() << "the damaged file was loaded";
        } catch (wxSQLite3Exception &e) {
            EXPECT_EQ(e.GetErrorCode(), 11);
            EXPECT_NE(S(e.GetMessage()).find(c.reason), std::string::npos) << S(e.GetMessage());
        }
        std::ifstream in(Db(), std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(after == bytes) << "the file was changed";
    }
}

TEST_F(IrisDatabaseFiles, AFailedImageInsertLeavesNoTemplateRow) {
    Bytes pixels;
    auto image = GrayImage(8, 8, &pixels);
    const Bytes bytes = Pattern(64, 5);
    { auto db = Open(); }
    Sql("CREATE TRIGGER refuse BEFORE INSERT ON Images BEGIN SELECT RAISE(ABORT, 'images refused'); END;");
    auto db = Open();
    db->Add(wxS("kept"), bytes.data(), 64, nullptr);
    bool thrown = false;
    try {
        db->Add(wxS("lost"), bytes.data(), 64, image.get());
    } catch (wxSQLite3Exception &e) {
        thrown = true;
        EXPECT_NE(S(e.GetMessage()).find("images refused"), std::string::npos) << S(e.GetMessage());
    }
    EXPECT_TRUE(thrown);
    // The file and the list agree: only the first template.
    EXPECT_EQ(db->GetCount(), 1u);
    EXPECT_EQ(Sql("SELECT TemplateId FROM Templates;"), "kept\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM Images;"), "0\n");
    // The connection is usable afterwards.
    db->Add(wxS("next"), bytes.data(), 64, nullptr);
    EXPECT_EQ(Sql("SELECT TemplateId FROM Templates ORDER BY Id;"), "kept\nnext\n");
}

TEST_F(IrisDatabaseFiles, AFailedDeleteLeavesEverything) {
    const Bytes bytes = Pattern(64, 5);
    { auto db = Open(); }
    Sql("CREATE TRIGGER refuse BEFORE DELETE ON Images BEGIN SELECT RAISE(ABORT, 'keep images'); END;");
    Bytes pixels;
    auto image = GrayImage(8, 8, &pixels);
    auto db = Open();
    db->Add(wxS("a"), bytes.data(), 64, image.get());
    EXPECT_THROW(db->Clear(), wxSQLite3Exception);
    EXPECT_EQ(db->GetCount(), 1u);
    EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM Templates) || ' ' || (SELECT count(*) FROM Images);"), "1 1\n");
}

TEST_F(IrisDatabaseFiles, RecordAndImageBuffers) {
    EXPECT_EQ(SaveRecordToBuffer(nullptr).GetDataLen(), 0u);
    EXPECT_EQ(SaveImageToPngBuffer(nullptr).GetDataLen(), 0u);
    Bytes pixels;
    auto image = GrayImage(5, 4, &pixels);
    Bytes png = BytesOf(SaveImageToPngBuffer(image.get()));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // An empty template is stored as an empty blob; a negative count is refused.
    {
        auto db = Open();
        db->Add(wxS("empty"), nullptr, 0, nullptr);
        EXPECT_EQ(db->GetRecords().back().Template.GetDataLen(), 0u);
        auto e = ktest::Catch([&] { db->Add(wxS("bad"), png.data(), -1, nullptr); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetCode(), -12);
        EXPECT_EQ(db->GetCount(), 1u);
    }
    EXPECT_EQ(Sql("SELECT TemplateId, typeof(Template), length(Template) FROM Templates;"), "empty|blob|0\n");
    Run("rm -f '" + Db() + "'");
    // A corrupt database file: opening it fails with SQLite's exception.
    { std::ofstream(Db()) << std::string(4096, 'x'); }
    EXPECT_THROW(Open(), wxSQLite3Exception);
}

// Clear Database removes the rows its question counted and no other: rows
// stored after the count (by this copy or another) stay, with their images;
// counted rows that another copy replaced meanwhile are not removed at all,
// and counted rows another copy removed first are told apart.
TEST_F(IrisDatabaseFiles, ClearRemovesOnlyTheRowsItsQuestionCounted) {
    auto stored = [](int seed) { return ktest::StoredIrisRecord(ktest::RandomIrisCodes(600 + seed)); };
    Bytes pixels;
    auto image = GrayImage(8, 8, &pixels);
    auto add = [&](IrisDatabase &db, const char *id, int seed, wxKImage *picture = nullptr) {
        const Bytes bytes = stored(seed);
        db.Add(wxString::FromUTF8(id), bytes.data(), static_cast<KInt32>(bytes.size()), picture);
    };
    auto listed = [](const IrisDatabase &db) {
        std::string text;
        for (const IrisDatabaseRecord &r : db.GetRecords()) text += std::to_string(r.Id) + ":" + S(r.TemplateId) + " ";
        return text;
    };
    auto a = Open(), b = Open();
    a->Load();
    b->Load();
    add(*a, "a1", 1, image.get());
    add(*a, "a2", 2);
    add(*b, "b3", 3);
    const IrisDatabase::Counted counted = a->CountForClear();
    EXPECT_EQ(counted.Rows, 3u);
    // While the question is open another copy stores two rows, this one one.
    add(*b, "b4", 4, image.get());
    add(*b, "b5", 5);
    add(*a, "a6", 6);
    const IrisDatabase::Cleared cleared = a->ClearCounted(counted);
    EXPECT_FALSE(cleared.Changed);
    EXPECT_EQ(cleared.Removed, 3u);
    EXPECT_EQ(cleared.Kept, 3u);
    EXPECT_TRUE(cleared.Skipped.empty());
    EXPECT_EQ(Sql("SELECT TemplateId FROM Templates ORDER BY Id;"), "b4\nb5\na6\n");
    EXPECT_EQ(Sql("SELECT TemplateId FROM Images;"), "4\n");
    EXPECT_EQ(listed(*a), "4:b4 5:b5 6:a6 ");
    EXPECT_EQ(BytesOf(a->GetRecords()[1].Template), stored(5));

    // Another copy clears the counted rows and stores as many others, under
    // the same Ids: nothing is removed, and the question must come again.
    const IrisDatabase::Counted replaced = a->CountForClear();
    EXPECT_EQ(replaced.Rows, 3u);
    EXPECT_EQ(b->Clear(), 3u);
    for (int i = 1; i <= 6; ++i) add(*b, ("c" + std::to_string(i)).c_str(), 10 + i);
    const IrisDatabase::Cleared changed = a->ClearCounted(replaced);
    EXPECT_TRUE(changed.Changed);
    EXPECT_EQ(changed.Removed, 0u);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM Templates;"), "6\n");

    // Counted rows that another copy removed first: the rest go, and the
    // numbers tell them apart.
    const IrisDatabase::Counted six = a->CountForClear();
    EXPECT_EQ(six.Rows, 6u);
    Sql("DELETE FROM Templates WHERE Id IN (2, 3);");
    const IrisDatabase::Cleared rest = a->ClearCounted(six);
    EXPECT_FALSE(rest.Changed);
    EXPECT_EQ(rest.Removed, 4u);
    EXPECT_EQ(rest.Kept, 0u);
    EXPECT_EQ(a->GetCount(), 0u);

    // A question that counted nothing removes nothing, also what came after.
    const IrisDatabase::Counted none = a->CountForClear();
    EXPECT_EQ(none.Rows, 0u);
    add(*b, "d1", 30);
    const IrisDatabase::Cleared nothing = a->ClearCounted(none);
    EXPECT_EQ(nothing.Removed, 0u);
    EXPECT_EQ(nothing.Kept, 1u);
    EXPECT_EQ(listed(*a), "1:d1 ");

    // A reader of another program keeps the removal from being committed:
    // the file and the records stay as they were, for the next try.
    a->SetBusyTimeout(50);
    const IrisDatabase::Counted held = a->CountForClear();
    wxSQLite3Database reader;
    reader.Open(wxString(Db()));
    reader.Begin();
    reader.ExecuteScalar("SELECT COUNT(*) FROM Templates");
    try {
        a->ClearCounted(held);
        ADD_FAILURE() << "removed under another program's read";
    } catch (const wxSQLite3Exception &e) {
        EXPECT_TRUE(IrisDatabase::IsBusy(e));
    }
    reader.Rollback();
    reader.Close();
    EXPECT_EQ(listed(*a), "1:d1 ");
    EXPECT_EQ(a->ClearCounted(held).Removed, 1u);
    EXPECT_EQ(a->GetCount(), 0u);
}

// The program's files carry its application id and schema version. A file
// of another program (its own tables, application id or columns) or of a
// later version is refused before anything is written to it: its bytes and
// its mode stay. A file of the program's shape made before the mark gets
// it, and keeps its rows.
TEST_F(IrisDatabaseFiles, AFileThatIsNotTheProgramsIsRefusedUnchangedAndAnEarlierOneIsMarked) {
    const std::string schema = std::string(IrisDatabase::kCreateTemplatesSql) + IrisDatabase::kCreateImagesSql;
    struct Case {
        const char *name;
        std::string sql;
        const char *reason;
    };
    const Case cases[] = {
        {"another program's table", "CREATE TABLE Customers (Name TEXT); INSERT INTO Customers VALUES('Ann');",
         "table Customers"},
        {"the program's tables and another", schema + "CREATE TABLE Customers (Name TEXT);", "table Customers"},
        {"a later version", schema + "PRAGMA user_version = 99;", "later version of the program"},
        {"another application id", schema + "PRAGMA application_id = 305419896;", "0x12345678"},
        {"a Templates table of other columns", "CREATE TABLE Templates (Id INTEGER PRIMARY KEY, Body TEXT);",
         "its table Templates has other columns"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Run("rm -f '" + Db() + "'");
        Sql(c.sql);
        ::chmod(Db().c_str(), 0644);
        std::string before;
        {
            std::ifstream in(Db(), std::ios::binary);
            before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        try {
            auto db = Open();
            db->Load();
            ADD_FAILURE() << "the file was opened as the program's";
        } catch (const wxSQLite3Exception &e) {
            EXPECT_EQ(e.GetErrorCode(), IrisDatabase::kNotThisProgramsDatabase);
            const std::string cause = S(IrisDatabase::FailureCause(e, wxString(Db())));
            EXPECT_NE(cause.find(c.reason), std::string::npos) << cause;
            EXPECT_EQ(cause.find('['), std::string::npos) << cause;
        }
        std::ifstream in(Db(), std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(after == before) << "the file was changed";
        EXPECT_EQ(Mode(Db()), 0644);
    }

    // A new file is marked at once.
    Run("rm -f '" + Db() + "'");
    { Open()->Load(); }
    const std::string mark = std::to_string(IrisDatabase::kApplicationId) + "\n" +
                             std::to_string(IrisDatabase::kSchemaVersion) + "\n";
    EXPECT_EQ(Sql("PRAGMA application_id; PRAGMA user_version;"), mark);
    // A file of an earlier head: marked by the start, its rows kept.
    Run("rm -f '" + Db() + "'");
    const Bytes record = ktest::StoredIrisRecord(nullptr);
    Sql(schema + "INSERT INTO Templates(TemplateId, Template) VALUES('earlier', x'" + Hex(record) + "');");
    EXPECT_EQ(Sql("PRAGMA application_id; PRAGMA user_version;"), "0\n0\n");
    auto db = Open();
    db->Load();
    ASSERT_EQ(db->GetCount(), 1u);
    EXPECT_EQ(S(db->GetRecords()[0].TemplateId), "earlier");
    EXPECT_EQ(Sql("PRAGMA application_id; PRAGMA user_version;"), mark);
    EXPECT_EQ(Sql(".schema"), kSchema);
}

// What a failed statement tells the user: the cause in words, never
// SQLite's bare code.
TEST_F(IrisDatabaseFiles, FailureCausesAreWordsWithoutCodes) {
    struct Case {
        int code;
        const char *sqliteText;
        const char *cause;
    } cases[] = {
        {SQLITE_BUSY, "database is locked", "another program holds it"},
        {SQLITE_FULL, "database or disk is full", "the disk is full"},
        {SQLITE_IOERR | (3 << 8), "disk I/O error", "the disk failed to read or write it (disk I/O error)"},
        {SQLITE_CORRUPT, "database disk image is malformed", "the file is damaged (database disk image is malformed)"},
        {SQLITE_READONLY | (6 << 8), "attempt to write a readonly database",
         "it cannot be written (attempt to write a readonly database)"},
        {SQLITE_NOTADB, "file is not a database", "it is not a database"},
    };
    for (const Case &c : cases) {
        const wxSQLite3Exception e(c.code, wxString::FromUTF8(c.sqliteText));
        EXPECT_NE(S(e.GetMessage()).find('['), std::string::npos);  // what the toolkit makes of it
        EXPECT_EQ(S(IrisDatabase::FailureCause(e, wxString(Db()))), c.cause);
    }
}
