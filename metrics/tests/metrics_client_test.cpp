// The usage-metrics client: ids across runs, event records and the usage-event file.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "environment/environment.h"
#include "metrics/MetricsBatchWriter.h"
#include "metrics/MetricsTracker.h"
#include "metrics/Persister.h"
#include "metrics/Uuid.h"
#include "vmsys/files_testing.h"

namespace {

// A failure comes back as a JSON string, not an exception: the caller's isObject() check then
// fails and asString() can print the reason.
Json::Value parseFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Json::Value("unreadable");
    const QByteArray bytes = file.readAll();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors))
        return Json::Value("unparsable: " + errors);
    return value;
}

// Compares the last two characters of a text value. A number, a missing field or a text of two
// characters or fewer gives false; "1700000000000000000" gives true.
bool endsIn00(const Json::Value& ts) {
    return ts.isString() && ts.asString().size() > 2 && ts.asString().compare(ts.asString().size() - 2, 2, "00") == 0;
}

// Adds a row through a connection of its own, past Persister, so a test can plant texts the client
// would not write. The metrics table must exist already, so a tracker or a Persister has to have
// opened the file first.
void insertRaw(const QString& database, const std::string& session, const std::string& text) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(database).constData(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO metrics (session_id, eventdata) VALUES (?,?);", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, session.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Accepts lower case only. A test that allows a stored id in capitals has to lower the text before
// matching.
const QRegularExpression kUuidText(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

class MetricsClient : public ::testing::Test {
protected:
    // A new folder for each test, deleted with the fixture, so no store or event file carries over
    // from one test to the next.
    QTemporaryDir dir;
    std::string database() const { return QFile::encodeName(dir.filePath(QStringLiteral("metrics.db"))).toStdString(); }
    // Gives the path without making the folder: a test creates it, or puts a regular file in its
    // place.
    QString folder() const { return dir.filePath(QStringLiteral("apptrack")); }
    // Hidden entries count too, so a temporary file with a dotted name would show up as a
    // leftover.
    QStringList filesInFolder() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
};

}  // namespace

TEST(Uuid, TextIsLowerCaseHexInFiveGroupsAndEachIsNew) {
    const std::string a = Uuid::generate().toString();
    const std::string b = Uuid::generate().toString();
    EXPECT_TRUE(kUuidText.match(QString::fromStdString(a)).hasMatch()) << a;
    EXPECT_NE(a, b);
    // A default Uuid holds zero bytes, which shows the layout alone: 32 digits with dashes after
    // bytes 4, 6, 8 and 10.
    EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
}

TEST_F(MetricsClient, ClientIdIsKeptAcrossRunsAndEachRunHasItsOwnSession) {
    std::string client;
    std::string session;
    {
        // The block ends the first tracker before the second one opens the same file, as two runs
        // of the program would.
        MetricsTracker first(database());
        client = first.clientId();
        session = first.sessionId();
        EXPECT_TRUE(kUuidText.match(QString::fromStdString(client)).hasMatch()) << client;
        EXPECT_TRUE(kUuidText.match(QString::fromStdString(session)).hasMatch()) << session;
        EXPECT_NE(client, session);
    }
    MetricsTracker second(database());
    EXPECT_EQ(second.clientId(), client);
    EXPECT_NE(second.sessionId(), session);
    EXPECT_EQ(second.persister().getClientId(), client);
}

// The overload of EventTrack decides the record: a text value gives EventType 3 with a "text"
// field, a double gives EventType 2 with "value", and the start event has EventType 1 with
// neither.
TEST_F(MetricsClient, StoredRecordsCarryTheirTypeAndFields) {
    MetricsTracker tracker(database());
    tracker.Start();
    tracker.EventTrack("import", "image_opened", "3");
    tracker.EventTrack("panel", "strength", 0.25);
    const auto texts = tracker.persister().allEvents();
    // Start() stores an event itself, so two EventTrack calls make three records.
    ASSERT_EQ(texts.size(), 3u);
    // The stream writer's default form, tab-indented.
    EXPECT_NE(texts[0].find("\n\t\"EventType\" : 1,"), std::string::npos) << texts[0];

    Json::Value events[3];
    for (int i = 0; i < 3; ++i) {
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(texts[i]);
        ASSERT_TRUE(Json::parseFromStream(builder, in, &events[i], &errors)) << texts[i];
        EXPECT_EQ(events[i]["sessionID"].asString(), tracker.sessionId());
        EXPECT_TRUE(endsIn00(events[i]["ts"])) << texts[i];
    }
    EXPECT_EQ(events[0]["EventType"].asInt(), 1);
    EXPECT_EQ(events[0]["category"].asString(), "session");
    EXPECT_EQ(events[0]["name"].asString(), "session_start");
    // isMember asks without changing the record; operator[] on a non-const Json::Value would add a
    // null member for a missing name.
    EXPECT_FALSE(events[0].isMember("text") || events[0].isMember("value"));
    EXPECT_EQ(events[1]["EventType"].asInt(), 3);
    // The "3" went in as a text and stays one, though it looks like a number.
    EXPECT_EQ(events[1]["text"].asString(), "3");
    EXPECT_FALSE(events[1].isMember("value"));
    EXPECT_EQ(events[2]["EventType"].asInt(), 2);
    EXPECT_DOUBLE_EQ(events[2]["value"].asDouble(), 0.25);
    EXPECT_FALSE(events[2].isMember("text"));
}

TEST_F(MetricsClient, WrittenFileHoldsEveryEventAndTheSessionsLeaveTheStore) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    MetricsTracker tracker(database());
    tracker.Start();
    tracker.EventTrack("import", "image_opened", "3");
    // What an earlier run left behind: an event of its own session, a text that does not
    // parse and one that parses to something other than an object.
    const QString db = QFile::decodeName(QByteArray::fromStdString(database()));
    // The sessionID inside the text equals the row's session_id. That match is what lets this row
    // leave the store after the write; the next two rows carry no id in their text.
    insertRaw(db, "earlier", "{\"EventType\":1,\"category\":\"session\",\"name\":\"session_stop\","
                             "\"sessionID\":\"earlier\",\"ts\":\"1700000000000000000\"}");
    insertRaw(db, "broken", "{\"EventType\":");
    insertRaw(db, "odd", "[1,2]");
    // Stop() adds its event after the planted rows, which is why session_stop is expected at the
    // last index, 5.
    tracker.Stop();

    MetricsBatchWriter writer(folder(), QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1"),
                              QStringLiteral("v3"));
    ASSERT_TRUE(writer.writeBatch(tracker, true));

    // The file name is the client id, an underscore and the time from the system info, the same
    // number that SysInfo carries as "ts".
    const std::string expectedName = tracker.clientId() + "_" + std::to_string(tracker.systemInfo().ts) + ".json";
    // Comparing the whole listing, hidden files included, also shows that no temporary file stayed
    // beside the finished one.
    ASSERT_EQ(filesInFolder(), QStringList{QString::fromStdString(expectedName)});
    const Json::Value root = parseFile(Environment::joinPath(folder(), QString::fromStdString(expectedName)));
    // The message is evaluated only on failure, when root is normally the string in which
    // parseFile put its reason.
    ASSERT_TRUE(root.isObject()) << root.asString();

    const Json::Value& sys = root["SysInfo"];
    EXPECT_EQ(sys["AppName"].asString(), "Velmora Trovane");
    EXPECT_EQ(sys["AppVersion"].asString(), "3.6.1");
    EXPECT_EQ(sys["AppBuild"].asString(), "v3");
    EXPECT_EQ(sys["ClientID"].asString(), tracker.clientId());
    EXPECT_EQ(sys["ts"].asString(), std::to_string(tracker.systemInfo().ts));
    EXPECT_TRUE(endsIn00(sys["ts"]));
    EXPECT_GT(sys["CpuCount"].asUInt(), 0u);
    EXPECT_GT(sys["RamTotal"].asUInt64(), 0u);
    EXPECT_EQ(sys["OsName"].asString().compare(0, 5, "Linux"), 0);
    // Major and minor number, a fixed "SP: 0.0" and a build number. The dots are escaped so that
    // they match literally.
    EXPECT_TRUE(QString::fromStdString(sys["OsVersion"].asString())
                    .contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d+ SP: 0\\.0 Build: \\d+$"))));
    EXPECT_EQ(sys["CpuName"].asString(), "");
    EXPECT_EQ(sys["CpuBits"].asUInt(), 0u);
    EXPECT_TRUE(sys["DisplayGeometries"].isArray());
    EXPECT_EQ(sys["DisplayGeometries"].size(), 0u) << "a core application has no screens";

    const Json::Value& events = root["Events"];
    ASSERT_TRUE(events.isArray());
    // Two events of this run, three planted rows and the stop event make six. A row that does not
    // parse keeps its place, so the indexes follow the order of the rows in the store.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0]["name"].asString(), "session_start");
    EXPECT_EQ(events[1]["text"].asString(), "3");
    EXPECT_EQ(events[2]["sessionID"].asString(), "earlier");
    EXPECT_TRUE(events[3].isNull()) << "a text that does not parse is a null entry";
    EXPECT_TRUE(events[4].isArray());
    EXPECT_EQ(events[5]["name"].asString(), "session_stop");
    for (const Json::Value& event : events) {
        // The null and the array entry have no time stamp, and looking up a member by name in an
        // array is an error in JsonCpp.
        if (event.isObject()) {
            EXPECT_TRUE(endsIn00(event["ts"]));
        }
    }

    // The empty string stands for the entries without a sessionID. Their rows are stored under
    // "broken" and "odd", so removing the session "" does not match them.
    EXPECT_EQ(writer.writtenSessions(), (std::set<std::string>{tracker.sessionId(), "earlier", ""}));
    // Events whose session the file could not name stay behind; the rest is gone.
    std::vector<std::string> left = tracker.persister().allEvents();
    EXPECT_EQ(left, (std::vector<std::string>{"{\"EventType\":", "[1,2]"}));
}

// Without Start() the store has no events. The file is still written, with its SysInfo and with
// "Events" as null rather than an empty array.
TEST_F(MetricsClient, EmptyStoreWritesNullEvents) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    MetricsTracker tracker(database());
    MetricsBatchWriter writer(folder(), QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1"),
                              QStringLiteral("v3"));
    ASSERT_TRUE(writer.writeBatch(tracker, true));
    const QStringList files = filesInFolder();
    ASSERT_EQ(files.size(), 1);
    const Json::Value root = parseFile(Environment::joinPath(folder(), files.first()));
    ASSERT_TRUE(root.isObject());
    // Reading a missing member of a const value gives null as well, so isMember is needed to tell
    // a null "Events" from an absent one.
    EXPECT_TRUE(root.isMember("Events"));
    EXPECT_TRUE(root["Events"].isNull());
    EXPECT_TRUE(root["SysInfo"].isObject());
}

