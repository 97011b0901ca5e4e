// The local event queue over a real SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "metrics/Persister.h"

namespace {

// A second connection to the same file, for building fixtures and looking at the
// result independently of the store under test.
class Db {
public:
    explicit Db(const QString& path) { sqlite3_open(QFile::encodeName(path).constData(), &db_); }
    ~Db() { sqlite3_close(db_); }
    int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    // First column of the first row as text ("" when there is none).
    std::string scalar(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return result;
    }
    int count(const std::string& where = "1") {
        return std::stoi(scalar("SELECT COUNT(*) FROM metrics WHERE " + where + ";"));
    }
    // Rows in one transaction: the store itself commits every insert on its own.
    void insertEvents(const std::string& session, int n) {
        exec("BEGIN");
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO metrics (session_id, eventdata) VALUES (?,?);", -1, &statement, nullptr);
        for (int i = 0; i < n; ++i) {
            const std::string text = "{\"n\":" + std::to_string(i) + "}";
            sqlite3_bind_text(statement, 1, session.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        exec("COMMIT");
    }

private:
    sqlite3* db_ = nullptr;
};

class MetricsStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("metrics.db")); }
    std::string pathText() const { return QFile::encodeName(path()).toStdString(); }
};

}  // namespace

// The schema is the file's format: other programs of the family read the same file.
TEST_F(MetricsStore, NewFileHoldsBothTablesAndNoClientId) {
    {
        Persister store(pathText());
        EXPECT_EQ(store.getClientId(), "");
        EXPECT_EQ(store.cachedEventCount(), 0);
    }
    const QString client = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (client.isEmpty()) GTEST_SKIP() << "the sqlite3 client is not installed";
    QProcess sqlite;
    sqlite.start(client, {path(), QStringLiteral(".schema")});
    ASSERT_TRUE(sqlite.waitForFinished(30000));
    EXPECT_EQ(sqlite.readAllStandardOutput(),
              QByteArray("CREATE TABLE metrics(id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, eventdata TEXT "
                         "NOT_NULL);\n"
                         "CREATE TABLE config(id INTEGER PRIMARY KEY, client_id TEST NOT NULL);\n"));
}

// The cap is looked at when the store opens and after each session removal, not per
// insert: a full store drops its oldest session once, a store just under the cap grows
// past it for the rest of the run.
TEST_F(MetricsStore, OldestSessionGoesOnlyWhenTheStoreOpenedFull) {
    const struct {
        int storedAtStart;
        int storedDuringRun;
        bool oldestDropped;
        int remaining;
    } cases[] = {
        {1000, 1, true, 998},
        {1000, 5, true, 1002},
        {999, 5, false, 1004},
        {999, 0, false, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedAtStart) + " + " + std::to_string(c.storedDuringRun));
        QFile::remove(path());
        { Persister create(pathText()); }
        {
            Db db(path());
            db.insertEvents("oldest", 3);
            db.insertEvents("middle", c.storedAtStart - 3);
        }
        testing::internal::CaptureStderr();
        {
            Persister store(pathText());
            for (int i = 0; i < c.storedDuringRun; ++i)
                EXPECT_EQ(store.storeEvent("{\"new\":" + std::to_string(i) + "}", "current"), SQLITE_DONE);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        Db db(path());
        EXPECT_EQ(db.count(), c.remaining);
        EXPECT_EQ(db.count("session_id='oldest'"), c.oldestDropped ? 0 : 3);
        EXPECT_EQ(db.count("session_id='current'"), c.storedDuringRun);
        EXPECT_EQ(log.find("DEBUG: storeEvent Event cache limit reached\n") != std::string::npos, c.oldestDropped);
        if (c.oldestDropped) {
            // The old session is gone before the new event goes in: the new one is last.
            EXPECT_NE(log.find("DEBUG: removeOldestSession Oldest session id oldest\n"), std::string::npos);
            EXPECT_EQ(db.scalar("SELECT session_id FROM metrics ORDER BY ROWID DESC LIMIT 1;"), "current");
            EXPECT_EQ(db.scalar("SELECT session_id FROM metrics ORDER BY ROWID ASC LIMIT 1;"), "middle");
        }
    }
}

