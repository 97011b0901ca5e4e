/*
 * Records usage events as JSON text in the SQLite queue and keeps a description of the machine
 * ready for the batch file. Construction opens the store first, because settling the client id
 * reads from it, and then fills the system information. The three event overloads each build an
 * object around the current session id and pass it through one private method to the persister.
 * The batch writer later settles the client id again and refreshes the system information before
 * it reads either.
 */
#include "metrics/MetricsTracker.h"

#include <json/writer.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "MetricsDebug.h"
#include "environment/environment.h"
#include "metrics/Persister.h"
#include "metrics/Uuid.h"

namespace metrics {

// A 1920x1080 screen at (1920, 0) gives (3840, 1080). An edge left of the origin wraps: x = -1920
// with width 1280 gives -640, kept as 4294966656.
std::vector<std::pair<uint32_t, uint32_t>> displayExtents(const QList<QRect>& screens) {
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    for (const QRect& r : screens) {
        // Exclusive edges (QRect::right() is one less). Computed wide: a screen placed far
        // out cannot overflow; the record keeps the unsigned form of the edge.
        const int64_t right = int64_t(r.x()) + r.width();
        const int64_t bottom = int64_t(r.y()) + r.height();
        extents.emplace_back(static_cast<uint32_t>(right), static_cast<uint32_t>(bottom));
    }
    return extents;
}

std::string osNameFromOsRelease(const std::string& osRelease) {
    std::istringstream lines(osRelease);
    std::string line;
    std::string pretty;
    while (std::getline(lines, line)) {
        static const char key[] = "PRETTY_NAME=";
        // The length without the terminating null is 12, so only the key itself is compared; a
        // line shorter than the key simply fails to match.
        if (line.compare(0, sizeof key - 1, key) != 0) continue;
        std::string value = line.substr(sizeof key - 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        // The size check keeps a lone quote from counting as both the opening and the closing one,
        // which would make the length below wrap around.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The last matching line wins, and an empty value there brings the result back to plain
        // "Linux".
        pretty = value;
    }
    return pretty.empty() ? std::string("Linux") : "Linux " + pretty;
}

// Parsing stops at the first character that is neither a digit nor a dot between fields:
// "5.15.91-generic" gives 5, 15 and 91, hence "5.15 SP: 0.0 Build: 91". Fields not reached stay 0.
std::string osVersionFromRelease(const std::string& release) {
    // Leading decimal fields of the release: major, minor and the patch level as build.
    unsigned long fields[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3 && pos < release.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(release[pos]))) break;
        unsigned long value = 0;
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
            // Digits past the ninth are skipped but still consumed, so a field is at most
            // 999999999, which fits a 32-bit long, and the dot after it is still found.
            if (value < 100000000ul) value = value * 10 + static_cast<unsigned long>(release[pos] - '0');
            ++pos;
        }
        fields[i] = value;
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    return std::to_string(fields[0]) + "." + std::to_string(fields[1]) + " SP: 0.0 Build: " +
           std::to_string(fields[2]);
}

}  // namespace metrics

namespace {

// A file that cannot be opened reads as empty, which the caller takes as the sign to try its
// second path.
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

std::string serialise(const Json::Value& value) {
    // The stream writer's defaults (tab indentation) are the stored form.
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

}  // namespace

Json::Value SystemInfo::toJson() const {
    Json::Value info(Json::objectValue);
    info["CpuCount"] = Json::UInt(cpuCount);
    info["CpuName"] = cpuName;
    info["CpuVendor"] = cpuVendor;
    info["CpuBits"] = Json::UInt(cpuBits);
    info["RamTotal"] = Json::UInt64(ramTotal);
    info["OsName"] = osName;
    info["OsVersion"] = osVersion;
    info["OsBits"] = Json::UInt(osBits);
    info["LocaleCountry"] = localeCountry;
    info["LocaleLanguage"] = localeLanguage;
    Json::Value screens(Json::arrayValue);
    for (const auto& extent : displays) {
        Json::Value screen(Json::objectValue);
        screen["Width"] = Json::UInt(extent.first);
        screen["Height"] = Json::UInt(extent.second);
        screens.append(screen);
    }
    info["DisplayGeometries"] = screens;
    // Written as text: present-day values are near 1.7e18, above 2^53, so a reader holding JSON
    // numbers as doubles would round them.
    info["ts"] = std::to_string(ts);
    return info;
}

// The result of settling the id is not needed here: after a failed read the flag stays false and
// the next call tries again.
MetricsTracker::MetricsTracker(const std::string& databasePath)
    : persister_(std::make_unique<Persister>(databasePath)) {
    metrics::debug("MetricsTracker", "construct");
    newSessionId();
    settleClientId();
    collectSystemInfo();
}

bool MetricsTracker::settleClientId() {
    // Once settled, the id is fixed for this tracker and the store is not read for it again.
    if (clientIdStored_) return true;
    std::string stored;
    if (!persister_->readClientId(stored)) {
        // The store cannot be read now (another process holds it past the wait): the
        // installation's id is not known, and none is made up in its place for good.
        if (clientId_.empty()) newClientId();
        return false;
    }
    clientIdStored_ = true;
    // The id names the usage-event file: a stored text of any other form (a damaged or
    // planted store) is replaced, so that the file stays in its folder.
    if (Uuid::isText(stored)) {
        clientId_ = stored;
    } else {
        // An id made up during an earlier failed read is kept and stored now, so it becomes the
        // installation's id instead of being replaced by another.
        if (clientId_.empty()) newClientId();
        persister_->setClientId(clientId_);
    }
    return true;
}

// Defined here because the header only forward-declares Persister, and unique_ptr needs the
// complete type to delete it.
MetricsTracker::~MetricsTracker() = default;

std::string MetricsTracker::defaultDatabasePath() {
    return (Environment::appDataLocation() + QStringLiteral("/metrics.db")).toStdString();
}

// One second and 123456789 ns become 11234567 steps and the result 1123456700: the last two digits
// are always zero.
uint64_t MetricsTracker::timestampNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t steps = uint64_t(now.tv_sec) * 10000000u + uint64_t(now.tv_nsec) / 100u;
    return steps * 100u;
}

