// Face model generator: reads model sources (.fdm), checks every structural rule, and
// writes the constant tables that the detector compiles in.
//
//   vm_facemodel SOURCE.fdm [MORE.fdm ...] OUTPUT.inc          write the tables (through a
//                                                               temporary file)
//   vm_facemodel --compare SOURCE.fdm [MORE.fdm ...] FILE.inc   exit 1 unless FILE.inc is what
//                                                               the sources give
//
// Several sources are read in order as one model. A cascade or output table defined in a
// later file replaces the one of the same name from an earlier file (within one file a name
// may be defined once); later set, eye and engineeyes statements override earlier ones. So
// facedetect/models/eyes.fdm, read after trained.fdm, replaces the latter's eye cascade.
// Only the tables the model refers to are written.
//
// Source format, one statement per line, '#' starts a comment:
//   output NAME v0 v1 ...                 64 values (rectangle kinds) or 256 (block kinds)
//   cascade NAME size P bias B scale S    starts a cascade of window size P (14 or 22)
//   stage                                 starts the next stage
//   rect THRESHOLD KIND X Y W H SHIFT OUTPUT
//   block THRESHOLD KIND X Y OUTPUT
//   end                                   closes the cascade
//   set frontal|halfprofile|profile BUCKET E0 E1 E2 E3   cascade names, '-' for none
//   eye NAME                              the eye cascade
//   engineeyes NAME1 NAME2                the engine library's extra eye cascades: the eye
//                                         test's cascade 1 and the second eye test's cascade
//                                         (written for the engine build only)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model_check.h"

using namespace vmfd;

