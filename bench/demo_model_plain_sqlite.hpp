// The demo-model benchmark's plain SQLite side, through SQLite's C interface
// (its header cannot meet wxSQLite3's in one translation unit).
#ifndef DEMO_MODEL_PLAIN_SQLITE_HPP
#define DEMO_MODEL_PLAIN_SQLITE_HPP

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Inserts `count` rows into the Templates table of the file at path in one
// transaction; make(i, &templateId, &bytes) gives row i.
bool PlainFill(const std::string &path, size_t count,
               const std::function<void(size_t, std::string *, std::vector<uint8_t> *)> &make);

struct PlainRow {
    int id = 0;
    std::string templateId;
    std::vector<uint8_t> bytes;
};

// Bytes SQLite holds allocated at the moment (its page cache, statements),
// in the process-wide count that wxSQLite3's connections share.
long long PlainSqliteMemoryUsed();

// Reads every Templates row into plain copies, as the demo's Load does.
class PlainReader {
public:
    explicit PlainReader(const std::string &path);
    ~PlainReader();
    PlainReader(const PlainReader &) = delete;
    PlainReader &operator=(const PlainReader &) = delete;
    bool Read(std::vector<PlainRow> *pRows);

private:
    struct sqlite3 *m_db = nullptr;
};

#endif