// A file that cannot be written leaves the events for the next run. A regular file
// where the folder should be stops the write even for root, who ignores permissions.
TEST_F(MetricsClient, UnwritableFolderKeepsTheEvents) {
    {
        // Opening for writing creates the file, and the end of the block closes it before the
        // writer tries to use the same path as a folder.
        QFile blocker(folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    MetricsTracker tracker(database());
    tracker.Start();
    tracker.Stop();
    MetricsBatchWriter writer(folder(), QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1"),
                              QStringLiteral("v3"));
    EXPECT_FALSE(writer.writeBatch(tracker, true));
    EXPECT_EQ(tracker.persister().allEvents().size(), 2u);
    // Looks in the parent, since the folder's own path is a regular file here. A leftover with
    // ".tmp" anywhere in its name would be found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral(".tmp")), QStringList());
}

// A file of events that fails at any step of its write (injected, or refused by the
// kernel partway) is not moved to its final name, leaves nothing behind and keeps its
// events in the store; only the log hears of it. So does a store that cannot grow.
TEST_F(MetricsClient, AFailedWriteKeepsTheEventsAndOnlyLogs) {
    using vmsys::files::Step;
    // Static because the message handler is a plain function pointer: its lambda cannot capture,
    // but it can use a static local.
    static QStringList warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg) warnings << text;
        });
    QDir().mkpath(folder());
    MetricsTracker tracker(database());
    tracker.Start();
    tracker.Stop();
    MetricsBatchWriter writer(folder(), QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1"),
                              QStringLiteral("v3"));
    // An error of 0 marks the case without an injected fault, which runs under the file size limit
    // instead. Its step then serves only to name the case in the failure message.
    const vmsys::files::testing::FaultCase cases[] = {{Step::Create, EROFS},
                                                      {Step::Flush, ENOSPC},
                                                      {Step::Sync, EIO},
                                                      {Step::Rename, ENOSPC},
                                                      {Step::Write, 0}};
    for (const auto& c : cases) {
        // Cleared for each case so that the count of one below belongs to this write alone.
        warnings.clear();
        {
            // The last case is the kernel's own refusal: a limit on the size of files.
            std::unique_ptr<vmsys::files::testing::FaultPlan> plan;
            // One of the two pointers is set per case. Both end with the inner block, so the
            // checks after it run without the fault or the limit.
            std::unique_ptr<vmsys::files::testing::FileSizeLimit> limit;
            if (c.error)
                plan.reset(new vmsys::files::testing::FaultPlan(c.step, c.error));
            else
                limit.reset(new vmsys::files::testing::FileSizeLimit(16));
            EXPECT_FALSE(writer.writeBatch(tracker, true)) << vmsys::files::stepName(c.step);
        }
        // The start and stop events are still there, which also gives the next case the same two
        // events to write.
        EXPECT_EQ(tracker.persister().allEvents().size(), 2u);
        EXPECT_EQ(filesInFolder(), QStringList());
        // One failed write gives exactly one warning, whichever step failed, and the text has to
        // name the folder.
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.first().contains(folder())) << warnings.first().toStdString();
    }

    // The store itself on a disk that takes nothing more: the event is lost, the
    // stored ones stay, and the log says so.
    warnings.clear();
    {
        // With a limit of zero bytes the insert cannot be put on disk, so storeEvent has to return
        // something other than SQLITE_DONE.
        vmsys::files::testing::FileSizeLimit limit(0);
        EXPECT_NE(tracker.persister().storeEvent("{\"a\":1}", "late"), SQLITE_DONE);
    }
    EXPECT_EQ(tracker.persister().allEvents().size(), 2u);
    EXPECT_EQ(warnings.size(), 1);
    // The handler is global to the process, so the earlier one is put back before the test goes
    // on.
    qInstallMessageHandler(previous);
    // The same writer and tracker succeed once the faults are gone: five failed writes leave
    // neither of them unusable.
    ASSERT_TRUE(writer.writeBatch(tracker, true));
    EXPECT_EQ(filesInFolder().size(), 1);
}

