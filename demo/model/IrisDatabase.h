// The template database: every enrolled iris record of the demo in one
// SQLite file ("Irises.db" in the data directory, DataDirectory.h), with a
// copy of all records in memory for identification.
//
// Schema (created on first use; a file missing either table gets it):
//   Templates (Id INTEGER PRIMARY KEY, TemplateId TEXT NOT NULL,
//              Template BLOB NOT NULL, Thumbnail BLOB)
//   Images    (Id INTEGER PRIMARY KEY, TemplateId INTEGER NOT NULL,
//              BiometricType INTEGER NOT NULL, RecordIndex INTEGER NOT NULL,
//              GenIndex INTEGER NOT NULL, FrameIndex INTEGER NOT NULL,
//              Image BLOB NOT NULL)
// Templates.Template holds the iris record's stored form; Images.TemplateId
// is the Templates.Id of its template, BiometricType 16 (iris), the three
// indexes 0, Image the enrolled picture as PNG (compression level 9).
// Thumbnail is never written. The file is created with mode 0600.
// The file carries the program's mark in its header: application_id
// kApplicationId and user_version kSchemaVersion. A file of the program's
// shape without the mark (made before the program set it) gets it at the
// start; a file that holds other tables (another program's, or a
// Templates or Images table of other columns, another application id) or
// a later schema version is refused before anything is written to it.
// The in-memory list grows by half when full: adding costs the same however
// many records it holds, and its spare entries stay small beside the
// templates the records hold.
//
// Use from the main window (GUI thread only; the extraction worker never
// touches the database):
//   IrisDatabase m_database(wxS("Irises.db"));   // after InitDataDirectoryAndConfig
//   wxArrayString skipped = m_database.Load();   // one line per damaged row: log each in red
//   log(LoadedDatabaseLine(m_database.GetCount(), skipped.size()));
//   m_database.SetBusyTimeout(DatabaseJobs::kBusyTimeoutMs);  // later writes never wait long
//   A wxSQLite3Exception from either (the file cannot be opened, or it is
//   damaged) ends the start-up before anything is written to the file: a
//   file that cannot be read whole would take new rows that the next start
//   could not load.
//   enrollment:  wxMemoryBuffer bytes = SaveRecordToBuffer(record);
//                m_database.Add(path, bytes.GetData(), bytes.GetDataLen(), saveImages ? image : nullptr);
//                (or AddWithPng with the PNG the enrollment worker encoded)
//                (wxSQLite3Exception: "failed to append iris record to the database: %s\n")
//                The window runs each write as a database job (DatabaseJobs.h): one that
//                another program's lock keeps out (IsBusy) is tried again later.
//   identification: IdentifyAgainstDatabase (IdentificationLoop.h) locks and walks the records;
//                or by hand: wxMutexLocker lock(m_database.GetMutex()); for (auto &r : m_database.GetRecords()) ...
//   before identifying: m_database.Refresh() brings in rows other copies of
//                the program added (and drops those they removed) since
//   Clear Database: IrisDatabase::Counted counted = m_database.CountForClear();
//                ask with counted.Rows, then
//                IrisDatabase::Cleared cleared = m_database.ClearCounted(counted);
//                (cleared.Changed: the counted rows were replaced meanwhile; ask again)
//
// Failures of SQLite are thrown by value as wxSQLite3Exception (its
// GetMessage() is the text to log); failures of the libraries (record or PNG
// encoding) as wxKException*. Add and Clear run in one transaction each: on
// any failure the file and the in-memory records stay as they were. The
// mutex is not recursive: never call Load, Add or Clear while holding it.
#ifndef DEMO_IRIS_DATABASE_H
#define DEMO_IRIS_DATABASE_H

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/wxsqlite3.h>

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "KTypes.h"
#include "wxKBiometrics.h"
#include "wxKImages.h"

