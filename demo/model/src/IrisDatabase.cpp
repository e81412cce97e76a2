// The template database on SQLite (through wxSQLite3) with its in-memory
// copy of the records.
#include "IrisDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DataDirectory.h"
#include "KERecord.h"
#include "KMemory.h"
#include "KMultiTemplate.h"
#include "KPng.h"
#include "wxKException.h"

namespace Vantor::Samples {

const char IrisDatabase::kDemoFileName[] = "Irises.db";
const char IrisDatabase::kCreateTemplatesSql[] =
    "CREATE TABLE Templates (Id INTEGER PRIMARY KEY, TemplateId TEXT NOT NULL, Template BLOB NOT NULL, "
    "Thumbnail BLOB);";
const char IrisDatabase::kCreateImagesSql[] =
    "CREATE TABLE Images (Id INTEGER PRIMARY KEY, TemplateId INTEGER NOT NULL, BiometricType INTEGER NOT NULL, "
    "RecordIndex INTEGER NOT NULL, GenIndex INTEGER NOT NULL, FrameIndex INTEGER NOT NULL, Image BLOB NOT NULL);";

namespace {

const char kCellSizeCheckSql[] = "PRAGMA cell_size_check = ON";
const char kCheckTemplatesSql[] = "PRAGMA quick_check(Templates)";
const char kSelectTemplatesSql[] = "SELECT Id, TemplateId, Template FROM Templates";
const char kSelectTemplatesAfterSql[] = "SELECT Id, TemplateId, Template FROM Templates WHERE Id > ?1 ORDER BY Id";
const char kCountTemplatesSql[] = "SELECT COUNT(*) FROM Templates";
const char kSelectTemplateSql[] = "SELECT Template FROM Templates WHERE Id = ?1";
const char kDataVersionSql[] = "PRAGMA data_version";
const char kInsertTemplateSql[] = "INSERT INTO Templates(Id, TemplateId, Template) VALUES(NULL, ?1, ?2)";
const char kInsertImageSql[] =
    "INSERT INTO Images(Id, TemplateId, BiometricType, RecordIndex, GenIndex, FrameIndex, Image) "
    "VALUES(NULL, ?1, ?2, 0, 0, 0, ?3)";
const KInt32 kPngCompressionLevel = 9;

const char kApplicationIdSql[] = "PRAGMA application_id";
const char kUserVersionSql[] = "PRAGMA user_version";
const char kSchemaObjectsSql[] = "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
const char kCountAndLastSql[] = "SELECT COUNT(*), MAX(Id) FROM Templates";
const char kDeleteTemplatesUpToSql[] = "DELETE FROM Templates WHERE Id <= ?1";
const char kDeleteImagesUpToSql[] = "DELETE FROM Images WHERE TemplateId <= ?1";

// The database holds biometric data: a new file is readable by its owner
// only. SQLite gives its journal files the mode of the database file. True
// when the file was made here; an existing one keeps its bytes (any failure
// other than its existence is left to SQLite's open, which reports it with
// its own message).
bool CreatePrivateFile(const wxString &path) {
    const wxScopedCharBuffer name = path.fn_str();
    int fd = ::open(name.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The columns of a table, in order.
wxArrayString ColumnsOf(wxSQLite3Database &connection, const wxString &table) {
    wxArrayString columns;
    wxSQLite3ResultSet info = connection.ExecuteQuery(wxString::Format(wxS("PRAGMA table_info(\"%s\")"), table));
    while (info.NextRow()) columns.Add(info.GetAsString(1));
    info.Finalize();
    return columns;
}

// The columns the program's statements make.
const wxArrayString &OwnColumns(bool templates) {
    static const wxArrayString templateColumns =
        wxSplit(wxS("Id,TemplateId,Template,Thumbnail"), wxS(','), wxS('\0'));
    static const wxArrayString imageColumns =
        wxSplit(wxS("Id,TemplateId,BiometricType,RecordIndex,GenIndex,FrameIndex,Image"), wxS(','), wxS('\0'));
    return templates ? templateColumns : imageColumns;
}

bool SameColumns(const wxArrayString &a, const wxArrayString &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].CmpNoCase(b[i]) != 0) return false;
    return true;
}

void MarkAsOurs(wxSQLite3Database &connection) {
    connection.ExecuteUpdate(wxString::Format(wxS("PRAGMA application_id = %d"), IrisDatabase::kApplicationId));
    connection.ExecuteUpdate(wxString::Format(wxS("PRAGMA user_version = %d"), IrisDatabase::kSchemaVersion));
}

// SQLite's own words of a failure, without the code the toolkit puts
// before them ("disk I/O error[10]: ...").
wxString SqliteWords(const wxSQLite3Exception &e) {
    const wxString message = e.GetMessage();
    const int close = message.Find(wxS("]: "));
    return close == wxNOT_FOUND ? message : message.Mid(static_cast<size_t>(close) + 3);
}

// Throws SQLITE_CORRUPT with SQLite's first finding when the structure of
// the Templates table (its pages and the rows' overflow chains) is damaged.
// It reads every page of that table (not those of the stored images): about
// as long again as a load, so it runs only where an existing file is about to
// be written before its load.
void CheckTemplatesIntact(wxSQLite3Database &connection) {
    wxSQLite3ResultSet findings = connection.ExecuteQuery(kCheckTemplatesSql);
    const wxString text = findings.NextRow() ? findings.GetAsString(0) : wxString();
    findings.Finalize();
    if (text == wxS("ok")) return;
    // The findings come as lines under a heading that names the schema
    // ("*** in database main ***").
    wxString first = wxS("no answer from the integrity check");
    for (const wxString &line : wxSplit(text, wxS('\n'), wxS('\0'))) {
        if (!line.empty() && !line.StartsWith(wxS("***"))) {
            first = line;
            break;
        }
    }
    throw wxSQLite3Exception(SQLITE_CORRUPT, first);
}

// Runs body inside one transaction: committed when body returns, rolled back
// (quietly: the first failure is the one reported) when it throws.
template <class Body>
void InTransaction(wxSQLite3Database &connection, Body &&body) {
    connection.Begin();
    try {
        body();
        connection.Commit();
    } catch (...) {
        try {
            connection.Rollback();
        } catch (...) {
        }
        throw;
    }
}

// The connection waits only briefly for another program's lock while it
// lives (the start's wait, or less when it waits less anyway), and as long
// as it waited before (`restoreMs`) again when it goes: a read that the
// window waits for must not freeze it.
class BriefWait {
public:
    BriefWait(wxSQLite3Database &connection, int restoreMs) : m_connection(connection), m_restoreMs(restoreMs) {
        m_connection.SetBusyTimeout(std::min(IrisDatabase::kStartBusyTimeoutMs, restoreMs));
    }
    ~BriefWait() {
        try {
            m_connection.SetBusyTimeout(m_restoreMs);
        } catch (const wxSQLite3Exception &) {
            // Only a closed connection refuses it, and it has no statements to wait.
        }
    }
    BriefWait(const BriefWait &) = delete;
    BriefWait &operator=(const BriefWait &) = delete;

private:
    wxSQLite3Database &m_connection;
    int m_restoreMs;
};

void CopyInto(wxMemoryBuffer &buffer, const void *bytes, size_t count) {
    if (count == 0) return;
    std::memcpy(buffer.GetWriteBuf(count), bytes, count);
    buffer.UngetWriteBuf(count);
}

// Why a stored template cannot be read as one (the matcher would refuse it
// the same way), or empty when it can.
wxString TemplateDamage(const void *bytes, size_t count) {
    static const unsigned char kEmpty = 0;
    try {
        KCheck(KTemplateValidate(bytes ? bytes : &kEmpty, count));
    } catch (wxKException *e) {
        const wxString reason = e->GetMessage();
        delete e;
        return reason.empty() ? wxString(wxS("invalid template")) : reason;
    }
    return wxString();
}

}  // namespace

ExactBytes::ExactBytes(const void *bytes, size_t count) {
    if (count == 0) return;
    m_data.reset(new unsigned char[count]);
    std::memcpy(m_data.get(), bytes, count);
    m_size = count;
}

CompactText::CompactText(const wxString &text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    m_utf8 = ExactBytes(utf8.data(), utf8.length());
}

CompactText CompactText::FromUtf8(const void *bytes, size_t count) {
    CompactText text;
    text.m_utf8 = ExactBytes(bytes, count);
    return text;
}

wxString CompactText::ToString() const {
    return wxString::FromUTF8(static_cast<const char *>(m_utf8.GetData()), m_utf8.GetDataLen());
}

wxString LoadedDatabaseLine(size_t loaded, size_t skipped) {
    if (skipped == 0)
        return wxString::Format(wxS("loaded database with %lu iris records.\n"), static_cast<unsigned long>(loaded));
    return wxString::Format(wxS("loaded database with %lu iris records, %lu damaged records skipped.\n"),
                            static_cast<unsigned long>(loaded), static_cast<unsigned long>(skipped));
}

IrisDatabase::IrisDatabase(const wxString &fileName) { Open(GetDataDirectory(), fileName); }

IrisDatabase::IrisDatabase(const wxString &directory, const wxString &fileName) { Open(directory, fileName); }

wxString IrisDatabase::PathInDataDirectory(const wxString &fileName) { return FilePath(GetDataDirectory(), fileName); }

wxString IrisDatabase::FilePath(const wxString &directory, const wxString &fileName) {
    return wxFileName(directory, fileName).GetFullPath(wxPATH_NATIVE);
}

bool IrisDatabase::IsHeldByAnotherProgram(const wxString &path, int waitMs) {
    if (!wxFileName::FileExists(path)) return false;
    try {
        {
            wxSQLite3Database reader;
            reader.Open(path, wxEmptyString, WXSQLITE_OPEN_READONLY);
            reader.SetBusyTimeout(waitMs);
            // Reading the schema takes the shared lock that any read needs;
            // a file with both tables is only read at the start.
            if (reader.TableExists(wxS("Templates")) && reader.TableExists(wxS("Images"))) return false;
        }
        // The start commits the missing table, which needs the file to
        // itself: no other program may be writing to it or reading it. Taking
        // that lock and letting it go at once writes nothing (no journal is
        // made before a page changes); the open does not create.
        wxSQLite3Database writer;
        writer.Open(path, wxEmptyString, WXSQLITE_OPEN_READWRITE);
        writer.SetBusyTimeout(waitMs);
        writer.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
        writer.Rollback();
    } catch (const wxSQLite3Exception &e) {
        return IsBusy(e);
    }
    return false;
}

bool IrisDatabase::IsBusy(const wxSQLite3Exception &e) { return e.GetErrorCode() == SQLITE_BUSY; }

namespace {

// The reason `path` cannot be written by this process, or empty.
wxString WriteRefusal(const wxString &path) {
    const wxScopedCharBuffer name = path.fn_str();
    // The effective ids decide, as they do for the writes themselves.
    if (::faccessat(AT_FDCWD, name.data(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return wxString();
    return wxString(std::strerror(errno), *wxConvCurrent);
}

}  // namespace

wxString IrisDatabase::WhyNotWritable(const wxString &path) {
    // SQLite writes its journal (or its write-ahead log) beside the file.
    const wxString folder = wxFileName(path).GetPath();
    wxString why = WriteRefusal(folder.empty() ? wxString(wxS(".")) : folder);
    if (!why.empty()) return wxString::Format(wxS("its folder %s cannot be written (%s)"), folder, why);
    why = WriteRefusal(path);
    if (!why.empty()) return wxString::Format(wxS("the file cannot be written (%s)"), why);
    return wxString();
}

void IrisDatabase::SetBusyTimeout(int milliseconds) {
    m_busyTimeoutMs = milliseconds;
    m_connection.SetBusyTimeout(milliseconds);
}

void IrisDatabase::Open(const wxString &directory, const wxString &fileName) {
    m_path = FilePath(directory, fileName);
    // A file that cannot take the rows to come is refused before anything
    // is made or written (a read-only open would pass until the first
    // enrollment).
    const wxString notWritable = WhyNotWritable(m_path);
    if (!notWritable.empty()) throw wxSQLite3Exception(kNotWritable, notWritable);
    const bool created = CreatePrivateFile(m_path);
    m_connection.Open(m_path);
    m_connection.SetBusyTimeout(kStartBusyTimeoutMs);
    // Every page's cells are checked to lie within the page as it is read
    // (besides SQLite's own checks of its header): a damaged page fails the
    // load, and any write that reaches it, instead of passing for rows.
    m_connection.ExecuteUpdate(kCellSizeCheckSql);
    // Another program's file is left exactly as it is, its mode included.
    const bool unmarked = CheckItIsOurs();
    // An existing file that others could read is closed to them.
    if (!created) CloseToOthers(m_path);
    // Both tables are checked: a file that lost one of them gets it back,
    // unless what is left of it is damaged.
    bool hasTemplates = m_connection.TableExists(wxS("Templates"));
    bool hasImages = m_connection.TableExists(wxS("Images"));
    if (hasTemplates && hasImages) {
        // A file made before the program marked its files gets the mark
        // once its rows have all been read (Load): a damaged file is not
        // written to.
        m_unmarked = unmarked;
        return;
    }
    if (hasTemplates) CheckTemplatesIntact(m_connection);
    InTransaction(m_connection, [&] {
        if (!hasTemplates) m_connection.ExecuteUpdate(kCreateTemplatesSql);
        if (!hasImages) m_connection.ExecuteUpdate(kCreateImagesSql);
        if (unmarked) MarkAsOurs(m_connection);
    });
}

bool IrisDatabase::CheckItIsOurs() {
    const int applicationId = m_connection.ExecuteScalar(kApplicationIdSql);
    const int version = m_connection.ExecuteScalar(kUserVersionSql);
    if (applicationId != 0 && applicationId != kApplicationId)
        throw wxSQLite3Exception(
            kNotThisProgramsDatabase,
            wxString::Format(wxS("it belongs to another program (its application id is 0x%08X, this program's is "
                                 "0x%08X)"),
                             static_cast<unsigned>(applicationId), static_cast<unsigned>(kApplicationId)));
    if (version > kSchemaVersion)
        throw wxSQLite3Exception(
            kNotThisProgramsDatabase,
            wxString::Format(wxS("it was written by a later version of the program (its schema version is %d, this "
                                 "program knows versions up to %d)"),
                             version, kSchemaVersion));
    if (version < 0)
        throw wxSQLite3Exception(kNotThisProgramsDatabase,
                                 wxString::Format(wxS("its schema version %d is none of this program's"), version));
    wxArrayString foreign, otherColumns;
    wxSQLite3ResultSet objects = m_connection.ExecuteQuery(kSchemaObjectsSql);
    while (objects.NextRow()) {
        const wxString type = objects.GetAsString(0), name = objects.GetAsString(1);
        const bool templates = name.CmpNoCase(wxS("Templates")) == 0;
        // Indexes, triggers and views hold no rows of their own.
        if (type != wxS("table")) continue;
        if (!templates && name.CmpNoCase(wxS("Images")) != 0) {
            foreign.Add(type + wxS(" ") + name);
        } else if (!SameColumns(ColumnsOf(m_connection, name), OwnColumns(templates))) {
            otherColumns.Add(name);
        }
    }
    objects.Finalize();
    if (!foreign.empty()) {
        wxString list;
        for (const wxString &object : foreign) list += (list.empty() ? wxS("") : wxS(", ")) + object;
        throw wxSQLite3Exception(
            kNotThisProgramsDatabase,
            wxString::Format(wxS("it holds what this program did not make (%s): it belongs to another program"), list));
    }
    if (!otherColumns.empty())
        throw wxSQLite3Exception(kNotThisProgramsDatabase,
                                 wxString::Format(wxS("its table %s has other columns than this program's: it belongs "
                                                      "to another program"),
                                                  otherColumns[0]));
    return applicationId != kApplicationId || version != kSchemaVersion;
}

wxArrayString IrisDatabase::Load() {
    wxMutexLocker lock(m_mutex);
    // The start is over with the load, whatever its outcome.
    struct LongWait {
        wxSQLite3Database &connection;
        int timeoutMs;
        ~LongWait() {
            try {
                connection.SetBusyTimeout(timeoutMs);
            } catch (const wxSQLite3Exception &) {
                // Only a closed connection refuses it, and it has no statements to wait.
            }
        }
    } longWait{m_connection, m_busyTimeoutMs};
    // The old list's room goes before the new list grows.
    m_records.clear();
    m_records.shrink_to_fit();
    ForgetKnownRows();
    // Read before the rows: a change committed in between is looked at again
    // by the next Refresh, never missed.
    m_dataVersion = DataVersion();
    wxArrayString skipped;
    wxSQLite3ResultSet rows = m_connection.ExecuteQuery(kSelectTemplatesSql);
    ReadRows(rows, skipped);
    if (m_unmarked) {
        // Marked when it can be written now, else at a later start (it is
        // read the same either way).
        try {
            InTransaction(m_connection, [&] { MarkAsOurs(m_connection); });
            m_unmarked = false;
        } catch (const wxSQLite3Exception &) {
        }
    }
    return skipped;
}

void IrisDatabase::ReadRows(wxSQLite3ResultSet &rows, wxArrayString &skipped) {
    while (rows.NextRow()) {
        IrisDatabaseRecord record;
        record.Id = rows.GetInt(0, 0);
        ++m_knownRows;
        m_lastKnownId = std::max(m_lastKnownId, record.Id);
        // A row this copy added is in memory already.
        if (std::binary_search(m_ownRowsAbove.begin(), m_ownRowsAbove.end(), record.Id)) continue;
        // The text's UTF-8 bytes as SQLite holds them, without a detour
        // through a wide string.
        int textLength = 0;
        const unsigned char *text = rows.GetBlob(1, textLength);
        record.TemplateId = CompactText::FromUtf8(text, text ? static_cast<size_t>(textLength) : 0);
        int length = 0;
        const unsigned char *blob = rows.GetBlob(2, length);
        const size_t size = blob ? static_cast<size_t>(length) : 0;
        const wxString damage = TemplateDamage(blob, size);
        if (!damage.empty()) {
            skipped.Add(wxString::Format(wxS("skipped damaged iris record (Id %d, TemplateId %s): %s\n"), record.Id,
                                         record.TemplateId.ToString(), damage));
            continue;
        }
        record.Template = ExactBytes(blob, size);
        ReserveOneMore();
        m_records.push_back(std::move(record));
    }
    rows.Finalize();
}

int IrisDatabase::DataVersion() { return m_connection.ExecuteScalar(kDataVersionSql); }

void IrisDatabase::ForgetKnownRows() {
    m_lastKnownId = 0;
    m_knownRows = 0;
    m_ownRowsAbove.clear();
    m_reloadNeeded = false;
}

bool IrisDatabase::KnownRowsUnchanged() {
    // A Clear of another copy removes every row, and the Ids start again
    // from 1: the last row in memory is then gone, or holds another eye.
    // Looking at that one row costs a few pages, where counting the rows
    // would read the whole table.
    auto last = std::max_element(m_records.begin(), m_records.end(),
                                 [](const IrisDatabaseRecord &x, const IrisDatabaseRecord &y) { return x.Id < y.Id; });
    // With only damaged rows known, if any, nothing tells: all are read.
    if (last == m_records.end()) return m_knownRows == 0;
    wxSQLite3Statement select = m_connection.PrepareStatement(kSelectTemplateSql);
    select.Bind(1, last->Id);
    wxSQLite3ResultSet row = select.ExecuteQuery();
    if (!row.NextRow()) return false;
    int length = 0;
    const unsigned char *blob = row.GetBlob(0, length);
    const size_t size = blob ? static_cast<size_t>(length) : 0;
    return size == last->Template.GetDataLen() && (size == 0 || std::memcmp(blob, last->Template.GetData(), size) == 0);
}

wxArrayString IrisDatabase::Refresh() {
    wxMutexLocker lock(m_mutex);
    BriefWait briefly(m_connection, m_busyTimeoutMs);
    wxArrayString skipped;
    // One read transaction: the rows checked and the rows read are of the
    // same moment.
    InTransaction(m_connection, [&] {
        const int version = DataVersion();
        if (version == m_dataVersion && !m_reloadNeeded) return;
        if (m_reloadNeeded || !KnownRowsUnchanged()) {
            // Rows this copy read are gone: all are read again. Should that
            // fail part way, the next call starts it again.
            m_records.clear();
            ForgetKnownRows();
            m_reloadNeeded = true;
            wxSQLite3ResultSet rows = m_connection.ExecuteQuery(kSelectTemplatesSql);
            ReadRows(rows, skipped);
        } else {
            wxSQLite3Statement select = m_connection.PrepareStatement(kSelectTemplatesAfterSql);
            select.Bind(1, m_lastKnownId);
            wxSQLite3ResultSet rows = select.ExecuteQuery();
            ReadRows(rows, skipped);
        }
        m_ownRowsAbove.clear();
        m_reloadNeeded = false;
        m_dataVersion = version;
    });
    return skipped;
}

size_t IrisDatabase::CountStoredRows() {
    BriefWait briefly(m_connection, m_busyTimeoutMs);
    return static_cast<size_t>(m_connection.ExecuteScalar(kCountTemplatesSql));
}

IrisDatabase::Counted IrisDatabase::CountForClear() {
    BriefWait briefly(m_connection, m_busyTimeoutMs);
    Counted counted;
    // One read transaction: the count and the last row are of one moment.
    InTransaction(m_connection, [&] {
        wxSQLite3ResultSet row = m_connection.ExecuteQuery(kCountAndLastSql);
        if (row.NextRow()) {
            counted.Rows = static_cast<size_t>(row.GetInt64(0, 0).GetValue());
            counted.LastId = row.GetInt(1, 0);
        }
        row.Finalize();
        if (counted.Rows == 0) return;
        wxSQLite3Statement select = m_connection.PrepareStatement(kSelectTemplateSql);
        select.Bind(1, counted.LastId);
        wxSQLite3ResultSet last = select.ExecuteQuery();
        if (last.NextRow()) {
            int length = 0;
            const unsigned char *blob = last.GetBlob(0, length);
            counted.LastTemplate = ExactBytes(blob, blob ? static_cast<size_t>(length) : 0);
        }
        last.Finalize();
    });
    return counted;
}

IrisDatabase::Cleared IrisDatabase::ClearCounted(const Counted &counted) {
    wxMutexLocker lock(m_mutex);
    Cleared cleared;
    InTransaction(m_connection, [&] {
        if (counted.Rows > 0) {
            // A new row takes an Id above the highest one in the file: while
            // the last counted row is still there, every row up to it was
            // counted, and every row above it came later. Once it is gone (or
            // holds another template: another copy cleared the file and
            // stored others), the counted rows cannot be told apart.
            wxSQLite3Statement select = m_connection.PrepareStatement(kSelectTemplateSql);
            select.Bind(1, counted.LastId);
            wxSQLite3ResultSet last = select.ExecuteQuery();
            bool same = false;
            if (last.NextRow()) {
                int length = 0;
                const unsigned char *blob = last.GetBlob(0, length);
                const size_t size = blob ? static_cast<size_t>(length) : 0;
                same = size == counted.LastTemplate.GetDataLen() &&
                       (size == 0 || std::memcmp(blob, counted.LastTemplate.GetData(), size) == 0);
            }
            last.Finalize();
            if (!same) {
                cleared.Changed = true;
                return;
            }
            wxSQLite3Statement deleteTemplates = m_connection.PrepareStatement(kDeleteTemplatesUpToSql);
            deleteTemplates.Bind(1, counted.LastId);
            cleared.Removed = static_cast<size_t>(std::max(0, deleteTemplates.ExecuteUpdate()));
            wxSQLite3Statement deleteImages = m_connection.PrepareStatement(kDeleteImagesUpToSql);
            deleteImages.Bind(1, counted.LastId);
            deleteImages.ExecuteUpdate();
        }
        cleared.Kept = static_cast<size_t>(m_connection.ExecuteScalar(kCountTemplatesSql));
    });
    if (cleared.Changed) return cleared;
    // What is left is read again, once the removal is committed: the rows
    // kept, whoever stored them. Should that read fail, the next Refresh
    // reads them.
    try {
        InTransaction(m_connection, [&] { ReadAllRows(cleared.Skipped); });
    } catch (const wxSQLite3Exception &) {
        m_records.clear();
        ForgetKnownRows();
        m_reloadNeeded = true;
    }
    return cleared;
}

void IrisDatabase::ReadAllRows(wxArrayString &skipped) {
    m_records.clear();
    ForgetKnownRows();
    m_reloadNeeded = true;
    m_dataVersion = DataVersion();
    wxSQLite3ResultSet rows = m_connection.ExecuteQuery(kSelectTemplatesSql);
    ReadRows(rows, skipped);
    m_reloadNeeded = false;
}

wxString IrisDatabase::FailureCause(const wxSQLite3Exception &e, const wxString &path) {
    const wxString words = SqliteWords(e);
    switch (e.GetErrorCode()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return wxS("another program holds it");
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: {
            const wxString why = WhyNotWritable(path);
            return why.empty() ? wxString::Format(wxS("it cannot be written (%s)"), words) : why;
        }
        case SQLITE_FULL: return wxS("the disk is full");
        case SQLITE_IOERR: return wxString::Format(wxS("the disk failed to read or write it (%s)"), words);
        case SQLITE_CORRUPT: return wxString::Format(wxS("the file is damaged (%s)"), words);
        case SQLITE_NOTADB: return words == wxS("file is not a database") ? wxString(wxS("it is not a database")) : words;
        case SQLITE_CANTOPEN: return wxString::Format(wxS("it cannot be opened (%s)"), words);
        default: return words;
    }
}

void IrisDatabase::NoteAddedRow(KInt32 id) {
    // A new row takes the highest Id plus one: right above the last known
    // Id, no row of another copy lies between.
    if (id == m_lastKnownId + 1) {
        m_lastKnownId = id;
        ++m_knownRows;
        return;
    }
    if (id <= m_lastKnownId) {
        // The file was emptied by another copy since: rows known are gone.
        m_reloadNeeded = true;
        return;
    }
    // Kept in order, as new rows come; one that is not (rows were removed
    // meanwhile) has everything read again.
    if (!m_ownRowsAbove.empty() && id <= m_ownRowsAbove.back()) {
        m_reloadNeeded = true;
        return;
    }
    try {
        m_ownRowsAbove.push_back(id);
    } catch (...) {
        m_reloadNeeded = true;
    }
}

void IrisDatabase::Add(const wxString &templateId, const void *bytes, KInt32 byteCount, Images::wxKImage *image) {
    // Everything that can fail outside SQLite comes first: the PNG bytes and
    // the in-memory copy.
    wxMemoryBuffer png;
    if (image) png = SaveImageToPngBuffer(image);
    AddWithPng(templateId, bytes, byteCount, image ? &png : nullptr);
}

void IrisDatabase::AddWithPng(const wxString &templateId, const void *bytes, KInt32 byteCount,
                              const wxMemoryBuffer *png) {
    if (byteCount < 0 || (!bytes && byteCount != 0))
        throw new wxKArgumentOutOfRangeException(KE_ArgumentOutOfRange, wxS("byteCount is out of range"),
                                                 wxS("byteCount"));
    IrisDatabaseRecord record;
    record.TemplateId = templateId;
    record.Template = ExactBytes(bytes, static_cast<size_t>(byteCount));

    wxMutexLocker lock(m_mutex);
    // The room for the record is made before the row is written, so that
    // appending it afterwards cannot fail.
    ReserveOneMore();
    InTransaction(m_connection, [&] {
        wxSQLite3Statement insertTemplate = m_connection.PrepareStatement(kInsertTemplateSql);
        insertTemplate.Bind(1, templateId);
        // A null pointer would bind NULL, which the column refuses; an empty
        // template is bound as an empty blob.
        static const unsigned char kEmpty = 0;
        insertTemplate.Bind(2, byteCount ? static_cast<const unsigned char *>(bytes) : &kEmpty, byteCount);
        insertTemplate.ExecuteUpdate();
        record.Id = static_cast<KInt32>(m_connection.GetLastRowId().GetValue());
        if (png) {
            wxSQLite3Statement insertImage = m_connection.PrepareStatement(kInsertImageSql);
            insertImage.Bind(1, record.Id);
            insertImage.Bind(2, kIrisBiometricType);
            insertImage.Bind(3, static_cast<const unsigned char *>(png->GetData()), static_cast<int>(png->GetDataLen()));
            insertImage.ExecuteUpdate();
            insertImage.Finalize();
        }
        insertTemplate.Finalize();
    });
    NoteAddedRow(record.Id);
    m_records.push_back(std::move(record));  // room reserved above: cannot throw
}

void IrisDatabase::ReserveOneMore() {
    if (m_records.size() < m_records.capacity()) return;
    // Grows by half: amortised constant cost per record, while the spare
    // room (a record's entry is small beside its template) stays a few per
    // cent of the memory the records take.
    const size_t size = m_records.size();
    m_records.reserve(size + std::max<size_t>(size / 2, kMinimumGrowth));
}

size_t IrisDatabase::Clear() {
    wxMutexLocker lock(m_mutex);
    int removed = 0;
    InTransaction(m_connection, [&] {
        removed = m_connection.ExecuteUpdate("DELETE FROM Templates");
        m_connection.ExecuteUpdate("DELETE FROM Images");
    });
    m_records.clear();
    ForgetKnownRows();
    return removed > 0 ? static_cast<size_t>(removed) : 0;
}

wxMemoryBuffer SaveRecordToBuffer(Biometrics::wxKERecord *record) {
    wxMemoryBuffer buffer;
    if (!record) return buffer;
    size_t size = 0;
    KCheck(KERecordGetSize(record->GetHandle(), 0, &size));
    void *data = buffer.GetWriteBuf(size);
    size_t written = 0;
    KCheck(KERecordSaveToMemory(record->GetHandle(), data, size, 0, &written));
    buffer.UngetWriteBuf(written);
    return buffer;
}

wxMemoryBuffer SaveImageToPngBuffer(Images::wxKImage *image) {
    wxMemoryBuffer buffer;
    if (!image) return buffer;
    void *block = nullptr;
    KSizeType size = 0;
    KCheck(KPngSaveImageToMemory(image->GetHandle(), kPngCompressionLevel, &block, &size));
    struct BlockFree {
        void *block;
        ~BlockFree() { KFree(block); }
    } release{block};
    CopyInto(buffer, block, static_cast<size_t>(size));
    return buffer;
}

}  // namespace Vantor::Samples
