// Writes every stored usage event with the machine description into one pending
// usage-event file, "<client id>_<ts>.json" in the usage-event folder, and then removes
// the sessions it wrote from the store. Nothing sends the files anywhere.
#pragma once

#include <QString>
#include <cstdint>
#include <set>
#include <string>

class MetricsTracker;

class MetricsBatchWriter {
public:
    MetricsBatchWriter(const QString& folder, const QString& productName, const QString& version,
                       const QString& build);

    // True when the file was written and moved to its final name. Only then, and when
    // asked, are the written sessions deleted from the store; otherwise the events stay
    // for the next run.
    bool writeBatch(MetricsTracker& tracker, bool removeWrittenSessions);

    // Session ids of the events the last writeBatch wrote.
    const std::set<std::string>& writtenSessions() const { return sessions_; }
    // Final path of the file for a client id and time stamp; relative to the working
    // folder when the folder is empty.
    QString filePath(const std::string& clientId, uint64_t ts) const;

private:
    QString folder_;
    std::string productName_;
    std::string version_;
    std::string build_;
    std::set<std::string> sessions_;
};
