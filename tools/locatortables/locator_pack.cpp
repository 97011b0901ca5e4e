#include "locator_pack.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "locator/level_points.h"

namespace locpack {

const Table* Pack::find(const std::string& name) const {
    for (const Table& t : tables)
        if (t.name == name) return &t;
    return nullptr;
}
Table* Pack::find(const std::string& name) {
    for (Table& t : tables)
        if (t.name == name) return &t;
    return nullptr;
}

namespace {

const char* typeName(Type t) {
    switch (t) {
        case Type::I32:
            return "i32";
        case Type::U32:
            return "u32";
        case Type::I16:
            return "i16";
        case Type::U8:
            return "u8";
        case Type::Text:
            return "text";
    }
    return "?";
}

bool parseType(const std::string& s, Type* t) {
    if (s == "i32")
        *t = Type::I32;
    else if (s == "u32")
        *t = Type::U32;
    else if (s == "i16")
        *t = Type::I16;
    else if (s == "u8")
        *t = Type::U8;
    else
        return false;
    return true;
}

bool inRange(Type t, int64_t v) {
    switch (t) {
        case Type::I32:
            return v >= INT32_MIN && v <= INT32_MAX;
        case Type::U32:
            return v >= 0 && v <= int64_t(UINT32_MAX);
        case Type::I16:
            return v >= INT16_MIN && v <= INT16_MAX;
        case Type::U8:
            return v >= 0 && v <= 255;
        case Type::Text:
            return false;
    }
    return false;
}

bool validName(const std::string& n) {
    if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// ------------------------------------------------------------------------------------------
// What the locator reads.
// ------------------------------------------------------------------------------------------
struct Spec {
    std::string name;
    Type type;
    int64_t count;  // -1 for texts
};

constexpr int32_t kAppearance = 2664;
// Shape model of n points with k component rows: (1 + k) rows of 2n values.
constexpr int64_t shapeModel(int64_t n, int64_t k) {
    return (1 + k) * 2 * n;
}

struct SparseLayout {
    const char* name;
    int32_t targets, features, shift;
    std::vector<int32_t> points;
};
const std::vector<SparseLayout>& sparseLayouts() {
    static const std::vector<SparseLayout> layouts = {
        {"sparse20", 20, 1440, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 21, 28, 30, 34, 36}},
        {"sparse13", 13, 936, 8, {14, 15, 18, 22, 23, 25, 26, 27, 29, 31, 32, 33, 35}},
        {"sparse17", 17, 1224, 4, {6, 7, 8, 9, 10, 11, 12, 13, 18, 22, 23, 24, 25, 28, 30, 34, 36}},
        {"sparse8", 8, 576, 4, {19, 20, 21, 29, 31, 32, 33, 35}},
    };
    return layouts;
}

// Face-slot class scorers: per class (1, 2, 4) a table of 12-byte entries at 32 and at 16
// pixels; an entry is start (u16, row x N + column), width and height (i8), bin (u8, 0..8), a
// spare byte, threshold (u16), bonus and weight (i16).
struct SlotClassLayout {
    int cls, entries32, entries16;
};
const std::vector<SlotClassLayout>& slotClassLayouts() {
    static const std::vector<SlotClassLayout> layouts = {{1, 175, 25}, {2, 184, 16}, {4, 187, 13}};
    return layouts;
}
std::string slotClassTable(int cls, int side) {
    return "slot_class" + std::to_string(cls) + "Stumps" + std::to_string(side);
}

// Every entry's rectangle inside the N x N maps and its bin one of the nine.
void checkSlotStumps(const Pack& p, const std::string& name, int N, std::vector<std::string>& problems) {
    const Table* t = p.find(name);
    if (!t) return;
    for (size_t e = 0; e + 12 <= t->values.size(); e += 12) {
        const int64_t start = t->values[e] | (t->values[e + 1] << 8);
        const int64_t w = int8_t(uint8_t(t->values[e + 2])), h = int8_t(uint8_t(t->values[e + 3]));
        const int64_t bin = t->values[e + 4];
        const int64_t row = start / N, col = start % N;
        if (w < 1 || h < 1 || bin > 8 || col + w > N || row + h > N) {
            problems.push_back(name + ": entry " + std::to_string(e / 12) + " leaves the " + std::to_string(N) +
                               "-cell map or names no bin");
            return;
        }
    }
}

const std::vector<uint32_t>& acceptedFormats() {
    static const std::vector<uint32_t> f = {0x40000001u, 0x30200001u, 0x20200001u, 0x30100001u,
                                            0x30100002u, 0x10200001u, 0u};
    return f;
}

std::vector<Spec> requiredTables() {
    std::vector<Spec> s = {
        {"info_version", Type::I32, 4},
        {"info_numbers", Type::I32, 2},
        {"info_buildDate", Type::Text, -1},
        {"info_versionText", Type::Text, -1},
        {"info_formats", Type::U32, 7},
        {"pose_yawCoefficients", Type::I32, 125},
        {"pose_pitchCoefficients", Type::I32, 125},
        {"l96_modelEyeDistance", Type::I32, 1},
        {"l96_modelEyeMouthDistance", Type::I32, 1},
        {"l96_shapeCoeffLimits", Type::I32, 9},
        {"l96_paramStepLimits", Type::I32, 6},
        {"l96_placementShape", Type::I32, 3 * 124},
        {"l96_descriptorKind", Type::U8, 37},
        {"l96_regressed", Type::U8, 37},
        {"l96_paramRegression", Type::I32, 6 * kAppearance},
        {"l96_shapeModel37", Type::I32, shapeModel(37, 12)},
        {"l96_appearanceModel", Type::I32, 7 * kAppearance},
        {"l96_pointRegressors", Type::I32, 28 * 144},
        {"l96_searchWeights", Type::I32, 9 * 72},
        {"l96_shapeOrigin", Type::I32, 2},
        {"l96_patchMeanShape", Type::I32, 124},
        {"l96_patchMeanCentroid", Type::I32, 2},
        {"l96_searchWindows", Type::I32, 18},
        {"l96_mouthModel", Type::I32, shapeModel(10, 4)},
        {"l96_contourModel", Type::I32, shapeModel(9, 6)},
        {"l96_sparseShifts", Type::I32, 4},
        {"l128_modeLimits", Type::I32, 24},
        {"l128_shapeModel62", Type::I32, shapeModel(62, 24)},
        {"l128_leftEyeModel6", Type::I32, shapeModel(6, 6)},
        {"l128_rightEyeModel6", Type::I32, shapeModel(6, 6)},
        {"l128_eyeModel12", Type::I32, shapeModel(12, 10)},
        {"l128_mouthModel12", Type::I32, shapeModel(12, 6)},
        {"l128_pointRegressors", Type::I32, 50 * 144},
        {"l128_searchWeights", Type::I32, 12 * 72},
        {"l128_patchMeanCentroid", Type::I32, 2},
        {"l128_patchMeanShape", Type::I32, 124},
        {"l128_descriptorKind", Type::U8, 64},
        {"l128_regressed", Type::U8, 64},
        {"l128_activeLandmarks", Type::U8, 64},
        {"l128_searchWindows", Type::I32, 24},
        {"l128_trackingRegressorA", Type::I16, 636384 / 2},
        {"l128_trackingRegressorB", Type::I16, 636384 / 2},
        {"l128_trackingScore", Type::I32, 3385},
        {"l192_modeLimits", Type::I32, 36},
        {"l192_shapeModel62", Type::I32, shapeModel(62, 36)},
        {"l192_leftEyeModel6", Type::I32, shapeModel(6, 6)},
        {"l192_rightEyeModel6", Type::I32, shapeModel(6, 6)},
        {"l192_eyeModel12", Type::I32, shapeModel(12, 16)},
        {"l192_mouthModel12", Type::I32, shapeModel(12, 16)},
        {"l192_noseModel8", Type::I32, shapeModel(8, 6)},
        {"l192_pointRegressors", Type::I32, 50 * 144},
        {"l192_searchWeights", Type::I32, 12 * 72},
        {"l192_patchMeanCentroid", Type::I32, 2},
        {"l192_patchMeanShape", Type::I32, 124},
        {"l192_descriptorKind", Type::U8, 64},
        {"l192_regressed", Type::U8, 64},
        {"l192_activeLandmarks", Type::U8, 64},
        {"l192_searchWindows", Type::I32, 24},
        {"l320_leftEyeModel6", Type::I32, shapeModel(6, 10)},
        {"l320_rightEyeModel6", Type::I32, shapeModel(6, 10)},
        {"l320_eyeModel12", Type::I32, shapeModel(12, 16)},
        {"l320_mouthModel12", Type::I32, shapeModel(12, 16)},
        {"l320_pointRegressors", Type::I32, 24 * 144},
        {"l320_patchMeanCentroid", Type::I32, 2},
        {"l320_patchMeanShape", Type::I32, 124},
        {"l320_descriptorKind", Type::U8, 64},
        {"l320_regressed", Type::U8, 64},
        {"l320_extraFlags", Type::U8, 64},
    };
    for (const SparseLayout& l : sparseLayouts()) {
        const std::string base = std::string("l96_") + l.name;
        s.push_back({base + "Targets", Type::I32, l.targets});
        s.push_back({base + "Features", Type::U32, l.features});
        s.push_back({base + "Weights", Type::I16, int64_t(l.features) * 2 * l.targets});
    }
    for (const SlotClassLayout& c : slotClassLayouts()) {
        s.push_back({slotClassTable(c.cls, 32), Type::U8, int64_t(c.entries32) * 12});
        s.push_back({slotClassTable(c.cls, 16), Type::U8, int64_t(c.entries16) * 12});
    }
    s.push_back({"slot_classOffsets", Type::I32, 3});
    for (const char* w : {"128", "192", "320"}) {
        const std::string base = std::string("haar") + w;
        s.push_back({base + "_eyeExtents", Type::I32, 16 * 4});
        s.push_back({base + "_eyeBias", Type::I32, 16});
        s.push_back({base + "_eyeClassifiers", Type::U8, 16 * 700});
        s.push_back({base + "_mouthExtents", Type::I32, 12 * 4});
        s.push_back({base + "_mouthBias", Type::I32, 12});
        s.push_back({base + "_mouthClassifiers", Type::U8, 12 * 700});
    }
    return s;
}

// Eye distance and eye-to-mouth distance of a placement shape row, with the integer
// arithmetic the initial placement uses when it measures the shape itself.
void measurePlacement(const std::vector<int64_t>& v, int64_t* f, int64_t* e) {
    auto centre = [&](int first, int count, int axis) {
        int64_t s = 0;
        for (int i = first; i < first + count; ++i) s += v[size_t(2 * i + axis)];
        return s;
    };
    const int64_t ax = ((centre(12, 6, 0) >> 4) * 171) >> 6, ay = ((centre(12, 6, 1) >> 4) * 171) >> 6;
    const int64_t bx = ((centre(18, 6, 0) >> 4) * 171) >> 6, by = ((centre(18, 6, 1) >> 4) * 171) >> 6;
    const int64_t mx = centre(32, 12, 0) / 12, my = centre(32, 12, 1) / 12;
    const int64_t dx = bx - ax, dy = by - ay;
    *f = int64_t(std::floor(std::sqrt(double(dx * dx + dy * dy))));
    const int64_t cx = (ax + bx) >> 1, cy = (ay + by) >> 1;
    *e = int64_t(std::floor(std::sqrt(double((mx - cx) * (mx - cx) + (my - cy) * (my - cy)))));
}

void checkFlags(const Pack& p, const std::string& name, int points, int regressedWanted, int searchedWanted,
                std::vector<std::string>& problems) {
    const Table* t = p.find(name);
    if (!t) return;
    int regressed = 0;
    for (int i = 0; i < points; ++i)
        if (t->values[size_t(i)] != 0) ++regressed;
    if (regressed != regressedWanted)
        problems.push_back(name + ": " + std::to_string(regressed) +
                           " regressed points, the regressor table holds " + std::to_string(regressedWanted));
    if (searchedWanted >= 0 && points - regressed != searchedWanted)
        problems.push_back(name + ": " + std::to_string(points - regressed) +
                           " searched points, the search tables hold " + std::to_string(searchedWanted));
}

void checkWindows(const Pack& p, const std::string& name, std::vector<std::string>& problems) {
    const Table* t = p.find(name);
    if (!t) return;
    for (size_t i = 0; i < t->values.size(); ++i)
        if (t->values[i] < 1024)
            problems.push_back(name + ": half-extent " + std::to_string(t->values[i]) + " at " +
                               std::to_string(i) + " is below one pixel (1024)");
}

void checkPatchMean(const Pack& p, const std::string& name, int side, std::vector<std::string>& problems) {
    const Table* t = p.find(name);
    if (!t) return;
    for (size_t i = 0; i < t->values.size(); ++i)
        if (t->values[i] < 0 || t->values[i] >= int64_t(side) * 65536) {
            problems.push_back(name + ": value " + std::to_string(t->values[i]) + " lies outside the " +
                               std::to_string(side) + "-pixel patch");
            return;
        }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Reading and writing
// ------------------------------------------------------------------------------------------
Pack parsePack(const std::string& text) {
    Pack pack;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool header = false;
    Table* open = nullptr;
    int64_t wanted = 0;
    std::set<std::string> names;
    auto fail = [&](const std::string& what) {
        throw PackError("line " + std::to_string(lineNo) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t hash = line.find('#');
        if (hash != std::string::npos && line.compare(0, 5, "text ") != 0) line.erase(hash);
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (open) {
            // Values of the open table.
            do {
                int64_t value = 0, repeat = 1;
                const size_t star = word.find('*');
                char* end = nullptr;
                const std::string head = word.substr(0, star);
                value = std::strtoll(head.c_str(), &end, 0);
                if (head.empty() || *end) fail("bad value '" + word + "'");
                if (star != std::string::npos) {
                    const std::string tail = word.substr(star + 1);
                    repeat = std::strtoll(tail.c_str(), &end, 10);
                    if (tail.empty() || *end || repeat < 1) fail("bad repeat '" + word + "'");
                }
                if (!inRange(open->type, value))
                    fail("value " + std::to_string(value) + " does not fit " + typeName(open->type));
                if (int64_t(open->values.size()) + repeat > wanted)
                    fail("table " + open->name + " holds more than " + std::to_string(wanted) + " values");
                open->values.insert(open->values.end(), size_t(repeat), value);
            } while (words >> word);
            if (int64_t(open->values.size()) == wanted) open = nullptr;
            continue;
        }
        if (!header) {
            int version = 0;
            if (word != "locatorpack" || !(words >> version) || version != 1)
                fail("expected 'locatorpack 1'");
            header = true;
            continue;
        }
        if (word == "table") {
            std::string name, type;
            if (!(words >> name >> type >> wanted)) fail("expected 'table NAME TYPE COUNT'");
            Table t;
            t.name = name;
            if (!validName(name)) fail("bad table name '" + name + "'");
            if (!parseType(type, &t.type)) fail("unknown type '" + type + "'");
            if (wanted < 1 || wanted > (1 << 24)) fail("bad count");
            if (!names.insert(name).second) fail("table " + name + " defined twice");
            pack.tables.push_back(t);
            open = &pack.tables.back();
        } else if (word == "text") {
            std::string name;
            if (!(words >> name)) fail("expected 'text NAME \"...\"'");
            if (!validName(name)) fail("bad text name '" + name + "'");
            const size_t q1 = line.find('"'), q2 = line.rfind('"');
            if (q1 == std::string::npos || q2 == q1) fail("text needs its characters in quotes");
            Table t;
            t.name = name;
            t.type = Type::Text;
            t.text = line.substr(q1 + 1, q2 - q1 - 1);
            if (t.text.find('\\') != std::string::npos || t.text.find('"') != std::string::npos)
                fail("no quotes or backslashes inside a text");
            if (!names.insert(name).second) fail("table " + name + " defined twice");
            pack.tables.push_back(t);
        } else {
            fail("unknown statement '" + word + "'");
        }
    }
    if (!header) throw PackError("empty pack");
    if (open) throw PackError("table " + open->name + " ends early");
    return pack;
}

Pack readPack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PackError("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return parsePack(ss.str());
}

std::string formatPack(const Pack& pack) {
    std::ostringstream out;
    out << "# Landmark locator table pack (written by vm_locatortables).\n";
    out << "locatorpack 1\n";
    for (const Table& t : pack.tables) {
        if (t.type == Type::Text) {
            out << "text " << t.name << " \"" << t.text << "\"\n";
            continue;
        }
        out << "table " << t.name << ' ' << typeName(t.type) << ' ' << t.values.size() << '\n';
        int onLine = 0;
        for (size_t i = 0; i < t.values.size();) {
            size_t j = i;
            while (j < t.values.size() && t.values[j] == t.values[i]) ++j;
            const size_t run = j - i;
            if (run >= 4) {
                out << (onLine ? " " : "") << t.values[i] << '*' << run;
                i = j;
            } else {
                out << (onLine ? " " : "") << t.values[i];
                ++i;
            }
            if (++onLine == 16) {
                out << '\n';
                onLine = 0;
            }
        }
        if (onLine) out << '\n';
    }
    return out.str();
}

// ------------------------------------------------------------------------------------------
// Checking
// ------------------------------------------------------------------------------------------
std::vector<std::string> checkPack(const Pack& pack) {
    std::vector<std::string> problems;
    std::set<std::string> known;
    for (const Spec& s : requiredTables()) {
        known.insert(s.name);
        const Table* t = pack.find(s.name);
        if (!t) {
            problems.push_back("missing table " + s.name);
            continue;
        }
        if (t->type != s.type)
            problems.push_back(s.name + ": type " + typeName(t->type) + ", the locator reads " +
                               typeName(s.type));
        else if (s.type != Type::Text && int64_t(t->values.size()) != s.count)
            problems.push_back(s.name + ": " + std::to_string(t->values.size()) +
                               " values, the locator reads " + std::to_string(s.count));
    }
    for (const Table& t : pack.tables)
        if (!known.count(t.name)) problems.push_back("unknown table " + t.name);
    if (!problems.empty()) return problems;

    for (int64_t v : pack.find("info_numbers")->values)
        if (v < 0 || v > 65535)
            problems.push_back("info_numbers: " + std::to_string(v) + " does not fit 16 bits");
    if (pack.find("info_formats")->values !=
        std::vector<int64_t>(acceptedFormats().begin(), acceptedFormats().end()))
        problems.push_back("info_formats: the accepted image formats are fixed");

    // The initial placement divides by the model distances / 8 (and by the eye distance / 32 x
    // the box scale); below these they round to 0.
    const int64_t f = pack.find("l96_modelEyeDistance")->values[0];
    const int64_t e = pack.find("l96_modelEyeMouthDistance")->values[0];
    if (f < 16) problems.push_back("l96_modelEyeDistance " + std::to_string(f) + " is below 16");
    if (e < 4) problems.push_back("l96_modelEyeMouthDistance " + std::to_string(e) + " is below 4");
    const std::vector<int64_t>& shape = pack.find("l96_placementShape")->values;
    int64_t mf = 0, me = 0;
    measurePlacement(shape, &mf, &me);
    if (mf < 16)
        problems.push_back("l96_placementShape: its eye distance " + std::to_string(mf) + " is below 16");
    if (me < 4)
        problems.push_back("l96_placementShape: its eye-to-mouth distance " + std::to_string(me) +
                           " is below 4");
    // Placing the shape multiplies its coordinates by 65536 in 32 bits; hints add up to twice
    // the yaw and pitch rows.
    for (size_t i = 0; i < 124; ++i) {
        const int64_t reach =
            std::llabs(shape[i]) + 2 * std::llabs(shape[124 + i]) + 2 * std::llabs(shape[248 + i]);
        if (reach > 16383) {
            problems.push_back("l96_placementShape: value " + std::to_string(i) + " reaches " +
                               std::to_string(reach) + " model units, beyond 16383");
            break;
        }
    }
    checkWindows(pack, "l96_searchWindows", problems);
    checkWindows(pack, "l128_searchWindows", problems);
    checkWindows(pack, "l192_searchWindows", problems);
    checkFlags(pack, "l96_regressed", 37, 28, 9, problems);
    checkFlags(pack, "l128_regressed", 62, 50, 12, problems);
    checkFlags(pack, "l192_regressed", 62, 50, 12, problems);
    checkFlags(pack, "l320_regressed", 62, 24, -1, problems);
    for (const char* name : {"l128_activeLandmarks", "l192_activeLandmarks"}) {
        const Table* t = pack.find(name);
        for (int i = 0; i < 62; ++i)
            if (t->values[size_t(i)] == 0) {
                problems.push_back(std::string(name) + ": landmark " + std::to_string(i) + " does not move");
                break;
            }
    }
    checkPatchMean(pack, "l96_patchMeanShape", 96, problems);
    checkPatchMean(pack, "l128_patchMeanShape", 128, problems);
    checkPatchMean(pack, "l192_patchMeanShape", 192, problems);
    checkPatchMean(pack, "l320_patchMeanShape", 320, problems);
    for (const SparseLayout& l : sparseLayouts()) {
        const std::string base = std::string("l96_") + l.name;
        for (int64_t v : pack.find(base + "Targets")->values)
            if (v < 0 || v > 36)
                problems.push_back(base + "Targets: point " + std::to_string(v) + " is not a level-1 point");
        for (int64_t v : pack.find(base + "Features")->values)
            if (v >= kAppearance) {
                problems.push_back(base + "Features: index " + std::to_string(v) +
                                   " beyond the appearance vector");
                break;
            }
    }
    for (const SlotClassLayout& c : slotClassLayouts()) {
        checkSlotStumps(pack, slotClassTable(c.cls, 32), 32, problems);
        checkSlotStumps(pack, slotClassTable(c.cls, 16), 16, problems);
    }
    for (int64_t s : pack.find("l96_sparseShifts")->values)
        if (s < 0 || s > 31)
            problems.push_back("l96_sparseShifts: shift " + std::to_string(s) + " outside 0..31");
    return problems;
}

// ------------------------------------------------------------------------------------------
// Source
// ------------------------------------------------------------------------------------------
std::string generateSource(const Pack& pack) {
    const std::vector<std::string> problems = checkPack(pack);
    if (!problems.empty()) {
        std::string all = "the pack cannot be used:";
        for (const std::string& p : problems) all += "\n  " + p;
        throw PackError(all);
    }
    std::ostringstream out;
    out << "// Generated by vm_locatortables from retouchkit/locator/tables/locator.pack; do not edit.\n";
    out << "// Each table holds its values up to the last non-zero one; the rest are 0.\n";
    for (const Table& t : pack.tables) {
        if (t.type == Type::Text) {
            out << "constexpr char " << t.name << "[] = \"" << t.text << "\";\n";
            continue;
        }
        const char* ctype = t.type == Type::I32   ? "int32_t"
                            : t.type == Type::U32 ? "uint32_t"
                            : t.type == Type::I16 ? "int16_t"
                                                  : "uint8_t";
        size_t used = t.values.size();
        while (used > 0 && t.values[used - 1] == 0) --used;
        out << "alignas(8) constexpr " << ctype << ' ' << t.name << '[' << t.values.size() << "] = {";
        for (size_t i = 0; i < used; ++i) {
            if (i % 12 == 0) out << "\n   ";
            out << ' ' << t.values[i];
            if (t.type == Type::U32) out << 'u';
            out << ',';
        }
        out << (used ? "\n" : "") << "};\n";
    }
    return out.str();
}

// ------------------------------------------------------------------------------------------
// The neutral pack
// ------------------------------------------------------------------------------------------
namespace {

struct Pt {
    double x, y;
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

// Mean of the 68 aligned-crop landmarks of every frontal face of the bundle.
std::vector<Pt> meanFrontalLandmarks(const std::string& dir) {
    std::ifstream faces(dir + "/faces.tsv");
    if (!faces) throw PackError("cannot read " + dir + "/faces.tsv");
    std::string line;
    std::getline(faces, line);
    const std::vector<std::string> head = splitTabs(line);
    int idCol = -1, viewCol = -1, lmCol = -1;
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == "face_id") idCol = int(i);
        if (head[i] == "view_bin") viewCol = int(i);
        if (head[i] == "has_landmarks") lmCol = int(i);
    }
    if (idCol < 0 || viewCol < 0 || lmCol < 0) throw PackError("faces.tsv lacks its columns");
    std::set<std::string> frontal;
    while (std::getline(faces, line)) {
        const std::vector<std::string> f = splitTabs(line);
        if (int(f.size()) <= std::max(idCol, std::max(viewCol, lmCol))) continue;
        if (f[size_t(viewCol)] == "frontal" && f[size_t(lmCol)] == "yes") frontal.insert(f[size_t(idCol)]);
    }
    std::ifstream marks(dir + "/landmarks.tsv");
    if (!marks) throw PackError("cannot read " + dir + "/landmarks.tsv");
    std::getline(marks, line);
    std::vector<Pt> sum(68, Pt{0, 0});
    int n = 0;
    while (std::getline(marks, line)) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() < 2 + 136 || f[1] != "A" || !frontal.count(f[0])) continue;
        std::vector<Pt> p(68);
        bool ok = true;
        for (int i = 0; i < 68 && ok; ++i) {
            p[size_t(i)].x = std::strtod(f[size_t(2 + 2 * i)].c_str(), nullptr);
            p[size_t(i)].y = std::strtod(f[size_t(3 + 2 * i)].c_str(), nullptr);
            ok = std::isfinite(p[size_t(i)].x) && std::isfinite(p[size_t(i)].y);
        }
        if (!ok) continue;
        for (int i = 0; i < 68; ++i) sum[size_t(i)].x += p[size_t(i)].x, sum[size_t(i)].y += p[size_t(i)].y;
        ++n;
    }
    if (n < 10) throw PackError("fewer than 10 frontal faces with landmarks in " + dir);
    for (Pt& p : sum) p.x /= n, p.y /= n;
    return sum;
}

Pt mid(Pt a, Pt b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// The 37 level-1 points from the 68-point mean: brow ends and centres, eye corners and lid
// centres, nose and mouth points, and the contour sampled at the landmarks' own spacing.
std::vector<Pt> level1FromMean68(const std::vector<Pt>& m) {
    std::vector<Pt> p(37);
    p[0] = m[21], p[1] = m[19], p[2] = m[17];
    p[3] = m[22], p[4] = m[24], p[5] = m[26];
    p[6] = m[39], p[7] = mid(m[40], m[41]), p[8] = m[36], p[9] = mid(m[37], m[38]);
    p[10] = m[42], p[11] = mid(m[43], m[44]), p[12] = m[45], p[13] = mid(m[46], m[47]);
    p[14] = m[27], p[15] = m[30], p[16] = m[32], p[17] = m[34];
    p[18] = m[48], p[19] = m[50], p[20] = m[51], p[21] = m[52], p[22] = m[54];
    p[23] = mid(m[55], m[56]), p[24] = m[57], p[25] = mid(m[58], m[59]);
    p[26] = m[60], p[27] = m[64];
    // Contour landmarks 47..61 from the right temple (jaw point 16) over the chin (8) to the
    // left temple (0): 15 landmarks spread evenly over the 17 jaw points.
    std::vector<Pt> contour(15);
    for (int k = 0; k < 15; ++k) {
        const double t = 16.0 - k * 16.0 / 14.0;
        const int i = std::min(15, int(std::floor(t)));
        const double f = t - i;
        contour[size_t(k)] = {m[size_t(i)].x + f * (m[size_t(i + 1)].x - m[size_t(i)].x),
                              m[size_t(i)].y + f * (m[size_t(i + 1)].y - m[size_t(i)].y)};
    }
    p[28] = contour[0];
    p[29] = mid(contour[1], contour[2]);
    p[30] = mid(contour[3], contour[4]);
    p[31] = mid(contour[5], contour[6]);
    p[32] = contour[7];
    p[33] = mid(contour[8], contour[9]);
    p[34] = mid(contour[10], contour[11]);
    p[35] = mid(contour[12], contour[13]);
    p[36] = contour[14];
    return p;
}

// Redraws 37 points (1/1024 units) until reducing and redrawing changes nothing.
std::vector<int32_t> fixedPointShape(const std::vector<int32_t>& points37) {
    std::vector<int32_t> shape(124), reduced(74);
    vmrk::expandPointsTo62(points37.data(), shape.data());
    for (int i = 0; i < 200; ++i) {
        vmrk::reducePointsTo37(shape.data(), reduced.data());
        std::vector<int32_t> again(124);
        vmrk::expandPointsTo62(reduced.data(), again.data());
        if (again == shape) return shape;
        shape = again;
    }
    throw PackError("the mean shape does not settle under reduction and redrawing");
}

struct Box {
    double minX, minY, maxX, maxY, cx, cy;
};
Box boxOf(const std::vector<int32_t>& s, int used) {
    Box b{1e18, 1e18, -1e18, -1e18, 0, 0};
    for (int i = 0; i < used; ++i) {
        const double x = s[size_t(2 * i)] / 1024.0, y = s[size_t(2 * i + 1)] / 1024.0;
        b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
        b.cx += x / used, b.cy += y / used;
    }
    return b;
}

// The level's mean shape in 1/1024 pixel of its patch: the box of the landmarks the level crops
// by (the first 47 at level 2, all 62 elsewhere) as wide as the patch without its margin, and
// the centroid of those landmarks on the patch centre (side / 2), about which the normalisation
// turns and scales the patch after moving the face's centroid onto the mean's. A mean centred
// anywhere else is carried off by every leftover turn. The shape is a fixed point of the level-1
// reduction and redrawing.
std::vector<int32_t> levelShape(const std::vector<Pt>& p37, int side, double marginFactor, int used = 62) {
    std::vector<int32_t> q(74);
    for (int i = 0; i < 37; ++i)
        q[size_t(2 * i)] = int32_t(std::lround(p37[size_t(i)].x * 1024)),
                     q[size_t(2 * i + 1)] = int32_t(std::lround(p37[size_t(i)].y * 1024));
    const std::vector<int32_t> base = fixedPointShape(q);
    const Box b = boxOf(base, used);
    const double k = (side / marginFactor) / std::max(b.maxX - b.minX, b.maxY - b.minY);
    for (int i = 0; i < 37; ++i) {
        q[size_t(2 * i)] = int32_t(std::lround((p37[size_t(i)].x - b.cx) * k * 1024 + side * 512.0));
        q[size_t(2 * i + 1)] = int32_t(std::lround((p37[size_t(i)].y - b.cy) * k * 1024 + side * 512.0));
    }
    // Redrawing can move the centroid by a few units; shift the 37 points back until it sits
    // on the centre to within a unit.
    std::vector<int32_t> shape = fixedPointShape(q);
    for (int round = 0; round < 8; ++round) {
        int64_t sx = 0, sy = 0;
        for (int i = 0; i < used; ++i) sx += shape[size_t(2 * i)], sy += shape[size_t(2 * i + 1)];
        const int32_t dx = int32_t(std::llround(side * 512.0 - double(sx) / used));
        const int32_t dy = int32_t(std::llround(side * 512.0 - double(sy) / used));
        if (dx == 0 && dy == 0) break;
        for (int i = 0; i < 37; ++i) q[size_t(2 * i)] += dx, q[size_t(2 * i + 1)] += dy;
        shape = fixedPointShape(q);
    }
    return shape;
}

std::vector<int64_t> times64(const std::vector<int32_t>& v) {
    std::vector<int64_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = int64_t(v[i]) * 64;
    return out;
}

// Row 0 of a shape model over the listed interleaved points (x values, then y values), in
// 1/65536 pixel; the component rows are 0.
std::vector<int64_t> meanRowModel(const std::vector<int32_t>& pts, int first, int n, int components) {
    std::vector<int64_t> out(size_t((1 + components) * 2 * n), 0);
    for (int i = 0; i < n; ++i) {
        out[size_t(i)] = int64_t(pts[size_t(2 * (first + i))]) * 64;
        out[size_t(n + i)] = int64_t(pts[size_t(2 * (first + i) + 1)]) * 64;
    }
    return out;
}

std::vector<int64_t> centroid(const std::vector<int32_t>& pts, int n, int64_t scale) {
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) sx += pts[size_t(2 * i)], sy += pts[size_t(2 * i + 1)];
    return {int64_t(std::llround(double(sx) * scale / n)), int64_t(std::llround(double(sy) * scale / n))};
}

std::vector<int64_t> flags(int count, const std::vector<std::pair<int, int>>& ranges, int value,
                           int otherwise = 0) {
    std::vector<int64_t> f(size_t(count), 0);
    for (int i = 0; i < 62 && i < count; ++i) f[size_t(i)] = otherwise;
    for (const auto& r : ranges)
        for (int i = r.first; i <= r.second; ++i) f[size_t(i)] = value;
    return f;
}

// Search windows of the landmarks searched at levels 2 and 3 (47-52, 56-61): 4 pixels across at
// the temples, 5 along the jaw, 1 pixel up and down.
std::vector<int64_t> contourWindows() {
    std::vector<int64_t> w;
    for (int point : {47, 48, 49, 50, 51, 52, 56, 57, 58, 59, 60, 61}) {
        w.push_back(point <= 48 || point >= 60 ? 4096 : 5120);
        w.push_back(1024);
    }
    return w;
}

void addTable(Pack& p, const std::string& name, Type type, std::vector<int64_t> values) {
    Table t;
    t.name = name;
    t.type = type;
    t.values = std::move(values);
    p.tables.push_back(std::move(t));
}
void addZeros(Pack& p, const std::string& name, Type type, int64_t count) {
    addTable(p, name, type, std::vector<int64_t>(size_t(count), 0));
}
void addText(Pack& p, const std::string& name, const std::string& text) {
    Table t;
    t.name = name;
    t.type = Type::Text;
    t.text = text;
    p.tables.push_back(std::move(t));
}

}  // namespace

Pack buildNeutralPack(const std::string& facedataDir) {
    const std::vector<Pt> p = level1FromMean68(meanFrontalLandmarks(facedataDir));
    std::vector<double> xy;
    for (const Pt& q : p) xy.push_back(q.x), xy.push_back(q.y);
    return buildPackFromLevel1Mean(xy);
}

Pack buildPackFromLevel1Mean(const std::vector<double>& xy37) {
    if (xy37.size() != 74) throw PackError("a level-1 mean face has 37 points");
    std::vector<Pt> p37(37);
    for (size_t i = 0; i < 37; ++i) p37[i] = {xy37[2 * i], xy37[2 * i + 1]};
    // Patch mean shapes: the crop is 2, 2, 1.5 and 1.25 times the landmark box.
    const std::vector<int32_t> s96 = levelShape(p37, 96, 2.0);
    const std::vector<int32_t> s128 = levelShape(p37, 128, 2.0, 47);
    const std::vector<int32_t> s192 = levelShape(p37, 192, 1.5);
    const std::vector<int32_t> s320 = levelShape(p37, 320, 1.25);
    std::vector<int32_t> r96(74);
    vmrk::reducePointsTo37(s96.data(), r96.data());

    // Placement shape in model units: origin halfway between the eye midpoint and the mouth
    // centre, eye distance 4728 and eye-to-mouth distance 5197 units.
    auto meanOf = [&](int first, int count) {
        Pt c{0, 0};
        for (int i = first; i < first + count; ++i)
            c.x += s96[size_t(2 * i)] / 1024.0, c.y += s96[size_t(2 * i + 1)] / 1024.0;
        return Pt{c.x / count, c.y / count};
    };
    const Pt eyeA = meanOf(12, 6), eyeB = meanOf(18, 6), mouth = meanOf(32, 12);
    const Pt eyeMid = mid(eyeA, eyeB);
    const Pt origin = mid(eyeMid, mouth);
    const double kx = 4728.0 / std::hypot(eyeB.x - eyeA.x, eyeB.y - eyeA.y);
    const double ky = 5197.0 / std::hypot(mouth.x - eyeMid.x, mouth.y - eyeMid.y);
    std::vector<int64_t> placement(3 * 124, 0);
    for (int i = 0; i < 62; ++i) {
        placement[size_t(2 * i)] = std::llround((s96[size_t(2 * i)] / 1024.0 - origin.x) * kx);
        placement[size_t(2 * i + 1)] = std::llround((s96[size_t(2 * i + 1)] / 1024.0 - origin.y) * ky);
    }

    Pack p;
    addTable(p, "info_version", Type::I32, {1, 0, 0, 0});
    addTable(p, "info_numbers", Type::I32, {0, 0});
    addText(p, "info_buildDate", "2026-12-17");
    addText(p, "info_versionText", "1.0.0 neutral");
    addTable(p, "info_formats", Type::U32,
             std::vector<int64_t>(acceptedFormats().begin(), acceptedFormats().end()));
    addZeros(p, "pose_yawCoefficients", Type::I32, 125);
    addZeros(p, "pose_pitchCoefficients", Type::I32, 125);

    addTable(p, "l96_modelEyeDistance", Type::I32, {4728});
    addTable(p, "l96_modelEyeMouthDistance", Type::I32, {5197});
    addZeros(p, "l96_shapeCoeffLimits", Type::I32, 9);
    addZeros(p, "l96_paramStepLimits", Type::I32, 6);
    addTable(p, "l96_placementShape", Type::I32, placement);
    addTable(p, "l96_descriptorKind", Type::U8, flags(37, {{0, 27}}, 1));
    addTable(p, "l96_regressed", Type::U8, flags(37, {{0, 27}}, 1));
    addZeros(p, "l96_paramRegression", Type::I32, 6 * kAppearance);
    addTable(p, "l96_shapeModel37", Type::I32, meanRowModel(r96, 0, 37, 12));
    addZeros(p, "l96_appearanceModel", Type::I32, 7 * kAppearance);
    addZeros(p, "l96_pointRegressors", Type::I32, 28 * 144);
    addZeros(p, "l96_searchWeights", Type::I32, 9 * 72);
    addTable(p, "l96_shapeOrigin", Type::I32, centroid(r96, 37, 1));
    addTable(p, "l96_patchMeanShape", Type::I32, times64(s96));
    addTable(p, "l96_patchMeanCentroid", Type::I32, centroid(s96, 62, 64));
    // Contour points: 7 pixels across at the sides, 3 pixels up and down around the chin.
    addTable(p, "l96_searchWindows", Type::I32,
             {7168, 1024, 7168, 1024, 7168, 1024, 1024, 3072, 1024, 3072, 1024, 3072, 7168, 1024, 7168, 1024,
              7168, 1024});
    addTable(p, "l96_mouthModel", Type::I32, meanRowModel(r96, 18, 10, 4));
    addTable(p, "l96_contourModel", Type::I32, meanRowModel(r96, 28, 9, 6));
    std::vector<int64_t> shifts;
    for (const SparseLayout& l : sparseLayouts()) {
        const std::string base = std::string("l96_") + l.name;
        addTable(p, base + "Targets", Type::I32, std::vector<int64_t>(l.points.begin(), l.points.end()));
        std::vector<int64_t> features(size_t(l.features));
        for (int i = 0; i < l.features; ++i) features[size_t(i)] = i;
        addTable(p, base + "Features", Type::U32, features);
        addZeros(p, base + "Weights", Type::I16, int64_t(l.features) * 2 * l.targets);
        shifts.push_back(l.shift);
    }
    addTable(p, "l96_sparseShifts", Type::I32, shifts);

    addZeros(p, "l128_modeLimits", Type::I32, 24);
    addTable(p, "l128_shapeModel62", Type::I32, meanRowModel(s128, 0, 62, 24));
    addTable(p, "l128_leftEyeModel6", Type::I32, meanRowModel(s128, 12, 6, 6));
    addTable(p, "l128_rightEyeModel6", Type::I32, meanRowModel(s128, 18, 6, 6));
    addTable(p, "l128_eyeModel12", Type::I32, meanRowModel(s128, 12, 12, 10));
    addTable(p, "l128_mouthModel12", Type::I32, meanRowModel(s128, 32, 12, 6));
    addZeros(p, "l128_pointRegressors", Type::I32, 50 * 144);
    addZeros(p, "l128_searchWeights", Type::I32, 12 * 72);
    addTable(p, "l128_patchMeanCentroid", Type::I32, centroid(s128, 62, 64));
    addTable(p, "l128_patchMeanShape", Type::I32, times64(s128));
    addTable(p, "l128_descriptorKind", Type::U8, flags(64, {{0, 46}}, 1));
    addTable(p, "l128_regressed", Type::U8, flags(64, {{0, 46}, {53, 55}}, 1));
    addTable(p, "l128_activeLandmarks", Type::U8, flags(64, {{12, 23}, {32, 43}}, 2, 1));
    addTable(p, "l128_searchWindows", Type::I32, contourWindows());
    addZeros(p, "l128_trackingRegressorA", Type::I16, 636384 / 2);
    addZeros(p, "l128_trackingRegressorB", Type::I16, 636384 / 2);
    addZeros(p, "l128_trackingScore", Type::I32, 3385);

    addZeros(p, "l192_modeLimits", Type::I32, 36);
    addTable(p, "l192_shapeModel62", Type::I32, meanRowModel(s192, 0, 62, 36));
    addTable(p, "l192_leftEyeModel6", Type::I32, meanRowModel(s192, 12, 6, 6));
    addTable(p, "l192_rightEyeModel6", Type::I32, meanRowModel(s192, 18, 6, 6));
    addTable(p, "l192_eyeModel12", Type::I32, meanRowModel(s192, 12, 12, 16));
    addTable(p, "l192_mouthModel12", Type::I32, meanRowModel(s192, 32, 12, 16));
    addTable(p, "l192_noseModel8", Type::I32, meanRowModel(s192, 24, 8, 6));
    addZeros(p, "l192_pointRegressors", Type::I32, 50 * 144);
    addZeros(p, "l192_searchWeights", Type::I32, 12 * 72);
    addTable(p, "l192_patchMeanCentroid", Type::I32, centroid(s192, 62, 64));
    addTable(p, "l192_patchMeanShape", Type::I32, times64(s192));
    addTable(p, "l192_descriptorKind", Type::U8, flags(64, {{0, 46}}, 1));
    addTable(p, "l192_regressed", Type::U8, flags(64, {{0, 46}, {53, 55}}, 1));
    addTable(p, "l192_activeLandmarks", Type::U8, flags(64, {{12, 23}, {32, 43}}, 3, 1));
    addTable(p, "l192_searchWindows", Type::I32, contourWindows());

    addTable(p, "l320_leftEyeModel6", Type::I32, meanRowModel(s320, 12, 6, 10));
    addTable(p, "l320_rightEyeModel6", Type::I32, meanRowModel(s320, 18, 6, 10));
    addTable(p, "l320_eyeModel12", Type::I32, meanRowModel(s320, 12, 12, 16));
    addTable(p, "l320_mouthModel12", Type::I32, meanRowModel(s320, 32, 12, 16));
    addZeros(p, "l320_pointRegressors", Type::I32, 24 * 144);
    addTable(p, "l320_patchMeanCentroid", Type::I32, centroid(s320, 62, 64));
    addTable(p, "l320_patchMeanShape", Type::I32, times64(s320));
    addTable(p, "l320_descriptorKind", Type::U8, flags(64, {{0, 46}}, 1));
    addTable(p, "l320_regressed", Type::U8, flags(64, {{12, 23}, {32, 43}}, 1));
    addTable(p, "l320_extraFlags", Type::U8, flags(64, {{12, 23}, {32, 43}}, 3, 1));

    // Rectangle classifiers: every weak classifier empty (type 0 is skipped), bias 0; the
    // search extents the widest the refinement allows around the landmark.
    for (const char* w : {"128", "192", "320"}) {
        const std::string base = std::string("haar") + w;
        const int64_t cap = std::string(w) == "128" ? 6 : 9, side = cap / 2;
        std::vector<int64_t> eye, mouthExt;
        for (int i = 0; i < 16; ++i) eye.insert(eye.end(), {side, side, cap, cap});
        for (int i = 0; i < 12; ++i) mouthExt.insert(mouthExt.end(), {side, side, cap, cap});
        addTable(p, base + "_eyeExtents", Type::I32, eye);
        addZeros(p, base + "_eyeBias", Type::I32, 16);
        addZeros(p, base + "_eyeClassifiers", Type::U8, 16 * 700);
        addTable(p, base + "_mouthExtents", Type::I32, mouthExt);
        addZeros(p, base + "_mouthBias", Type::I32, 12);
        addZeros(p, base + "_mouthClassifiers", Type::U8, 12 * 700);
    }
    // Face-slot class scorers that never take a class: every entry a one-cell rectangle whose
    // fraction cannot pass its threshold, no bonus, no weight, and offsets no score reaches.
    for (const SlotClassLayout& c : slotClassLayouts()) {
        for (int side : {32, 16}) {
            const int entries = side == 32 ? c.entries32 : c.entries16;
            std::vector<int64_t> bytes;
            for (int e = 0; e < entries; ++e) bytes.insert(bytes.end(), {0, 0, 1, 1, 0, 0, 255, 255, 0, 0, 0, 0});
            addTable(p, slotClassTable(c.cls, side), Type::U8, bytes);
        }
    }
    addTable(p, "slot_classOffsets", Type::I32, {1000000, 1000000, 1000000});
    const std::vector<std::string> problems = checkPack(p);
    if (!problems.empty()) throw PackError("the neutral pack fails its own check: " + problems.front());
    return p;
}

}  // namespace locpack