namespace {

struct SourceCascade {
    std::string name;
    int size = 22;
    int32_t bias = 0, scale = 0;
    struct Stage {
        bool rect = true;
        std::vector<RectClassifier> rects;
        std::vector<BlockClassifier> blocks;
        std::vector<std::string> outputNames;
    };
    std::vector<Stage> stages;
    // Built for checking.
    std::vector<CascadeStage> built;
    CascadeModel model{};
};

struct Source {
    std::map<std::string, std::vector<int16_t>> outputs;
    std::vector<std::string> outputOrder;
    std::vector<std::unique_ptr<SourceCascade>> cascades;
    std::map<std::string, SourceCascade*> byName;
    std::map<std::string, std::vector<std::string>> sets;  // set -> 92 names
    std::string eye;
    std::string engineEyes[2];
    std::vector<std::string> files;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "vm_facemodel: " << message << "\n";
    std::exit(1);
}

int toInt(const std::string& s, int line) {
    try {
        size_t used = 0;
        long v = std::stol(s, &used);
        if (used != s.size()) throw std::invalid_argument(s);
        return static_cast<int>(v);
    } catch (...) {
        fail("line " + std::to_string(line) + ": not a number: " + s);
    }
}

uint8_t toByte(const std::string& s, int line) {
    int v = toInt(s, line);
    if (v < 0 || v > 255) fail("line " + std::to_string(line) + ": value out of byte range: " + s);
    return static_cast<uint8_t>(v);
}

void parse(const std::string& path, Source& src) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    src.files.push_back(path);
    std::map<std::string, bool> definedHere;  // "o:" output / "c:" cascade names of this file
    SourceCascade* current = nullptr;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream ss(text);
        std::vector<std::string> t;
        for (std::string w; ss >> w;) t.push_back(w);
        if (t.empty()) continue;
        const std::string where = path + " line " + std::to_string(line) + ": ";
        if (t[0] == "output") {
            if (t.size() != 2 + 64 && t.size() != 2 + 256)
                fail(where + "an output table has 64 or 256 values");
            if (definedHere["o:" + t[1]]) fail(where + "output " + t[1] + " defined twice");
            definedHere["o:" + t[1]] = true;
            std::vector<int16_t> values;
            for (size_t i = 2; i < t.size(); ++i) {
                int v = toInt(t[i], line);
                if (v < INT16_MIN || v > INT16_MAX) fail(where + "output value out of 16-bit range");
                values.push_back(static_cast<int16_t>(v));
            }
            if (!src.outputs.count(t[1])) src.outputOrder.push_back(t[1]);
            src.outputs[t[1]] = values;
        } else if (t[0] == "cascade") {
            if (current) fail(where + "cascade inside a cascade");
            if (t.size() != 8 || t[2] != "size" || t[4] != "bias" || t[6] != "scale")
                fail(where + "expected: cascade NAME size P bias B scale S");
            auto c = std::make_unique<SourceCascade>();
            c->name = t[1];
            c->size = toInt(t[3], line);
            if (c->size != 14 && c->size != 22) fail(where + "window size must be 14 or 22");
            c->bias = toInt(t[5], line);
            c->scale = toInt(t[7], line);
            if (definedHere["c:" + c->name]) fail(where + "cascade " + c->name + " defined twice");
            definedHere["c:" + c->name] = true;
            current = c.get();
            // A later file's cascade takes the place of the earlier one of the same name.
            auto earlier = src.byName.find(c->name);
            if (earlier != src.byName.end()) {
                for (auto& slot : src.cascades)
                    if (slot.get() == earlier->second) slot = std::move(c);
            } else {
                src.cascades.push_back(std::move(c));
            }
            src.byName[current->name] = current;
        } else if (t[0] == "stage") {
            if (!current) fail(where + "stage outside a cascade");
            current->stages.emplace_back();
        } else if (t[0] == "rect" || t[0] == "block") {
            if (!current || current->stages.empty()) fail(where + "classifier outside a stage");
            auto& stage = current->stages.back();
            const bool rect = t[0] == "rect";
            if (!stage.outputNames.empty() && stage.rect != rect)
                fail(where + "a stage holds one record form only");
            stage.rect = rect;
            if (rect) {
                if (t.size() != 9) fail(where + "expected: rect THRESHOLD KIND X Y W H SHIFT OUTPUT");
                RectClassifier r{};
                r.head.threshold = toInt(t[1], line);
                r.head.kind = toByte(t[2], line);
                r.head.x = toByte(t[3], line);
                r.head.y = toByte(t[4], line);
                r.head.w = toByte(t[5], line);
                r.h = toByte(t[6], line);
                r.shift = toByte(t[7], line);
                stage.rects.push_back(r);
                stage.outputNames.push_back(t[8]);
            } else {
                if (t.size() != 6) fail(where + "expected: block THRESHOLD KIND X Y OUTPUT");
                BlockClassifier b{};
                b.head.threshold = toInt(t[1], line);
                b.head.kind = toByte(t[2], line);
                b.head.x = toByte(t[3], line);
                b.head.y = toByte(t[4], line);
                stage.blocks.push_back(b);
                stage.outputNames.push_back(t[5]);
            }
        } else if (t[0] == "end") {
            if (!current) fail(where + "end outside a cascade");
            current = nullptr;
        } else if (t[0] == "set") {
            if (t.size() != 7 || !src.sets.count(t[1]))
                fail(where + "expected: set frontal|halfprofile|profile BUCKET E0 E1 E2 E3");
            const int bucket = toInt(t[2], line);
            if (bucket < 0 || bucket >= kBucketCount) fail(where + "bucket out of range");
            for (int e = 0; e < 4; ++e) src.sets[t[1]][bucket * 4 + e] = t[3 + e];
        } else if (t[0] == "eye") {
            if (t.size() != 2) fail(where + "expected: eye NAME");
            src.eye = t[1];
        } else if (t[0] == "engineeyes") {
            if (t.size() != 3) fail(where + "expected: engineeyes NAME1 NAME2");
            src.engineEyes[0] = t[1];
            src.engineEyes[1] = t[2];
        } else {
            fail(where + "unknown statement " + t[0]);
        }
    }
    if (current) fail(path + ": cascade " + current->name + " has no end");
}

// Resolves names and builds the model in memory so the checker sees exactly what will ship.
struct BuiltModel {
    CascadeSet sets[3]{};
    FaceModel model{};
    const CascadeModel* engineEyes[2] = {nullptr, nullptr};
};

