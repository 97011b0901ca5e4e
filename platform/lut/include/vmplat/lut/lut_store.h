// The two table sets of a platform object (built-in and user), their identifier maps
// and the cache of loaded tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vmplat/lut/lookup_table.h"

namespace vmplat {

// Identifiers of the built-in tables that the passes ask for by name.
namespace builtin_lut {
constexpr const char* kNeutralDensity = "9797fcf45953921075dfb2d373c1e8fd";
constexpr const char* kVibrancy = "a6a3452137ae3e0e5bb2bbf6baacce92";
constexpr const char* kFinishSaturationLow = "ce27d4546def1065c939f91a3f50f939";
constexpr const char* kFinishSaturationHigh = "c9349a16c36319d67d3e379f87b1bd75";
constexpr const char* kFinishTemperatureLow = "8e3a0b3100c52d0fd831ecc197cc1d31";
constexpr const char* kFinishTemperatureHigh = "a41b6ff52b78417c80598886fb483013";
constexpr const char* kFinishTintLow = "dfc07639510386f5efe7d0820184f2ab";
constexpr const char* kFinishTintHigh = "aad5d9869cf2ad59c079e375cc4f8231";
constexpr const char* kFinishVibrancyLow = "ef0f6b5a6499e293fd67902dff4ccbd0";
constexpr const char* kFinishVibrancyHigh = "184b5ad4e50a0ef7fcbe7b0de53a1905";
}  // namespace builtin_lut

// The file beside the built-in tables that names, per fixed identifier, the table that
// serves it: one "<32 hex digits> <relative path>" per line, "#" starts a comment.
constexpr const char* kBuiltinManifestName = "builtin-tables.txt";

class LutStore {
public:
    // pluginFolder: the built-in set lies below its "lut" folder; looksFolder: the user
    // set lies below its "Input" and "Output" folders.
    LutStore(std::string pluginFolder, std::string looksFolder);

    // Rebuilds one set's map from its folders; true when at least one table is registered.
    bool scanLookupTables(bool builtIn);
    // The cached or newly read table, or none. The table lives as long as the store.
    const LookupTable* loadLookupTable(const std::string& id, bool builtIn);
    const LookupTable* loadLookupTableByGuid(const std::uint8_t guid[16], bool builtIn);
    // Identifiers of the user set in ascending order; scans the user set when its map is empty.
    std::vector<std::string> lutNames();

    // The base folder of a set, and its current map (identifier -> relative name).
    std::string baseFolder(bool builtIn) const;
    std::map<std::string, std::string> tableMap(bool builtIn) const;
    // Number of files read so far (a cached table is never read again).
    int filesRead() const;

private:
    using Map = std::map<std::string, std::string>;
    void readManifest(Map& map) const;

    std::string pluginFolder_;
    std::string looksFolder_;
    mutable std::mutex mutex_;  // scans may run beside applies
    Map builtinMap_;
    Map userMap_;
    std::vector<std::pair<std::string, std::unique_ptr<LookupTable>>> cache_;
    int filesRead_ = 0;
};

}  // namespace vmplat