namespace Vantor::Samples {

// A copy of some bytes in one heap block of exactly their size. (A growing
// buffer keeps spare capacity; over a database of many templates held in
// memory that spare room would cost more than half as much again.)
class ExactBytes {
public:
    ExactBytes() = default;
    ExactBytes(const void *bytes, size_t count);
    ExactBytes(const ExactBytes &other) : ExactBytes(other.GetData(), other.GetDataLen()) {}
    ExactBytes(ExactBytes &&) noexcept = default;
    ExactBytes &operator=(const ExactBytes &other) { return *this = ExactBytes(other); }
    ExactBytes &operator=(ExactBytes &&) noexcept = default;

    // Null when empty.
    const void *GetData() const { return m_data.get(); }
    size_t GetDataLen() const { return m_size; }

private:
    std::unique_ptr<unsigned char[]> m_data;
    size_t m_size = 0;
};

// A text kept as UTF-8 in an ExactBytes block (a wide string takes four
// bytes a character); it reads back as a wide string.
class CompactText {
public:
    CompactText() = default;
    // Implicit both ways: it stands for the wide string it holds.
    CompactText(const wxString &text);
    operator wxString() const { return ToString(); }
    wxString ToString() const;
    // From UTF-8 bytes as they are (as SQLite hands out a text).
    static CompactText FromUtf8(const void *bytes, size_t count);

private:
    ExactBytes m_utf8;
};

// One Templates row in memory.
struct IrisDatabaseRecord {
    KInt32 Id = 0;           // Templates.Id
    CompactText TemplateId;  // the text id (enrollment: the image file's path)
    ExactBytes Template;     // a copy of the stored template bytes
};

// In load order, then insertion order.
typedef std::vector<IrisDatabaseRecord> IrisDatabaseRecordArray;

// The log line after a load: "loaded database with %lu iris records.\n", or,
// when damaged rows were skipped, the same with their number
// ("loaded database with %lu iris records, %lu damaged records skipped.\n").
wxString LoadedDatabaseLine(size_t loaded, size_t skipped);

class IrisDatabase {
public:
    // The file's exact schema statements.
    static const char kCreateTemplatesSql[];
    static const char kCreateImagesSql[];
    // The demo's database file in the data directory.
    static const char kDemoFileName[];
    // BiometricType of the Images rows (iris in the CBEFF codes).
    static constexpr int kIrisBiometricType = 16;
    // The program's mark in the file's header (PRAGMA application_id) and
    // the version of its schema (PRAGMA user_version).
    static constexpr KInt32 kApplicationId = 0x4B49524B;
    static constexpr KInt32 kSchemaVersion = 1;
    // The error code of the constructor's failure for a file that is not
    // the program's database (another program's tables or application id,
    // a later schema version): its message says which.
    static constexpr int kNotThisProgramsDatabase = SQLITE_NOTADB;

    // What the Clear Database question counted: the rows, the highest Id
    // among them and that row's template (to tell it from a row stored
    // under the same Id after another copy's clear).
    struct Counted {
        size_t Rows = 0;
        KInt32 LastId = 0;
        ExactBytes LastTemplate;
    };
    // What ClearCounted did.
    struct Cleared {
        // The counted rows were replaced since the count (another copy
        // cleared the file and stored others): nothing was removed.
        bool Changed = false;
        size_t Removed = 0;    // counted rows removed (fewer when another copy removed some first)
        size_t Kept = 0;       // rows stored after the count, kept
        wxArrayString Skipped; // lines for damaged kept rows (as Load gives them)
    };

