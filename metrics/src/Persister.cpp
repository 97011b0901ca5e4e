#include "metrics/Persister.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <cstring>
#include <random>

#include "MetricsDebug.h"

namespace {

const char kCountEvents[] = "SELECT COUNT(*) FROM metrics;";
const char kInsertEvent[] = "INSERT INTO metrics (session_id, eventdata) VALUES (?,?);";
const char kAllEvents[] = "SELECT eventdata FROM metrics;";
const char kOldestSession[] = "SELECT session_id FROM metrics ORDER BY ROWID ASC LIMIT 1;";
const char kDeleteSession[] = "DELETE FROM metrics WHERE session_id=(?);";
const char kReadClientId[] = "SELECT client_id FROM config LIMIT 1;";
const char kWriteClientId[] = "INSERT OR REPLACE INTO config (id, client_id) VALUES (1,?);";
const char kCompact[] = "VACUUM";

sqlite3_stmt* prepare(sqlite3* db, const char* sql, int* result = nullptr) {
    sqlite3_stmt* statement = nullptr;
    const int rc = db ? sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) : SQLITE_MISUSE;
    if (result) *result = rc;
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

int bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    if (!statement) return SQLITE_MISUSE;
    return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

int step(sqlite3_stmt* statement) {
    return statement ? sqlite3_step(statement) : SQLITE_MISUSE;
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) return std::string();
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// What a store that another process holds is waited for, at most, in each of its
// statements; once a wait ran out the store waits no more, so that a file held for good
// costs a start this much once and not once a statement.
constexpr int kBusyWaitMs = 2000;
constexpr int kBusyStepMs = 10;

std::function<void(int)>& busyHook() {
    static std::function<void(int)> hook;
    return hook;
}

std::string randomTag() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string tag;
    for (int i = 0; i < 6; ++i) tag.push_back(letters[device() % (sizeof letters - 1)]);
    return tag;
}

// Moves path to "." + name + ".unread-" + tag beside it, never over an existing name.
// Answers the new name, empty when nothing was moved.
std::string setAside(const std::string& path, const std::string& tag) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string target = folder + "/." + name + ".unread-" + tag;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return std::string();
    return target;
}

// A journal or log beside a database moves with it under the name SQLite gives it
// beside the new one, so that the two still belong together.
void setAsideBeside(const std::string& path, const std::string& aside) {
    ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
}

// Whether the file at path is plainly no database, before SQLite opens it (and handles a
// journal beside it): a folder, or a non-empty file without SQLite's header.
bool plainlyNoDatabase(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return false;
    static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    char header[16] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    return n >= 0 && (size_t(n) < sizeof header || std::memcmp(header, kHeader, sizeof header) != 0);
}

}  // namespace

void Persister::setBusyHook(std::function<void(int)> hook) {
    busyHook() = std::move(hook);
}

int Persister::onBusy(void* self, int attempt) {
    auto* store = static_cast<Persister*>(self);
    if (busyHook()) busyHook()(attempt);
    if (store->gaveUpWaiting_) return 0;
    if (attempt * kBusyStepMs >= kBusyWaitMs) {
        store->gaveUpWaiting_ = true;
        metrics::debug("Persister", "Gave up waiting for the locked database", SQLITE_BUSY);
        return 0;
    }
    sqlite3_sleep(kBusyStepMs);
    return 1;
}

bool Persister::open(const std::string& databasePath, int* schemaResult) {
    int rc = sqlite3_open(databasePath.c_str(), &db_);
    if (rc != SQLITE_OK) {
        metrics::debug("Persister", "Database creation failed", rc);
        // A handle is handed out even on failure; a failed one is of no further use.
        sqlite3_close(db_);
        db_ = nullptr;
    }
    if (db_) sqlite3_busy_handler(db_, &Persister::onBusy, this);
    rc = db_ ? sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) : SQLITE_CANTOPEN;
    if (rc != SQLITE_OK) metrics::debug("Persister", "Table creation failed", rc);
    *schemaResult = rc;
    return rc == SQLITE_OK;
}

const char Persister::kSchema[] =
    "CREATE TABLE IF NOT EXISTS metrics(id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, eventdata TEXT "
    "NOT_NULL);                                     CREATE TABLE IF NOT EXISTS config(id INTEGER PRIMARY KEY, "
    "client_id TEST NOT NULL);";