// Killed while the file of events is moved to its final name: the events stay in the
// store for the next file, and no file under the final name is half there.
TEST_F(MetricsClient, AKillWhileTheFileIsPlacedKeepsTheEvents) {
    // The body has two roles. With a crash folder it opens the store there, arms the kill and
    // writes. Without one it prepares the store in the fixture's folder, expects the kill and
    // examines what is left.
    const QString crash = vmsys::files::testing::crashFolder();
    const QString root = crash.isEmpty() ? dir.path() : crash;
    const std::string store = QFile::encodeName(root + "/metrics.db").toStdString();
    const QString events = root + "/apptrack";
    MetricsBatchWriter writer(events, QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1"),
                              QStringLiteral("v3"));
    if (!crash.isEmpty()) {
        // Start() and Stop() are not called in this role: they would add events to the two
        // prepared ones and upset the count checked after the kill.
        MetricsTracker tracker(store);
        // Armed after the store is open and right before the write, so the rename it hits is that
        // of the event file.
        vmsys::files::testing::armKillAtRename();
        writer.writeBatch(tracker, true);
        // Reached only when writeBatch returns, that is, when the kill did not strike.
        vmsys::files::testing::markWritten();
        return;
    }
    QDir().mkpath(events);
    {
        // The block closes the store with its two events committed before the run that gets killed
        // opens it.
        MetricsTracker tracker(store);
        tracker.Start();
        tracker.Stop();
    }
    VMSYS_EXPECT_KILLED_AT_RENAME(root);
    MetricsTracker after(store);
    EXPECT_EQ(after.persister().allEvents().size(), 2u);
    // Only the final names are looked at: a killed process cannot clean up, so a temporary file
    // under another name may remain.
    EXPECT_TRUE(QDir(events).entryList({"*.json"}, QDir::Files).isEmpty());
}

