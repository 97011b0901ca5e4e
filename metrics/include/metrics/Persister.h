// The local queue of usage events: a small SQLite database holding every recorded event
// as JSON text with its session id, and the one client id of this installation.
//
// Nothing here fails towards the caller except the insert's result code: a database
// that cannot be opened, is locked or damaged only produces its "DEBUG: " lines on the
// standard error stream, so the editor never stops over its usage metrics. A store that
// another process holds is waited for a bounded time; a file that is no database (or a
// folder in its place) is set aside under a hidden name (".metrics.db.unread-XXXXXX")
// and the store is made anew.
#pragma once

#include <functional>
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
    // False when the table cannot be read (the store is held or unusable); an empty id
    // with true means none is stored.
    bool readClientId(std::string& clientId);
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

    // Called on the waiting thread each time a statement finds the store held by another
    // connection, with the attempt's number (0 first), before the wait; null removes it.
    // For tests that release the other connection at that point.
    static void setBusyHook(std::function<void(int attempt)> hook);

private:
    bool open(const std::string& databasePath, int* schemaResult);
    void refreshCount();
    static int onBusy(void* self, int attempt);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertStatement_ = nullptr;
    sqlite3_stmt* allEventsStatement_ = nullptr;
    sqlite3_stmt* countStatement_ = nullptr;
    int eventCount_ = 0;
    bool gaveUpWaiting_ = false;
};