Persister::Persister(const std::string& databasePath) {
    int rc = SQLITE_OK;
    // A file that is no database (random bytes, a text, a damaged one) or a folder in its
    // place would fail every start, and each start would send under a new client id: it
    // is set aside under a hidden name, with its journal, and the store is made anew. A
    // locked, read-only or full store is left as it is.
    const bool plainlyDamaged = plainlyNoDatabase(databasePath);
    if (plainlyDamaged || (!open(databasePath, &rc) && (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT))) {
        sqlite3_close(db_);
        db_ = nullptr;
        const std::string aside = setAside(databasePath, randomTag());
        if (!aside.empty()) {
            metrics::debug("Persister", "Unreadable database set aside as " + aside);
            for (const char* suffix : {"-journal", "-wal", "-shm"})
                setAsideBeside(databasePath + suffix, aside + suffix);
        }
        open(databasePath, &rc);
    }
    insertStatement_ = prepare(db_, kInsertEvent);
    allEventsStatement_ = prepare(db_, kAllEvents);
    countStatement_ = prepare(db_, kCountEvents);
    refreshCount();
}

Persister::~Persister() {
    if (db_) sqlite3_exec(db_, kCompact, nullptr, nullptr, nullptr);
    sqlite3_finalize(insertStatement_);
    sqlite3_finalize(allEventsStatement_);
    sqlite3_finalize(countStatement_);
    sqlite3_close(db_);
}

void Persister::refreshCount() {
    int count = 0;
    if (countStatement_) {
        sqlite3_reset(countStatement_);
        while (sqlite3_step(countStatement_) == SQLITE_ROW) count = sqlite3_column_int(countStatement_, 0);
        sqlite3_reset(countStatement_);
    }
    eventCount_ = count;
}

std::string Persister::getClientId() {
    std::string clientId;
    readClientId(clientId);
    return clientId;
}

bool Persister::readClientId(std::string& clientId) {
    clientId.clear();
    sqlite3_stmt* statement = prepare(db_, kReadClientId);
    int rc = SQLITE_MISUSE;
    while ((rc = step(statement)) == SQLITE_ROW) {
        metrics::debug("getClientId", "Found client id");
        clientId = columnText(statement, 0);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

void Persister::setClientId(const std::string& clientId) {
    metrics::debug("setClientId", "Set client id to " + clientId);
    int rc = SQLITE_OK;
    sqlite3_stmt* statement = prepare(db_, kWriteClientId, &rc);
    if (rc != SQLITE_OK) metrics::debug("setClientId", "Prepare failed", rc);
    rc = bindText(statement, 1, clientId);
    if (rc != SQLITE_OK) metrics::debug("setClientId", "Failed to bind client id to statement", rc);
    rc = step(statement);
    if (rc != SQLITE_DONE) metrics::debug("setClientId", "failed to insert client id", rc);
    sqlite3_finalize(statement);
}

int Persister::storeEvent(const std::string& eventJson, const std::string& sessionId) {
    if (eventCount_ > 999) {
        metrics::debug("storeEvent", "Event cache limit reached");
        removeOldestSession();
    }
    if (insertStatement_) sqlite3_reset(insertStatement_);
    bindText(insertStatement_, 1, sessionId);
    int rc = bindText(insertStatement_, 2, eventJson);
    if (rc != SQLITE_OK) metrics::debug("storeEvent", "bind failed", rc);
    rc = step(insertStatement_);
    if (rc != SQLITE_DONE) {
        metrics::debug("storeEvent", "step failed", rc);
        // The stored events stay; only this one is lost (a full disk, a damaged file).
        qWarning("Usage event not stored: %s", db_ ? sqlite3_errmsg(db_) : "no database");
    }
    if (insertStatement_) {
        // Leaves no statement active (a pending one would make the closing compaction
        // fail) and keeps no copy of the event text.
        sqlite3_reset(insertStatement_);
        sqlite3_clear_bindings(insertStatement_);
    }
    return rc;
}

std::vector<std::string> Persister::allEvents() {
    std::vector<std::string> events;
    if (!allEventsStatement_) return events;
    sqlite3_reset(allEventsStatement_);
    while (sqlite3_step(allEventsStatement_) == SQLITE_ROW) events.push_back(columnText(allEventsStatement_, 0));
    sqlite3_reset(allEventsStatement_);
    return events;
}

void Persister::removeSession(const std::string& sessionId) {
    metrics::debug("removeSession", "Remove session for id " + sessionId);
    sqlite3_stmt* statement = prepare(db_, kDeleteSession);
    bindText(statement, 1, sessionId);
    const int rc = step(statement);
    if (rc != SQLITE_DONE) metrics::debug("removeSession", "DELETE failed", rc);
    sqlite3_finalize(statement);
    refreshCount();
}

void Persister::removeOldestSession() {
    metrics::debug("removeOldestSession", "Cleanup");
    std::string sessionId;
    sqlite3_stmt* statement = prepare(db_, kOldestSession);
    while (step(statement) == SQLITE_ROW) {
        metrics::debug("removeOldestSession", "Result found");
        sessionId = columnText(statement, 0);
    }
    sqlite3_finalize(statement);
    metrics::debug("removeOldestSession", "Oldest session id " + sessionId);
    removeSession(sessionId);
}