void MetricsTracker::newSessionId() {
    sessionId_ = Uuid::generate().toString();
}

// Changes the id in memory only; settleClientId() decides whether it is written to the store.
void MetricsTracker::newClientId() {
    clientId_ = Uuid::generate().toString();
}

// Makes no new session id: the event belongs to the session begun at construction or by the last
// newSessionId().
void MetricsTracker::Start() {
    metrics::debug("Start", "track start event");
    EventTrack("session", "session_start");
}

void MetricsTracker::Stop() {
    metrics::debug("Stop", "track stop event");
    EventTrack("session", "session_stop");
}

// The session id goes into its own column as well as the JSON. The batch writer collects ids from
// the JSON and deletes rows by the column, so the two must be equal for written events to be
// removed.
void MetricsTracker::store(Json::Value& event) {
    persister_->storeEvent(serialise(event), sessionId_);
}

void MetricsTracker::EventTrack(const std::string& category, const std::string& name) {
    metrics::debug("EventTrack", "get ts");
    // Taken before anything else, so that time spent waiting for a held store does not shift the
    // event's time.
    const uint64_t ts = timestampNow();
    metrics::debug("EventTrack", "build json");
    Json::Value event(Json::objectValue);
    event["EventType"] = 1;
    metrics::debug("EventTrack", "cat");
    event["category"] = category;
    metrics::debug("EventTrack", "name");
    event["name"] = name;
    metrics::debug("EventTrack", "session id");
    event["sessionID"] = sessionId_;
    metrics::debug("EventTrack", "ts");
    event["ts"] = std::to_string(ts);
    metrics::debug("EventTrack", "persist json");
    store(event);
}

void MetricsTracker::EventTrack(const std::string& category, const std::string& name, double value) {
    const uint64_t ts = timestampNow();
    Json::Value event(Json::objectValue);
    event["EventType"] = 2;
    event["category"] = category;
    event["name"] = name;
    event["sessionID"] = sessionId_;
    event["value"] = value;
    event["ts"] = std::to_string(ts);
    store(event);
}

void MetricsTracker::EventTrack(const std::string& category, const std::string& name, const std::string& text) {
    const uint64_t ts = timestampNow();
    Json::Value event(Json::objectValue);
    event["EventType"] = 3;
    event["category"] = category;
    event["name"] = name;
    event["sessionID"] = sessionId_;
    event["text"] = text;
    event["ts"] = std::to_string(ts);
    store(event);
}

// Takes a fresh time stamp on each call; the batch writer uses it in the file's name, so it calls
// this before every file.
void MetricsTracker::collectSystemInfo() {
    SystemInfo info;
    info.ts = timestampNow();
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf() answers -1 on failure, which would otherwise turn into 4294967295 processors.
    info.cpuCount = processors > 0 ? static_cast<uint32_t>(processors) : 0;
    struct sysinfo memory {};
    // The total is counted in units of mem_unit bytes and widened before multiplying: 4194304
    // units of 4096 bytes give 16384 MiB.
    if (sysinfo(&memory) == 0)
        info.ramTotal = uint64_t(memory.totalram) * uint64_t(memory.mem_unit) / 1048576u;

    std::string osRelease = readFile("/etc/os-release");
    if (osRelease.empty()) osRelease = readFile("/usr/lib/os-release");
    info.osName = metrics::osNameFromOsRelease(osRelease);
    struct utsname system {};
    if (uname(&system) == 0) {
        info.osVersion = metrics::osVersionFromRelease(system.release);
        const std::string machine = system.machine;
        // Reported as the system's architecture: 64 for x64 and Itanium only.
        info.osBits = (machine == "x86_64" || machine == "ia64") ? 64 : 32;
    } else {
        // An empty release gives "0.0 SP: 0.0 Build: 0", so the field keeps its form even when
        // uname() fails.
        info.osVersion = metrics::osVersionFromRelease(std::string());
        info.osBits = 32;
    }

    const QLocale locale = QLocale::system();
    info.localeCountry = locale.nativeCountryName().toStdString();
    info.localeLanguage = locale.nativeLanguageName().toStdString();

    // Screens exist only under a GUI application; without one the list stays empty.
    QList<QRect> geometries;
    // The cast also gives null when no application object exists, so a tracker can be used without
    // one.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (const QScreen* screen : QGuiApplication::screens()) geometries.append(screen->geometry());
    }
    info.displays = metrics::displayExtents(geometries);
    systemInfo_ = info;
}