void build(Source& src, BuiltModel& out) {
    for (auto& c : src.cascades) {
        uint32_t total = 0;
        for (auto& stage : c->stages) {
            const size_t n = stage.outputNames.size();
            for (size_t i = 0; i < n; ++i) {
                auto it = src.outputs.find(stage.outputNames[i]);
                if (it == src.outputs.end()) fail(c->name + ": unknown output table " + stage.outputNames[i]);
                const size_t want = stage.rect ? kRectOutputCount : kBlockOutputCount;
                if (it->second.size() != want)
                    fail(c->name + ": output table " + it->first + " has the wrong length");
                if (stage.rect)
                    stage.rects[i].outputs = it->second.data();
                else
                    stage.blocks[i].outputs = it->second.data();
            }
            CascadeStage cs{};
            cs.count = static_cast<uint32_t>(n);
            cs.recordSize = stage.rect ? kRectRecordSize : kBlockRecordSize;
            cs.classifiers = stage.rect ? static_cast<const void*>(stage.rects.data()) : stage.blocks.data();
            c->built.push_back(cs);
            total += cs.count;
        }
        c->model = CascadeModel{c->built.data(), static_cast<uint32_t>(c->built.size()), c->bias, c->scale,
                                static_cast<int32_t>(total)};
    }
    const char* names[3] = {"frontal", "halfprofile", "profile"};
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < kBucketCount * 4; ++i) {
            const std::string& n = src.sets[names[s]][static_cast<size_t>(i)];
            if (n == "-") continue;
            auto it = src.byName.find(n);
            if (it == src.byName.end()) fail(std::string(names[s]) + ": unknown cascade " + n);
            out.sets[s].entries[i] = &it->second->model;
        }
    auto eye = src.byName.find(src.eye);
    if (eye == src.byName.end()) fail("no eye cascade");
    out.model = FaceModel{&out.sets[0], &out.sets[1], &out.sets[2], &eye->second->model};
    for (int i = 0; i < 2; ++i) {
        auto e = src.byName.find(src.engineEyes[i]);
        if (e == src.byName.end())
            fail(
                "no engine eye cascades (engineeyes NAME1 NAME2); read facedetect/models/eyes.fdm after the "
                "face model");
        out.engineEyes[i] = &e->second->model;
    }
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void emitCascade(std::ostringstream& o, const SourceCascade* c) {
    for (size_t s = 0; s < c->stages.size(); ++s) {
        const auto& stage = c->stages[s];
        o << "const " << (stage.rect ? "RectClassifier" : "BlockClassifier") << " kStage_" << c->name << "_"
          << s << "[] = {\n";
        for (size_t i = 0; i < stage.outputNames.size(); ++i) {
            if (stage.rect) {
                const RectClassifier& r = stage.rects[i];
                o << "    {{" << r.head.threshold << ", " << int(r.head.kind) << ", " << int(r.head.x) << ", "
                  << int(r.head.y) << ", " << int(r.head.w) << "}, " << int(r.h) << ", " << int(r.shift)
                  << ", {0, 0, 0, 0, 0, 0}, kOutput_" << stage.outputNames[i] << "},\n";
            } else {
                const BlockClassifier& b = stage.blocks[i];
                o << "    {{" << b.head.threshold << ", " << int(b.head.kind) << ", " << int(b.head.x) << ", "
                  << int(b.head.y) << ", 0}, kOutput_" << stage.outputNames[i] << "},\n";
            }
        }
        o << "};\n";
    }
    o << "const CascadeStage kStages_" << c->name << "[] = {\n";
    for (size_t s = 0; s < c->stages.size(); ++s)
        o << "    {kStage_" << c->name << "_" << s << ", " << c->stages[s].outputNames.size() << ", "
          << (c->stages[s].rect ? kRectRecordSize : kBlockRecordSize) << "},\n";
    o << "};\n";
    o << "const CascadeModel kCascade_" << c->name << " = {kStages_" << c->name << ", " << c->stages.size()
      << ", " << c->bias << ", " << c->scale << ", " << c->model.classifierTotal << "};\n\n";
}

