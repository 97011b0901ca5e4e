// Usage events of one run of the editor window: a new session id per tracker, a client
// id that identifies the installation across runs, a description of the machine, and
// every event stored as a small JSON record in the local queue.
#pragma once

#include <json/value.h>

#include <QList>
#include <QRect>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Persister;

// Description of the machine written with every usage-event file.
struct SystemInfo {
    uint32_t cpuCount = 0;
    // No part of the system fills the processor name, vendor and bits.
    std::string cpuName;
    std::string cpuVendor;
    uint32_t cpuBits = 0;
    // MiB, rounded down.
    uint64_t ramTotal = 0;
    std::string osName;
    std::string osVersion;
    uint32_t osBits = 0;
    std::string localeCountry;
    std::string localeLanguage;
    // Per screen: its right and bottom edge (exclusive), i.e. x + width and y + height.
    std::vector<std::pair<uint32_t, uint32_t>> displays;
    // Nanoseconds since 1970-01-01 UTC, in steps of 100.
    uint64_t ts = 0;

    // The "SysInfo" object of the usage-event file, without the writer's members.
    Json::Value toJson() const;
};

class MetricsTracker {
public:
    // Opens the store on the database path (UTF-8), makes a session id, reads or makes
    // and stores the client id, and collects the system information.
    explicit MetricsTracker(const std::string& databasePath);
    ~MetricsTracker();
    MetricsTracker(const MetricsTracker&) = delete;
    MetricsTracker& operator=(const MetricsTracker&) = delete;

    void Start();
    void Stop();
    // Type 1: a plain event.
    void EventTrack(const std::string& category, const std::string& name);
    // Type 2: with a number.
    void EventTrack(const std::string& category, const std::string& name, double value);
    // Type 3: with a text.
    void EventTrack(const std::string& category, const std::string& name, const std::string& text);
    void EventTrack(const std::string& category, const std::string& name, const char* text) {
        EventTrack(category, name, std::string(text));
    }

    void newSessionId();
    void newClientId();
    // Takes the installation's id from the store (storing one where it holds none); false
    // while the store cannot be read, the id then being a stand-in of this run only.
    bool settleClientId();
    void collectSystemInfo();

    const std::string& sessionId() const { return sessionId_; }
    const std::string& clientId() const { return clientId_; }
    const SystemInfo& systemInfo() const { return systemInfo_; }
    Persister& persister() { return *persister_; }

    // The store of the running program: "metrics.db" in the application data folder.
    static std::string defaultDatabasePath();

    // The real-time clock in 100-ns steps since 1970-01-01 UTC, times 100.
    static uint64_t timestampNow();

private:
    void store(Json::Value& event);

    std::string sessionId_;
    std::string clientId_;
    bool clientIdStored_ = false;  // clientId_ is the one the store holds
    SystemInfo systemInfo_;
    std::unique_ptr<Persister> persister_;
};

namespace metrics {
// Right and bottom edges of screen rectangles, in the order given.
std::vector<std::pair<uint32_t, uint32_t>> displayExtents(const QList<QRect>& screens);
// "Linux" and the PRETTY_NAME of an os-release text; "Linux" alone without one.
std::string osNameFromOsRelease(const std::string& osRelease);
// A kernel release such as "6.1.0-18-amd64" in the form "6.1 SP: 0.0 Build: 0".
std::string osVersionFromRelease(const std::string& release);
}  // namespace metrics
