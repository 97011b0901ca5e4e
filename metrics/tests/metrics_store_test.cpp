// The local event queue over a real SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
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

// A store that cannot work only reports on standard error: the editor goes on, and the
// file is left as it was.
TEST_F(MetricsStore, UnusableFileOnlyPrintsDiagnostics) {
    const QByteArray garbage = QByteArray("this is no database file ").repeated(200);
    const struct {
        const char* what;
        std::function<void(const QString&)> prepare;
        const char* openLine;
    } cases[] = {
        {"damaged",
         [&](const QString& file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(garbage);
         },
         "DEBUG: Persister Table creation failed 26\n"},
        {"missing folder", [](const QString&) {}, "DEBUG: Persister Database creation failed 14\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool missingFolder = std::string(c.what) == "missing folder";
        const QString file = missingFolder ? dir.filePath(QStringLiteral("absent/metrics.db")) : path();
        c.prepare(file);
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
        EXPECT_NE(log.find(c.openLine), std::string::npos) << log;
        EXPECT_NE(log.find("DEBUG: storeEvent step failed"), std::string::npos) << log;
        EXPECT_NE(log.find("DEBUG: setClientId failed to insert client id"), std::string::npos) << log;
        if (!missingFolder) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), garbage);
        }
    }
}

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
    ASSERT_EQ(holder.exec("COMMIT"), SQLITE_OK);

    Persister store(pathText());
    EXPECT_EQ(store.getClientId(), "kept");
    EXPECT_EQ(store.allEvents(), std::vector<std::string>{"{\"old\":1}"});
}