std::string emit(const Source& src) {
    // What the model refers to: the sets' and the eye test's cascades always, the engine's
    // extra eye cascades in its build only.
    std::set<std::string> shipped{src.eye}, engineOnly;
    for (const auto& [set, entries] : src.sets)
        for (const std::string& n : entries)
            if (n != "-") shipped.insert(n);
    for (const std::string& n : src.engineEyes)
        if (!shipped.count(n)) engineOnly.insert(n);
    std::set<std::string> shippedOutputs, engineOutputs;
    for (const auto& c : src.cascades)
        for (const auto& stage : c->stages)
            for (const std::string& n : stage.outputNames) {
                if (shipped.count(c->name)) shippedOutputs.insert(n);
                if (engineOnly.count(c->name)) engineOutputs.insert(n);
            }

    std::ostringstream o;
    o << "// Generated by tools/facemodel from";
    for (size_t i = 0; i < src.files.size(); ++i) o << (i ? ", " : " ") << baseName(src.files[i]);
    o << "; do not edit.\n";
    o << "namespace {\n\n";
    auto outputs = [&](bool engine) {
        for (const std::string& name : src.outputOrder) {
            if (engine ? (!engineOutputs.count(name) || shippedOutputs.count(name))
                       : !shippedOutputs.count(name))
                continue;
            const auto& v = src.outputs.at(name);
            o << "const int16_t kOutput_" << name << "[" << v.size() << "] = {";
            for (size_t i = 0; i < v.size(); ++i) o << (i % 16 == 0 ? "\n    " : " ") << v[i] << ",";
            o << "\n};\n";
        }
    };
    outputs(false);
    o << "#if VM_FD_ENGINE_BUILD\n";
    outputs(true);
    o << "#endif\n\n";
    for (const auto& c : src.cascades)
        if (shipped.count(c->name)) emitCascade(o, c.get());
    o << "#if VM_FD_ENGINE_BUILD\n";
    for (const auto& c : src.cascades)
        if (engineOnly.count(c->name)) emitCascade(o, c.get());
    o << "#endif\n\n";
    const char* names[3] = {"frontal", "halfprofile", "profile"};
    for (const char* set : names) {
        o << "const CascadeSet kSet_" << set << " = {{";
        const auto& entries = src.sets.at(set);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i % 4 == 0) o << "\n    ";
            o << (entries[i] == "-" ? std::string("nullptr") : "&kCascade_" + entries[i]) << ", ";
        }
        o << "\n}};\n";
    }
    o << "\n}  // namespace\n\n";
    o << "const FaceModel kBuiltinFaceModel = {&kSet_frontal, &kSet_halfprofile, &kSet_profile, &kCascade_"
      << src.eye << "};\n";
    o << "#if VM_FD_ENGINE_BUILD\n";
    o << "const CascadeModel* const kEngineEyeCascades[2] = {&kCascade_" << src.engineEyes[0]
      << ", &kCascade_" << src.engineEyes[1] << "};\n";
    o << "#endif\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    const bool compare = argc >= 2 && std::string(argv[1]) == "--compare";
    const int first = compare ? 2 : 1;
    if (argc - first < 2) {
        std::cerr << "usage: vm_facemodel SOURCE.fdm [MORE.fdm ...] OUTPUT.inc\n"
                     "       vm_facemodel --compare SOURCE.fdm [MORE.fdm ...] FILE.inc\n";
        return 2;
    }
    const std::string target = argv[argc - 1];
    Source src;
    for (const char* set : {"frontal", "halfprofile", "profile"}) src.sets[set].assign(kBucketCount * 4, "-");
    std::string sources;
    for (int i = first; i < argc - 1; ++i) {
        parse(argv[i], src);
        sources += (sources.empty() ? "" : ", ") + std::string(argv[i]);
    }
    auto built = std::make_unique<BuiltModel>();
    build(src, *built);
    std::vector<std::string> problems = checkFaceModel(built->model);
    const std::vector<std::string> engine =
        checkEngineEyeCascades(built->engineEyes[0], built->engineEyes[1]);
    problems.insert(problems.end(), engine.begin(), engine.end());
    for (const std::string& p : problems) std::cerr << sources << ": " << p << "\n";
    if (!problems.empty()) return 1;
    const std::string text = emit(src);
    if (compare) {
        std::ifstream in(target, std::ios::binary);
        std::stringstream have;
        have << in.rdbuf();
        if (have.str() != text) {
            std::cerr << target << " is out of date; regenerate it with vm_facemodel\n";
            return 1;
        }
        return 0;
    }
    const std::string temporary = target + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::remove(temporary.c_str());
            fail("cannot write " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        fail("cannot replace " + target);
    }
    return 0;
}
