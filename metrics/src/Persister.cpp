#include "metrics/Persister.h"

#include <sqlite3.h>

#include <QtGlobal>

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

}  // namespace

const char Persister::kSchema[] =
    "CREATE TABLE IF NOT EXISTS metrics(id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, eventdata TEXT "
    "NOT_NULL);                                     CREATE TABLE IF NOT EXISTS config(id INTEGER PRIMARY KEY, "
    "client_id TEST NOT NULL);";

Persister::Persister(const std::string& databasePath) {
    int rc = sqlite3_open(databasePath.c_str(), &db_);
    if (rc != SQLITE_OK) {
        metrics::debug("Persister", "Database creation failed", rc);
        // A handle is handed out even on failure; a failed one is of no further use.
        sqlite3_close(db_);
        db_ = nullptr;
    }
    rc = db_ ? sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) : SQLITE_CANTOPEN;
    if (rc != SQLITE_OK) metrics::debug("Persister", "Table creation failed", rc);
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
    sqlite3_stmt* statement = prepare(db_, kReadClientId);
    while (step(statement) == SQLITE_ROW) {
        metrics::debug("getClientId", "Found client id");
        clientId = columnText(statement, 0);
    }
    sqlite3_finalize(statement);
    return clientId;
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