// Each pair is the far corner of a screen in desktop coordinates, x + width and y + height, not
// its size. The screen at (1920, 200) of 1280 by 1024 gives (3200, 1224), and one starting at x =
// -1280 ends at 0.
TEST(MetricsSystemInfo, ScreenEdgesAreExclusive) {
    const struct {
        const char* what;
        QList<QRect> screens;
        std::vector<std::pair<uint32_t, uint32_t>> expected;
    } cases[] = {
        {"none", {}, {}},
        {"one full-HD screen", {QRect(0, 0, 1920, 1080)}, {{1920, 1080}}},
        {"second screen to the right, lower", {QRect(0, 0, 1920, 1080), QRect(1920, 200, 1280, 1024)},
         {{1920, 1080}, {3200, 1224}}},
        {"screen touching on the left", {QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024)},
         {{1920, 1080}, {0, 1024}}},
    };
    for (const auto& c : cases) EXPECT_EQ(metrics::displayExtents(c.screens), c.expected) << c.what;
}

// PRETTY_NAME is taken from double quotes, single quotes or no quotes, without a trailing carriage
// return. When it is missing the name is plain "Linux", with no space after it.
TEST(MetricsSystemInfo, SystemNameAndVersionTexts) {
    const struct {
        const char* osRelease;
        const char* name;
    } names[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Linux Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Alpine Linux v3.19'\n", "Linux Alpine Linux v3.19"},
        {"PRETTY_NAME=Plain\r\n", "Linux Plain"},
        {"ID=unknown\n", "Linux"},
        {"", "Linux"},
    };
    for (const auto& c : names) EXPECT_EQ(metrics::osNameFromOsRelease(c.osRelease), c.name) << c.osRelease;

    const struct {
        const char* release;
        const char* version;
    } versions[] = {
        {"6.1.0-18-amd64", "6.1 SP: 0.0 Build: 0"},
        {"5.15.153.1-microsoft-standard-WSL2", "5.15 SP: 0.0 Build: 153"},
        {"6.8.12", "6.8 SP: 0.0 Build: 12"},
        {"4.19-custom", "4.19 SP: 0.0 Build: 0"},
        {"", "0.0 SP: 0.0 Build: 0"},
    };
    for (const auto& c : versions) EXPECT_EQ(metrics::osVersionFromRelease(c.release), c.version) << c.release;
}

