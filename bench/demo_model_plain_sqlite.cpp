// The demo-model benchmark's plain SQLite side.
#include "demo_model_plain_sqlite.hpp"

#include <sqlite3.h>

namespace {

bool Exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

bool PlainFill(const std::string &path, size_t count,
               const std::function<void(size_t, std::string *, std::vector<uint8_t> *)> &make) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *insert = nullptr;
    // Each step runs only if the one before it succeeded; if BEGIN or the prepare fails, `insert`
    // stays null, which sqlite3_finalize accepts.
    bool ok = Exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO Templates(Id, TemplateId, Template) VALUES(NULL, ?1, ?2)", -1,
                                 &insert, nullptr) == SQLITE_OK;
    std::string id;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; ok && i < count; ++i) {
        make(i, &id, &bytes);
        // SQLITE_TRANSIENT has SQLite copy both values, so `id` and `bytes` can be refilled for
        // the next row. The reset must come before the next binds, which SQLite refuses on a
        // statement still being stepped.
        ok = sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) ==
                 SQLITE_OK &&
             sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    // After a failure nothing is committed, and closing the connection rolls the open transaction
    // back, so no row stays.
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

long long PlainSqliteMemoryUsed() { return sqlite3_memory_used(); }

PlainReader::PlainReader(const std::string &path) {
    // A failed open usually still hands back a handle that has to be closed; the null left behind
    // makes Read return false.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

PlainReader::~PlainReader() { sqlite3_close(m_db); }

bool PlainReader::Read(std::vector<PlainRow> *pRows) {
    pRows->clear();
    sqlite3_stmt *select = nullptr;
    if (!m_db ||
        sqlite3_prepare_v2(m_db, "SELECT Id, TemplateId, Template FROM Templates", -1, &select, nullptr) != SQLITE_OK)
        return false;
    int step;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
        PlainRow row;
        row.id = sqlite3_column_int(select, 0);
        const unsigned char *text = sqlite3_column_text(select, 1);
        if (text) row.templateId.assign(reinterpret_cast<const char *>(text));
        const auto *blob = static_cast<const uint8_t *>(sqlite3_column_blob(select, 2));
        // Asked for after the blob, so that the length belongs to the form just fetched.
        int length = sqlite3_column_bytes(select, 2);
        if (blob && length > 0) row.bytes.assign(blob, blob + length);
        pRows->push_back(std::move(row));
    }
    sqlite3_finalize(select);
    // Any other code means the read broke off, and `pRows` then holds only the rows before it.
    return step == SQLITE_DONE;
}