TEST_F(MetricsStore, EventsComeBackInOrderAndSessionsAreRemovedWhole) {
    Persister store(pathText());
    // A quote in the values must reach the file as data.
    const std::string tricky = "it's'); DROP TABLE metrics; --";
    EXPECT_EQ(store.storeEvent("{\"a\":1}", "s1"), SQLITE_DONE);
    EXPECT_EQ(store.storeEvent(tricky, "s2"), SQLITE_DONE);
    EXPECT_EQ(store.storeEvent("{\"a\":3}", "s1"), SQLITE_DONE);
    EXPECT_EQ(store.allEvents(), (std::vector<std::string>{"{\"a\":1}", tricky, "{\"a\":3}"}));
    EXPECT_EQ(store.cachedEventCount(), 0) << "inserts leave the cached count alone";

    store.removeSession("no such session");
    EXPECT_EQ(store.cachedEventCount(), 3);
    store.removeSession("s1");
    EXPECT_EQ(store.allEvents(), std::vector<std::string>{tricky});
    EXPECT_EQ(store.cachedEventCount(), 1);
    store.removeSession(tricky);
    EXPECT_EQ(store.cachedEventCount(), 1);
}

TEST_F(MetricsStore, WritingTheClientIdTwiceKeepsOneRow) {
    {
        Persister store(pathText());
        store.setClientId("first");
        store.setClientId("second");
        EXPECT_EQ(store.getClientId(), "second");
    }
    Db db(path());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM config;"), "1");
    EXPECT_EQ(db.scalar("SELECT client_id FROM config WHERE id=1;"), "second");
}

// A store whose folder is missing only reports on standard error: the editor goes on.
TEST_F(MetricsStore, UnusableFileOnlyPrintsDiagnostics) {
    const QString file = dir.filePath(QStringLiteral("absent/metrics.db"));
    testing::internal::CaptureStderr();
    {
        Persister store(QFile::encodeName(file).toStdString());
        EXPECT_EQ(store.getClientId(), "");
        store.setClientId("id");
        EXPECT_NE(store.storeEvent("{}", "s"), SQLITE_DONE);
        EXPECT_TRUE(store.allEvents().empty());
        store.removeOldestSession();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("DEBUG: Persister Database creation failed 14\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: storeEvent step failed"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: setClientId failed to insert client id"), std::string::npos) << log;
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("absent"))));
}

// A file that is no database, or a folder in its place, would fail every start: it is
// set aside under a hidden name with its journal, nothing of it lost, and the store is
// made anew and works.
TEST_F(MetricsStore, UnreadableStoreIsSetAsideAndMadeAnew) {
    QByteArray random(8192, '\0');
    for (int i = 0; i < random.size(); ++i) random[i] = char((i * 7919 + 13) % 251);
    const QByteArray text = QByteArray("this is no database file ").repeated(200);
    const struct {
        const char* what;
        QByteArray bytes;  // empty: a folder
        bool journal;
    } cases[] = {
        {"random bytes", random, false},
        {"a text", text, true},
        {"a folder", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        const QString file = home.filePath(QStringLiteral("metrics.db"));
        if (c.bytes.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
        } else {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        if (c.journal) {
            QFile j(file + QStringLiteral("-journal"));
            ASSERT_TRUE(j.open(QIODevice::WriteOnly));
            j.write("journal of the old file");
        }
        testing::internal::CaptureStderr();
        {
            Persister store(QFile::encodeName(file).toStdString());
            store.setClientId("kept");
            EXPECT_EQ(store.getClientId(), "kept");
            EXPECT_EQ(store.storeEvent("{\"n\":1}", "s"), SQLITE_DONE);
            EXPECT_EQ(store.allEvents(), std::vector<std::string>{"{\"n\":1}"});
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("DEBUG: Persister Unreadable database set aside as "), std::string::npos) << log;
        const QStringList aside = QDir(home.path()).entryList({QStringLiteral(".metrics.db.unread-*")},
                                                             QDir::Files | QDir::Dirs | QDir::Hidden);
        ASSERT_EQ(aside.size(), c.journal ? 2 : 1) << aside.join(QLatin1Char(' ')).toStdString();
        const QString kept = home.filePath(aside.first());
        if (c.bytes.isEmpty()) {
            EXPECT_TRUE(QFileInfo(kept + QStringLiteral("/inside")).isDir());
        } else {
            QFile f(kept);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), c.bytes);
        }
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-journal"))) << "the journal goes with its file";
        Persister again(QFile::encodeName(file).toStdString());
        EXPECT_EQ(again.getClientId(), "kept");
    }
}