// Under a GUI application each screen is listed. The minimal platform has one and,
// unlike the offscreen platform, releases it at exit (the leak checker would object).
TEST(MetricsSystemInfo, GuiApplicationListsItsScreens) {
    // Qt picks its platform plugin while QGuiApplication is constructed, so the variable has to be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "minimal");
    // QGuiApplication keeps using argc and argv for its whole life. They are declared before it so
    // that they outlive it, and arg0 is an array because argv needs writable text.
    int argc = 1;
    char arg0[] = "vm_metrics_tests";
    char* argv[] = {arg0, nullptr};
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    // Made after the application: without a QGuiApplication there are no screens to list.
    MetricsTracker tracker(QFile::encodeName(dir.filePath(QStringLiteral("metrics.db"))).toStdString());
    const auto& displays = tracker.systemInfo().displays;
    ASSERT_EQ(displays.size(), size_t(QGuiApplication::screens().size()));
    ASSERT_FALSE(displays.empty());
    const QRect first = QGuiApplication::screens().first()->geometry();
    // Width and height are added to the origin because QRect::right() and bottom() give the last
    // pixel, one less than the exclusive edge.
    EXPECT_EQ(displays[0], std::make_pair(uint32_t(first.x() + first.width()), uint32_t(first.y() + first.height())));
}

TEST(MetricsSystemInfo, DefaultStoreIsInTheApplicationDataFolder) {
    QTemporaryDir home;
    // On Linux, Qt builds the application data path from this folder, the organization name and
    // the application name. The variable and both names belong to the process and stay set after
    // this test.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Corvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Trovane"));
    EXPECT_EQ(QString::fromStdString(MetricsTracker::defaultDatabasePath()),
              home.path() + QStringLiteral("/Corvanta/Velmora Trovane/metrics.db"));
}

