#include "metrics/MetricsBatchWriter.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include "environment/environment.h"
#include "metrics/MetricsTracker.h"
#include "metrics/Persister.h"
#include "metrics/Uuid.h"
#include "vmsys/files.h"

namespace {

// A text that does not parse, or nests past the reader's limit (which it reports by
// throwing), becomes a null entry: this runs from the window's destructor.
Json::Value parseEvent(const std::string& text) {
    try {
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
        return value;
    } catch (const std::exception&) {
        return Json::Value();
    }
}

// The event's session id; empty when it has none. A stored text that parses to
// something other than an object has none either (asking it for members would throw).
std::string sessionOf(const Json::Value& event) {
    if (!event.isObject()) return std::string();
    const Json::Value& id = event["sessionID"];
    return id.isString() ? id.asString() : std::string();
}

std::string styled(const Json::Value& root) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(root);
#pragma GCC diagnostic pop
}

}  // namespace

MetricsBatchWriter::MetricsBatchWriter(const QString& folder, const QString& productName, const QString& version,
                                       const QString& build)
    : folder_(folder),
      productName_(productName.toStdString()),
      version_(version.toStdString()),
      build_(build.toStdString()) {}

QString MetricsBatchWriter::filePath(const std::string& clientId, uint64_t ts) const {
    // Only an id of the UUID form goes into the name (the tracker replaces any other): no
    // separator or ".." can lead the file out of its folder.
    const std::string id = Uuid::isText(clientId) ? clientId : Uuid::generate().toString();
    const QString name =
        QString::fromStdString(id) + QLatin1Char('_') + QString::number(ts) + QStringLiteral(".json");
    return folder_.isEmpty() ? name : Environment::joinPath(folder_, name);
}

bool MetricsBatchWriter::writeBatch(MetricsTracker& tracker, bool removeWrittenSessions) {
    // One installation, one id: while the store cannot be read, neither its id nor its
    // events are known, and a file would go out under a stand-in id; the events wait in
    // the store for a later run.
    if (!tracker.settleClientId()) {
        qWarning("Usage events not written: the usage store cannot be read");
        return false;
    }
    tracker.collectSystemInfo();
    Json::Value sysInfo = tracker.systemInfo().toJson();
    sysInfo["AppBuild"] = build_;
    sysInfo["AppName"] = productName_;
    sysInfo["AppVersion"] = version_;
    sysInfo["ClientID"] = tracker.clientId();

    Json::Value root(Json::objectValue);
    root["SysInfo"] = sysInfo;
    // Null, not an empty array, when nothing is stored.
    root["Events"] = Json::Value();
    sessions_.clear();
    for (const std::string& text : tracker.persister().allEvents()) {
        const Json::Value event = parseEvent(text);
        sessions_.insert(sessionOf(event));
        root["Events"].append(event);
    }

    const QString finalPath = filePath(tracker.clientId(), tracker.systemInfo().ts);
    // Written under the ".tmp" name, synced, then moved to the final name in one step.
    const std::string text = styled(root);
    vmsys::files::SafeFile file(finalPath, finalPath + QStringLiteral(".tmp"));
    if (!file.open() || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        // The events stay in the store for the next file.
        qWarning("Usage events not written: %s", qPrintable(file.errorText()));
        return false;
    }
    if (removeWrittenSessions) {
        for (const std::string& session : sessions_) tracker.persister().removeSession(session);
    }
    return true;
}
