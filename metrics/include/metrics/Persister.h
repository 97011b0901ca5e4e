// The local queue of usage events: a small SQLite database holding every recorded event
// as JSON text with its session id, and the one client id of this installation.
//
// Nothing here fails towards the caller except the insert's result code: a database
// that cannot be opened, is locked or damaged only produces its "DEBUG: " lines on the
// standard error stream, so the editor never stops over its usage metrics.
#pragma once

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class Persister {
public:
    // Opens or creates the database file (UTF-8 path), creates the tables, prepares the
    // standing statements and caches the event count.
    explicit Persister(const std::string& databasePath);
    // Compacts the file, finalises the statements and closes the connection.
    ~Persister();
    Persister(const Persister&) = delete;
    Persister& operator=(const Persister&) = delete;

    // Empty when the table holds none (or cannot be read).
    std::string getClientId();
    void setClientId(const std::string& clientId);
    // The SQLite result of the insert step: 101 (done) on success. While the count
    // cached at opening or after the last session removal is above 999, the oldest
    // session is dropped first.
    int storeEvent(const std::string& eventJson, const std::string& sessionId);
    // The event texts in row (insertion) order.
    std::vector<std::string> allEvents();
    void removeSession(const std::string& sessionId);
    void removeOldestSession();

    // The count as last refreshed; inserts do not change it.
    int cachedEventCount() const { return eventCount_; }

    // The file's format: its two statements are separated by 37 spaces, and the odd
    // column spellings are what existing files hold.
    static const char kSchema[];

private:
    void refreshCount();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertStatement_ = nullptr;
    sqlite3_stmt* allEventsStatement_ = nullptr;
    sqlite3_stmt* countStatement_ = nullptr;
    int eventCount_ = 0;
};