// The whole client over a damaged store: the store is set aside and made anew, the run's
// events are recorded and written, and the next run keeps the client id of this one.
TEST_F(MetricsClient, DamagedStoreIsMadeAnewAndKeepsOneClientId) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString db = QFile::decodeName(QByteArray::fromStdString(database()));
    // Fifteen characters repeated 300 times make 4500 bytes. They do not begin with SQLite's file
    // header, so SQLite cannot take the file for a database.
    const QByteArray garbage = QByteArray("not a database ").repeated(300);
    {
        // The block closes the file, and so flushes it, before the tracker opens the same path.
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    std::string first;
    testing::internal::CaptureStderr();
    {
        MetricsTracker tracker(database());
        first = tracker.clientId();
        EXPECT_TRUE(kUuidText.match(QString::fromStdString(first)).hasMatch());
        tracker.Start();
        tracker.EventTrack("import", "image_opened", "1");
        tracker.Stop();
        MetricsBatchWriter writer(folder(), QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1"),
                                  QStringLiteral("v3"));
        EXPECT_TRUE(writer.writeBatch(tracker, true));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // A note about the store being set aside may appear in the log, but no statement on the new
    // store may fail.
    EXPECT_EQ(log.find("step failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed to insert"), std::string::npos) << log;
    const QStringList files = filesInFolder();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith(QString::fromStdString(first) + "_"));
    // The start event, the imported image and the stop event: the new store took the whole run.
    EXPECT_EQ(parseFile(Environment::joinPath(folder(), files.first()))["Events"].size(), 3u);
    const QStringList aside =
        QDir(dir.path()).entryList({QStringLiteral(".metrics.db.unread-*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The old file is renamed, not rewritten, so its bytes must come back unchanged.
    EXPECT_EQ(kept.readAll(), garbage);
    MetricsTracker next(database());
    EXPECT_EQ(next.clientId(), first);
}

// While another connection holds the store past the tracker's start, the tracker waits;
// the connection lets go at the first wait, and the run goes on with the installation's
// one client id and its events. Held for good past the bounded wait, no usage file goes
// out under a stand-in id: the events stay for a later run, which writes them under the
// stored id.
TEST_F(MetricsClient, AHeldStoreKeepsTheOneClientId) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    const std::string stored = Uuid::generate().toString();
    {
        // Fixes a known id and one event before any tracker runs. The text names the same session
        // as its row, so the event can leave the store once it is written.
        Persister store(database());
        store.setClientId(stored);
        store.storeEvent("{\"sessionID\":\"earlier\"}", "earlier");
    }
    const QString db = QFile::decodeName(QByteArray::fromStdString(database()));
    MetricsBatchWriter writer(folder(), QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1"),
                              QStringLiteral("v3"));
    {
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(database().c_str(), &holder), SQLITE_OK);
        // The open exclusive transaction keeps the tracker's connection out of the store until the
        // COMMIT.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        bool released = false;
        // Called while the store waits for the lock. The first call commits the holder's
        // transaction and later calls do nothing, so the lock goes away from inside the wait, with
        // no second thread and no timing.
        Persister::setBusyHook([&](int) {
            if (released) return;
            released = true;
            EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        });
        testing::internal::CaptureStderr();
        {
            MetricsTracker tracker(database());
            EXPECT_EQ(tracker.clientId(), stored);
            tracker.Start();
            tracker.Stop();
            EXPECT_TRUE(writer.writeBatch(tracker, true));
        }
        // The hook refers to locals of this block and has to be taken out before they end.
        Persister::setBusyHook(nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        // Shows that the tracker really met the lock; otherwise the checks above would hold
        // without any waiting.
        EXPECT_TRUE(released);
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        sqlite3_close(holder);
        const QStringList files = filesInFolder();
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(files.first().startsWith(QString::fromStdString(stored) + "_"));
        // The earlier event plus the start and stop of this run, both recorded after the lock was
        // released.
        EXPECT_EQ(parseFile(Environment::joinPath(folder(), files.first()))["Events"].size(), 3u);
        // Removed so that the later listings show just the files of the later runs.
        QFile::remove(Environment::joinPath(folder(), files.first()));
    }
    {
        Persister store(database());
        store.storeEvent("{\"sessionID\":\"waiting\"}", "waiting");
    }
    {
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(database().c_str(), &holder), SQLITE_OK);
        // This time no hook is set, so the lock outlasts the bounded wait.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        testing::internal::CaptureStderr();
        {
            MetricsTracker tracker(database());
            tracker.Start();
            EXPECT_FALSE(writer.writeBatch(tracker, true));
        }
        // Ends the capture and drops the text: diagnostics are expected while the store is locked.
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(filesInFolder().isEmpty()) << "no file under a stand-in id";
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
    {
        // No Start() here, so the file holds just what was already waiting in the store.
        MetricsTracker tracker(database());
        EXPECT_EQ(tracker.clientId(), stored);
        EXPECT_TRUE(writer.writeBatch(tracker, true));
    }
    const QStringList files = filesInFolder();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith(QString::fromStdString(stored) + "_"));
    // Just the "waiting" event: the first file took the earlier ones out of the store, and the
    // start made under the lock never reached it.
    EXPECT_EQ(parseFile(Environment::joinPath(folder(), files.first()))["Events"].size(), 1u);
}

// What a damaged or planted store holds can neither stop the program at its close nor
// lead the usage-event file out of its folder: events nested past the reader's limit
// become null entries, and a client id that is not a UUID is replaced (and stored) before
// it names the file.
TEST_F(MetricsClient, HostileStoresStillWriteOneFileInTheFolder) {
    struct Case {
        const char* name;
        std::string clientId;
        int depth;  // of the planted event; 0: none
    };
    // The last case is the counterpart to the others: its id is valid despite the capitals and
    // must be kept, and its depth of 1 gives "[]", which parses.
    const Case cases[] = {
        {"an event nested 2,000 deep", "", 2000},
        {"an event nested 100,000 deep", "", 100000},
        {"a client id leading out of the folder", "../../../escape/planted", 0},
        {"a client id with a separator", "a/b", 0},
        {"a client id of dots", "..", 0},
        {"an empty client id", "", 0},
        {"a UUID in capitals", "0A1B2C3D-4E5F-4a6b-8c7d-9e0f1a2b3c4d", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A home of its own for each case, so that the whole tree can be listed and counted at the
        // end.
        QTemporaryDir home;
        const QString db = home.filePath(QStringLiteral("metrics.db"));
        const std::string dbPath = QFile::encodeName(db).toStdString();
        const QString apptrack = home.filePath(QStringLiteral("cache/apptrack"));
        ASSERT_TRUE(QDir().mkpath(apptrack));
        {
            Persister store(dbPath);
            store.setClientId(c.clientId);
        }
        // Planted after Persister has made the tables and before Start(), which puts the nested
        // event first in the file, at index 0.
        if (c.depth > 0)
            insertRaw(db, "deep",
                      std::string(static_cast<size_t>(c.depth), '[') +
                          std::string(static_cast<size_t>(c.depth), ']'));
        std::string client;
        {
            MetricsTracker tracker(dbPath);
            tracker.Start();
            tracker.Stop();
            client = tracker.clientId();
            // Lowered before the match because a valid stored id keeps its capitals.
            EXPECT_TRUE(kUuidText.match(QString::fromStdString(client).toLower()).hasMatch()) << client;
            if (Uuid::isText(c.clientId)) {
                EXPECT_EQ(client, c.clientId);
            }
            MetricsBatchWriter writer(apptrack, QStringLiteral("Velmora Trovane"), QStringLiteral("3.6.1"),
                                      QStringLiteral("v3"));
            bool written = false;
            // JsonCpp's reader throws when nesting passes its limit, 1000 by default, so
            // writeBatch has to deal with the exception itself. The result is assigned inside the
            // macro because the macro gives no value back.
            EXPECT_NO_THROW(written = writer.writeBatch(tracker, true));
            EXPECT_TRUE(written);
            const QStringList files = QDir(apptrack).entryList(QDir::Files | QDir::Hidden);
            ASSERT_EQ(files.size(), 1);
            EXPECT_TRUE(files.first().startsWith(QString::fromStdString(client) + "_"))
                << files.first().toStdString();
            const Json::Value root = parseFile(apptrack + "/" + files.first());
            ASSERT_TRUE(root.isObject());
            // The start and stop events, and the planted one where the case has it.
            ASSERT_EQ(root["Events"].size(), c.depth > 0 ? 3u : 2u);
            if (c.depth > 1000) {
                EXPECT_TRUE(root["Events"][0].isNull()) << "an event past the nesting limit";
            }
        }
        // Nothing else was made anywhere in the home folder, and the new id was kept.
        QStringList everything;
        // Goes through the subfolders and includes hidden entries, so a stray file would be
        // counted wherever it lies in this home.
        QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) everything << QDir(home.path()).relativeFilePath(it.next());
        everything.sort();
        EXPECT_EQ(everything.filter(QStringLiteral("escape")), QStringList());
        // The four are cache, cache/apptrack, the event file and metrics.db. A journal or
        // temporary file left behind would make it five.
        EXPECT_EQ(everything.size(), 4) << everything.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(Persister(dbPath).getClientId(), client);
    }
}