    // Opens (creating it, mode 0600, when missing) the file `fileName` in the
    // data directory (GetDataDirectory) and creates whichever table is
    // missing. An existing file that others could read is closed to them.
    // Throws wxSQLite3Exception, also when a table is to be created in an
    // existing file whose Templates pages are damaged (SQLITE_CORRUPT with
    // SQLite's first finding, "Page 17: btreeInitPage() returns error code
    // 11"), and with kNotWritable and the reason (WhyNotWritable) when the
    // file or its folder cannot be written; nothing is written to such a
    // file.
    explicit IrisDatabase(const wxString &fileName);
    // The same with the directory given (tests, benchmarks).
    IrisDatabase(const wxString &directory, const wxString &fileName);
    IrisDatabase(const IrisDatabase &) = delete;
    IrisDatabase &operator=(const IrisDatabase &) = delete;
    // The full path the first constructor opens for `fileName`.
    static wxString PathInDataDirectory(const wxString &fileName);
    // True when another program holds the file so that the start (the
    // constructor and Load) could not do its work, after waiting up to
    // waitMs for it to let go. A file with both tables is only read: it is
    // held when it cannot be read (a write being committed, a transaction
    // begun EXCLUSIVE). A file that lacks a table is also written: it is held
    // as long as any other connection writes to it or reads it (a transaction
    // begun IMMEDIATE, one with a pending write, one that has read). Asks on
    // connections of its own, which take the lock and let it go without
    // creating, changing or leaving anything. A missing file, or one that
    // cannot be opened for another reason, is not held (the constructor
    // reports that).
    static bool IsHeldByAnotherProgram(const wxString &path, int waitMs = 0);
    // How long the statements of the start (the constructor's table checks
    // and the creation of a missing table, and Load) wait for another
    // program's lock before they fail with SQLITE_BUSY, so that the start
    // can say it is waiting instead of hanging; and how long every later
    // statement waits (a commit of another copy of the program, say) unless
    // SetBusyTimeout says otherwise.
    static constexpr int kStartBusyTimeoutMs = 250;
    static constexpr int kBusyTimeoutMs = 60000;
    // True for the failure of a statement that another program's lock
    // kept out.
    static bool IsBusy(const wxSQLite3Exception &e);
    // The error code of the constructor's failure when the file or its
    // folder cannot be written (a read-only file, folder or file system):
    // its message then names what cannot be written and why.
    static constexpr int kNotWritable = SQLITE_READONLY;
    // Why the file at `path` or its folder cannot be written by this
    // process (a read-only mount, missing write permission, an immutable
    // file), or empty when both can. Root passes permission bits, as its
    // writes do; a read-only file system stops it as it stops them.
    static wxString WhyNotWritable(const wxString &path);
    // Why a statement on the file at `path` failed, in words a user can
    // act on: another program holds it, its folder or the file cannot be
    // written (and why), the disk is full, the file is damaged ...; never a
    // bare SQLite code.
    static wxString FailureCause(const wxSQLite3Exception &e, const wxString &path);

    // A file of the program's shape without its mark gets the mark here,
    // once every row was read (when another program holds the file, at a
    // later start).
    // Replaces the in-memory records by all Templates rows whose template is
    // whole (KTemplateValidate: what the matcher reads). A damaged row is
    // skipped and left as it is in the file; the result holds one line for
    // each, naming its Id and TemplateId and the reason:
    //   "skipped damaged iris record (Id %d, TemplateId %s): %s\n"
    // Every page is checked as it is read: a damaged one fails the load
    // with SQLITE_CORRUPT ("database disk image is malformed"). On any
    // failure of SQLite the list holds the rows read so far; the program
    // does not use such a file at all (see the use above).
    // Its reads give up after kStartBusyTimeoutMs (SQLITE_BUSY) when another
    // program holds the file; once it ends, every statement waits up to
    // kBusyTimeoutMs.
    wxArrayString Load();
    // Inserts the template (and, with an image, its PNG in Images) in one
    // transaction, then appends the record. `bytes` is copied; byteCount must
    // not be negative and bytes may be null only with byteCount 0.
    void Add(const wxString &templateId, const void *bytes, KInt32 byteCount, Images::wxKImage *image);
    // The same with the image already encoded as PNG (SaveImageToPngBuffer;
    // null: no image row), so that the encoding can run off the GUI thread.
    void AddWithPng(const wxString &templateId, const void *bytes, KInt32 byteCount, const wxMemoryBuffer *png);
    // Deletes every row of both tables in one transaction, then all
    // in-memory records. The number of Templates rows deleted: rows other
    // copies of the program added since this one loaded are among them.
    size_t Clear();
    // The number of Templates rows the file holds now, whoever wrote them.
    // Gives up after the same short wait as Refresh (SQLITE_BUSY) when
    // another program holds the file.
    size_t CountStoredRows();
    // The same count for the Clear Database question, with what tells the
    // counted rows from rows stored later (same short wait).
    Counted CountForClear();
    // Removes the rows `counted` saw, and only those, in one transaction:
    // rows stored after the count (by this copy or another) stay. When the
    // counted rows were replaced meanwhile (the last of them is gone or
    // holds another template), nothing is removed and Changed is set. The
    // in-memory records become the rows kept (read after the removal is
    // committed; should that read fail, the next Refresh reads them).
    Cleared ClearCounted(const Counted &counted);
    // Brings the in-memory records up to the file, which other copies of the
    // program may have changed since this one read it: rows added since are
    // appended (a damaged one is skipped as Load skips it, with its line in
    // the result), and when the rows this copy read are gone (another
    // copy's Clear, seen at the last of them) all rows are read again.
    // Nothing is read when no other connection has written to the file
    // since. Gives up after a short wait (kStartBusyTimeoutMs, or less when
    // the connection waits less; SQLITE_BUSY) when another program holds
    // the file; the records read so far stay, and the next call goes on
    // from them.
    wxArrayString Refresh();
    // Does nothing; the file is closed when the object is destroyed.
    void Close() {}
    // How long the statements after the start wait for another program's
    // lock before they fail with SQLITE_BUSY (kBusyTimeoutMs unless set;
    // the start's own wait ends with Load either way).
    void SetBusyTimeout(int milliseconds);

