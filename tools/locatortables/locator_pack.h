// The landmark locator's table pack: every constant table of the four level models, the
// rectangle-classifier tables, the pose coefficients and the texts of the locator's info
// record, in one text file. The generator checks a pack against the layouts the locator reads
// and writes the source the locator compiles in.
//
// Pack format, one statement per line, '#' starts a comment:
//   locatorpack 1
//   table NAME TYPE COUNT        TYPE is i32, u32, i16 or u8; the values follow on the next
//                                lines, whitespace separated; V*R stands for R copies of V
//   text NAME "characters"       no quotes or backslashes inside
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace locpack {

struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Type { I32, U32, I16, U8, Text };

struct Table {
    std::string name;
    Type type = Type::I32;
    std::vector<int64_t> values;
    std::string text;
};

struct Pack {
    std::vector<Table> tables;  // in file order
    const Table* find(const std::string& name) const;
    Table* find(const std::string& name);
};

Pack parsePack(const std::string& text);
Pack readPack(const std::string& path);
std::string formatPack(const Pack& pack);

// Every table the locator needs with its type and count, and the rules that keep the
// locator's divisors and 32-bit products sound. Returns the problems found (empty: usable).
std::vector<std::string> checkPack(const Pack& pack);

// The C++ source of the tables (throws PackError when checkPack finds a problem).
std::string generateSource(const Pack& pack);

// The neutral pack: one mean face from the frontal landmarks of the face data bundle, every
// trained weight 0, and the fixed flags, windows and sparse-set layouts.
Pack buildNeutralPack(const std::string& facedataDir);
// The same layout around any level-1 mean face (37 interleaved points, any position and scale):
// the neutral pack is this over the bundle's mean frontal face, and the trainer starts from it
// with the mean face of its training faces.
Pack buildPackFromLevel1Mean(const std::vector<double>& xy37);

}  // namespace locpack
