// Readers for the face training bundle (faces.bin + faces.tsv, negatives.bin) and the
// person-disjoint split. Every reader checks sizes before it trusts them and reports a
// clear error instead of reading past the data.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace facetrain {

struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int kAlignedSide = 96;
constexpr int kUnalignedSide = 128;

#pragma pack(push, 1)
struct FaceBinHeader {
    char magic[8];
    uint32_t headerSize, recordSize, count;
    uint16_t alignedSide, unalignedSide;
    float sqX0, sqY0, sqSide, eyeMidY, mouthMidY, uSqX0, uSqSide;
    uint8_t pad[12];
};
struct FaceRecordHead {
    uint32_t faceId;
    uint8_t viewBin, facing, flags, zero;
    uint16_t person, zero2;
    float yaw, pitch, roll;
    float alignedEyes[4];
    float unalignedEyes[4];
};
#pragma pack(pop)
static_assert(sizeof(FaceBinHeader) == 64, "faces.bin header");
static_assert(sizeof(FaceRecordHead) == 56, "faces.bin record head");
static_assert(offsetof(FaceRecordHead, person) == 8, "faces.bin record head");
static_assert(offsetof(FaceRecordHead, yaw) == 12, "faces.bin record head");
static_assert(offsetof(FaceRecordHead, alignedEyes) == 24, "faces.bin record head");
static_assert(offsetof(FaceRecordHead, unalignedEyes) == 40, "faces.bin record head");

constexpr uint32_t kFaceRecordSize = 56 + kAlignedSide * kAlignedSide + kUnalignedSide * kUnalignedSide;

enum ViewBin : uint8_t { kViewFrontal = 0, kViewHalfProfile = 1, kViewProfile = 2 };

struct FaceSample {
    FaceRecordHead head{};
    std::string person;              // from faces.tsv; the key of the person-disjoint split
    std::vector<uint8_t> aligned;    // 96 x 96 grey, face square [18, 78)^2
    std::vector<uint8_t> unaligned;  // 128 x 128 grey, upright face square [24, 104)^2, natural roll
};

// An upright face square in an image's pixels.
struct FaceSquare {
    double x = 0, y = 0, side = 0;
};

struct GreyImage {
    uint32_t index = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // row-major
    // Faces in a photo of people: negative windows are taken only clear of them.
    std::vector<FaceSquare> faces;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// True when a square window (image pixels) may serve as a negative of an image with faces:
// its overlap (IoU) with every face is at most 0.1 and it holds no face's centre, which also
// keeps out windows much larger than a face.
bool clearOfFaces(const GreyImage& image, double x, double y, double side);

// Reads faces.bin; throws DataError on a wrong magic, sizes or a truncated file.
std::vector<FaceSample> readFaceBin(const std::string& path);
// Fills the person field from faces.tsv (same order, face_id must match).
void attachPersons(std::vector<FaceSample>& faces, const std::string& tsvPath);
std::vector<GreyImage> readNegatives(const std::string& path);

// The same parsers over bytes in memory (the file readers use them).
std::vector<FaceSample> parseFaceBin(const std::vector<uint8_t>& bytes);
void parsePersons(std::vector<FaceSample>& faces, const std::string& tsvText);
std::vector<GreyImage> parseNegatives(const std::vector<uint8_t>& bytes);

// Deterministic shuffle (Fisher-Yates over a 64-bit generator of our own, so the result
// does not depend on the standard library's distribution code).
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(next() % n) : 0; }
    double normal();
};

// Splits indices into train and validation so that no person lands on both sides; about
// validationShare of the distinct persons go to validation.
struct Split {
    std::vector<size_t> train, validation;
};
Split splitByPerson(const std::vector<std::string>& persons, double validationShare, uint64_t seed);
// Plain index split (face-free images have no person).
Split splitIndices(size_t count, double validationShare, uint64_t seed);

// Where the bundle is read from when no --data is given: $VM_FACEDATA when set, else the
// shared folder beside the project's root (../shared/facedata from the source tree), so no
// tool depends on one machine's layout.
std::string defaultDataDir();

}  // namespace facetrain