    // The number of in-memory records (reads without locking: call it on the
    // GUI thread, where every change happens).
    size_t GetCount() const { return m_records.size(); }
    // The in-memory records; hold GetMutex() while walking them.
    const IrisDatabaseRecordArray &GetRecords() const { return m_records; }
    wxMutex &GetMutex() { return m_mutex; }
    const wxString &GetPath() const { return m_path; }

private:
    // The least room a growing list gains at once.
    static constexpr size_t kMinimumGrowth = 64;

    static wxString FilePath(const wxString &directory, const wxString &fileName);
    // The file's change counter for changes of other connections.
    int DataVersion();
    // Reads the rows of a query of Id, TemplateId and Template into the
    // records, in their order, noting each as known; a damaged one gives a
    // line in skipped instead.
    void ReadRows(wxSQLite3ResultSet &rows, wxArrayString &skipped);
    // True when the rows this copy knows of are still in the file, as far
    // as a Clear of another copy goes.
    bool KnownRowsUnchanged();
    // Forgets which rows of the file this copy knows of.
    void ForgetKnownRows();
    // Notes a row this copy has just added.
    void NoteAddedRow(KInt32 id);
    void Open(const wxString &directory, const wxString &fileName);
    // Throws kNotThisProgramsDatabase when the open file is not the
    // program's database (see the class comment); reads only. True when it
    // lacks the program's mark.
    bool CheckItIsOurs();
    // Reads every row into the records anew (in a transaction of the
    // caller); a failure part way leaves everything to be read again.
    void ReadAllRows(wxArrayString &skipped);
    // Makes room for one more record when the list is full.
    void ReserveOneMore();

    wxString m_path;
    IrisDatabaseRecordArray m_records;
    // What this copy knows of the file: the highest Id it has read, how many
    // rows up to it there were (damaged ones too), the rows it added above
    // it while others may lie between, whether everything must be read
    // again, and the change counter when it last looked.
    KInt32 m_lastKnownId = 0;
    size_t m_knownRows = 0;
    std::vector<KInt32> m_ownRowsAbove;
    bool m_reloadNeeded = false;
    int m_dataVersion = -1;
    // The file has the program's shape but not its mark (made by an earlier
    // head): Load marks it.
    bool m_unmarked = false;
    wxMutex m_mutex;
    wxSQLite3Database m_connection;
    int m_busyTimeoutMs = kBusyTimeoutMs;
};

// The record's stored form (KERecordSaveToMemory, flags 0); empty for null.
// Library failures are thrown as wxKException*.
wxMemoryBuffer SaveRecordToBuffer(Biometrics::wxKERecord *record);
// The image as PNG bytes (compression level 9); empty for null. Library
// failures are thrown as wxKException*.
wxMemoryBuffer SaveImageToPngBuffer(Images::wxKImage *image);

}  // namespace Vantor::Samples

#endif