namespace {

// Another process holding the store in an exclusive lock until the test tells it to
// let go; it answers once it has.
class LockHolder {
public:
    explicit LockHolder(const QString& path) {
        if (::pipe(toChild_) != 0 || ::pipe(toParent_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            sqlite3* db = nullptr;
            char c = 0;
            const bool held = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                              sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            c = held ? 'H' : 'F';
            if (::write(toParent_[1], &c, 1) != 1) _exit(2);
            if (::read(toChild_[0], &c, 1) != 1) _exit(3);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            c = 'R';
            _exit(::write(toParent_[1], &c, 1) == 1 ? 0 : 4);
        }
        char c = 0;
        held_ = pid_ > 0 && ::read(toParent_[0], &c, 1) == 1 && c == 'H';
    }
    ~LockHolder() {
        release();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        for (int fd : {toChild_[0], toChild_[1], toParent_[0], toParent_[1]})
            if (fd >= 0) ::close(fd);
    }
    bool held() const { return held_; }
    // Lets go of the lock and waits until the other process has.
    void release() {
        if (!held_) return;
        held_ = false;
        char c = 'G';
        if (::write(toChild_[1], &c, 1) == 1) ::read(toParent_[0], &c, 1);
    }

private:
    pid_t pid_ = -1;
    int toChild_[2] = {-1, -1};
    int toParent_[2] = {-1, -1};
    bool held_ = false;
};

}  // namespace

// Another process holds the store while it opens: the store waits for it (each wait is
// bounded), so the events and the client id of the session are not lost. The other
// process lets go when the store first waits; nothing here depends on timing.
TEST_F(MetricsStore, AStoreHeldByAnotherProcessIsWaitedFor) {
    {
        Persister store(pathText());
        store.setClientId("kept");
        ASSERT_EQ(store.storeEvent("{\"old\":1}", "earlier"), SQLITE_DONE);
    }
    LockHolder holder(path());
    ASSERT_TRUE(holder.held());
    int waits = 0;
    Persister::setBusyHook([&](int) {
        ++waits;
        holder.release();
    });
    testing::internal::CaptureStderr();
    {
        Persister store(pathText());
        EXPECT_EQ(store.getClientId(), "kept");
        EXPECT_EQ(store.storeEvent("{\"new\":1}", "now"), SQLITE_DONE);
        EXPECT_EQ(store.allEvents(), (std::vector<std::string>{"{\"old\":1}", "{\"new\":1}"}));
    }
    Persister::setBusyHook(nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_GE(waits, 1);
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
}

// Held for good: the wait is bounded (once, not once a statement), then the store only
// prints its diagnostics and keeps what it holds for a later run.
TEST_F(MetricsStore, LockedFileOnlyPrintsDiagnosticsAndKeepsItsEvents) {
    {
        Persister store(pathText());
        store.setClientId("kept");
        ASSERT_EQ(store.storeEvent("{\"old\":1}", "earlier"), SQLITE_DONE);
    }
    Db holder(path());
    ASSERT_EQ(holder.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    testing::internal::CaptureStderr();
    {
        Persister store(pathText());
        EXPECT_EQ(store.getClientId(), "");
        EXPECT_NE(store.storeEvent("{}", "s"), SQLITE_DONE);
        EXPECT_TRUE(store.allEvents().empty());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("DEBUG: Persister Table creation failed 5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: storeEvent step failed"), std::string::npos) << log;
    const std::string gaveUp = "DEBUG: Persister Gave up waiting for the locked database 5\n";
    ASSERT_NE(log.find(gaveUp), std::string::npos) << log;
    EXPECT_EQ(log.find(gaveUp, log.find(gaveUp) + 1), std::string::npos) << "waited more than once";
    ASSERT_EQ(holder.exec("COMMIT"), SQLITE_OK);

    Persister store(pathText());
    EXPECT_EQ(store.getClientId(), "kept");
    EXPECT_EQ(store.allEvents(), std::vector<std::string>{"{\"old\":1}"});
}
