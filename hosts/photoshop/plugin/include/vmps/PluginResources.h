// The plug-in's property list and scripting terminology, in the byte form hosts read
// from the resources of a filter: four-character codes stored with their bytes reversed,
// numbers little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmps {

constexpr std::int32_t kResourceId = 16000;

std::vector<std::uint8_t> pluginPropertyList();
std::vector<std::uint8_t> pluginTerminology();

// Files written beside the plug-in at build time.
constexpr const char* kPropertyListFile = "VelmoraTrovane.pipl";
constexpr const char* kTerminologyFile = "VelmoraTrovane.aete";

// Writes the bytes through a temporary name; false when the file cannot be written.
bool writeResourceFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Finds a property in a property list: its data, without padding beyond the stored
// length. False for a malformed list or a missing property.
bool findProperty(const std::vector<std::uint8_t>& list, const char* key, std::vector<std::uint8_t>& data);

}  // namespace vmps
