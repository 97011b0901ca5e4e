/*
 * Loads the face training data from disk and splits it into training and validation sets. File
 * readers pull a whole file into memory and hand the bytes to a parser that throws DataError on
 * malformed input. Face records must be parsed first, because the table of persons is matched
 * against them row by row. Those person names can then drive the split, whose shuffle draws from
 * the seeded Rng and so repeats for the same seed. Window checks against known faces and the
 * default data folder stand apart from that path.
 */
#include "facedata.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace facetrain {

namespace {

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DataError("cannot open " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

// Copies with memcpy because an offset need not be aligned for T. There is no bounds check, so
// callers compare sizes first. Values are taken in the host's byte order.
template <typename T>
T readAt(const std::vector<uint8_t>& b, size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof(T));
    return v;
}

}  // namespace

double Rng::normal() {
    double u1 = uniform(), u2 = uniform();
    // uniform() can return exactly 0, whose logarithm is minus infinity. Each call uses two draws,
    // so adding or removing a call shifts all later numbers from the same Rng.
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::vector<FaceSample> parseFaceBin(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < sizeof(FaceBinHeader)) throw DataError("faces.bin: shorter than its header");
    const auto h = readAt<FaceBinHeader>(bytes, 0);
    if (std::memcmp(h.magic, "FACEBIN1", 8) != 0) throw DataError("faces.bin: bad magic");
    if (h.headerSize < sizeof(FaceBinHeader) || h.recordSize != kFaceRecordSize ||
        h.alignedSide != kAlignedSide || h.unalignedSide != kUnalignedSide)
        throw DataError("faces.bin: unexpected header or record size");
    // Summed in 64 bits so a large count cannot wrap, and compared before count sizes the output
    // vector. Two records after a 64-byte header need 64 + 2 * 25656 = 51376 bytes; extra bytes at
    // the end are accepted.
    const uint64_t need = uint64_t(h.headerSize) + uint64_t(h.count) * h.recordSize;
    if (need > bytes.size()) throw DataError("faces.bin: truncated (count does not fit the file)");
    std::vector<FaceSample> out(h.count);
    for (uint32_t i = 0; i < h.count; ++i) {
        const size_t at = h.headerSize + size_t(i) * h.recordSize;
        out[i].head = readAt<FaceRecordHead>(bytes, at);
        // The aligned crop starts 56 bytes into the record and the unaligned one at 56 + 9216 =
        // 9272.
        const uint8_t* px = bytes.data() + at + sizeof(FaceRecordHead);
        out[i].aligned.assign(px, px + kAlignedSide * kAlignedSide);
        px += kAlignedSide * kAlignedSide;
        out[i].unaligned.assign(px, px + kUnalignedSide * kUnalignedSide);
    }
    return out;
}

std::vector<FaceSample> readFaceBin(const std::string& path) {
    return parseFaceBin(readAll(path));
}

// Fills faces in place, so a throw midway leaves the earlier rows' persons already set.
void parsePersons(std::vector<FaceSample>& faces, const std::string& tsvText) {
    std::istringstream in(tsvText);
    std::string line;
    if (!std::getline(in, line)) throw DataError("faces.tsv: empty");
    std::vector<std::string> columns;
    {
        std::istringstream ls(line);
        for (std::string c; std::getline(ls, c, '\t');) columns.push_back(c);
    }
    auto column = [&](const char* name) {
        auto it = std::find(columns.begin(), columns.end(), name);
        if (it == columns.end()) throw DataError(std::string("faces.tsv: no column ") + name);
        return static_cast<size_t>(it - columns.begin());
    };
    const size_t idCol = column("face_id"), personCol = column("person");
    size_t row = 0;
    while (std::getline(in, line)) {
        // Blank lines do not advance row, which must stay in step with the index into faces.
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::istringstream ls(line);
        for (std::string c; std::getline(ls, c, '\t');) f.push_back(c);
        // getline yields no field after a trailing tab, so an empty person in the last column ends
        // here as a short row; the later empty check catches one in a middle column.
        if (f.size() <= std::max(idCol, personCol))
            throw DataError("faces.tsv: short row " + std::to_string(row + 2));
        if (row >= faces.size()) throw DataError("faces.tsv: more rows than faces.bin records");
        unsigned long id = 0;
        try {
            id = std::stoul(f[idCol]);
        } catch (...) {
            throw DataError("faces.tsv: bad face_id in row " + std::to_string(row + 2));
        }
        if (id != faces[row].head.faceId)
            throw DataError("faces.tsv: row " + std::to_string(row + 2) + " does not match faces.bin");
        if (f[personCol].empty())
            throw DataError("faces.tsv: empty person in row " + std::to_string(row + 2));
        faces[row].person = f[personCol];
        ++row;
    }
    if (row != faces.size()) throw DataError("faces.tsv: fewer rows than faces.bin records");
}

void attachPersons(std::vector<FaceSample>& faces, const std::string& tsvPath) {
    const auto bytes = readAll(tsvPath);
    parsePersons(faces, std::string(bytes.begin(), bytes.end()));
}

std::vector<GreyImage> parseNegatives(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 20 || std::memcmp(bytes.data(), "NEGBIN01", 8) != 0)
        throw DataError("negatives.bin: bad header");
    const uint32_t headerSize = readAt<uint32_t>(bytes, 8), count = readAt<uint32_t>(bytes, 12);
    if (headerSize < 20 || headerSize > bytes.size()) throw DataError("negatives.bin: bad header size");
    std::vector<GreyImage> out;
    size_t at = headerSize;
    for (uint32_t i = 0; i < count; ++i) {
        // at never exceeds bytes.size(), here or below, so these unsigned subtractions cannot
        // wrap.
        if (bytes.size() - at < 8) throw DataError("negatives.bin: truncated at image " + std::to_string(i));
        GreyImage g;
        g.index = readAt<uint32_t>(bytes, at);
        g.width = readAt<uint16_t>(bytes, at + 4);
        g.height = readAt<uint16_t>(bytes, at + 6);
        at += 8;
        const size_t n = size_t(g.width) * g.height;
        if (n == 0) throw DataError("negatives.bin: empty image " + std::to_string(i));
        if (bytes.size() - at < n) throw DataError("negatives.bin: truncated at image " + std::to_string(i));
        g.pixels.assign(bytes.begin() + static_cast<ptrdiff_t>(at),
                        bytes.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<GreyImage> readNegatives(const std::string& path) {
    return parseNegatives(readAll(path));
}

namespace {
template <typename T>
void shuffle(std::vector<T>& v, Rng& rng) {
    // below(i) yields 0 to i - 1, so an element may stay where it is. Empty and one-element
    // vectors use no draws.
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.below(static_cast<uint32_t>(i))]);
}
}  // namespace

Split splitByPerson(const std::vector<std::string>& persons, double validationShare, uint64_t seed) {
    const std::set<std::string> unique(persons.begin(), persons.end());
    std::vector<std::string> distinct(unique.begin(), unique.end());  // sorted, so the seed alone decides
    Rng rng(seed);
    shuffle(distinct, rng);
    // The share counts distinct persons, not samples. For b, a, b, c and a share of 0.34,
    // lround(1.02) holds out one person; if that is b, validation gets indices 0 and 2 and train
    // gets 1 and 3.
    const size_t held = static_cast<size_t>(std::lround(validationShare * double(distinct.size())));
    std::set<std::string> validation(
        distinct.begin(), distinct.begin() + static_cast<ptrdiff_t>(std::min(held, distinct.size())));
    Split s;
    for (size_t i = 0; i < persons.size(); ++i)
        (validation.count(persons[i]) ? s.validation : s.train).push_back(i);
    return s;
}

Split splitIndices(size_t count, double validationShare, uint64_t seed) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    Rng rng(seed);
    shuffle(order, rng);
    const size_t held = std::min(count, static_cast<size_t>(std::lround(validationShare * double(count))));
    Split s;
    s.validation.assign(order.begin(), order.begin() + static_cast<ptrdiff_t>(held));
    s.train.assign(order.begin() + static_cast<ptrdiff_t>(held), order.end());
    // The shuffle only decides membership; sorting returns both sides to ascending index order.
    std::sort(s.validation.begin(), s.validation.end());
    std::sort(s.train.begin(), s.train.end());
    return s;
}

bool clearOfFaces(const GreyImage& image, double x, double y, double side) {
    for (const FaceSquare& f : image.faces) {
        const double cx = f.x + f.side / 2, cy = f.y + f.side / 2;
        // Overlap alone would miss this case: a face of side 20 inside a window of side 100 has an
        // IoU of only 0.04.
        if (cx >= x && cx < x + side && cy >= y && cy < y + side) return false;
        const double w = std::min(x + side, f.x + f.side) - std::max(x, f.x);
        const double h = std::min(y + side, f.y + f.side) - std::max(y, f.y);
        // Must precede the product, since two negative extents would multiply to a positive area.
        if (w <= 0 || h <= 0) continue;
        const double shared = w * h;
        // IoU above 0.1, multiplied out to avoid dividing. Squares of side 10 shifted by 8 share
        // 20 of a union of 180, and 20 > 18 rejects the window; shifted by 9 they share 10 against
        // 19 and pass.
        if (shared > 0.1 * (side * side + f.side * f.side - shared)) return false;
    }
    return true;
}

std::string defaultDataDir() {
    const char* env = std::getenv("VM_FACEDATA");
    // A variable that is set but empty counts as unset.
    if (env && *env) return env;
    const std::filesystem::path root = VM_PROJECT_SOURCE_DIR;
    // Normalised purely as text, so the folder need not exist for this call to succeed.
    return (root / ".." / "shared" / "facedata").lexically_normal().string();
}

}  // namespace facetrain
