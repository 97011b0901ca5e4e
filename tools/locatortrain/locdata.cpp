/*
 * Loads the labelled faces for the trainer and converts between the 68-point labels and the
 * 62-point shape that is fitted. Loading joins the binary samples with two tab-separated tables by
 * face id, after persons have been attached, and the split then divides the faces by person. The
 * two shape conversions are approximate inverses that share one point order, so a change to one
 * needs the same change in the other. Jaw points are placed by arc length in both directions, with
 * shares averaged over labelled faces for the way back. Points and crops are mirrored about the
 * same axis.
 */
#include "locdata.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace loctrain {
namespace {

Pt mid(Pt a, Pt b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}
Pt lerp(Pt a, Pt b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}
double dist(Pt a, Pt b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Point at share t (0..1) of the arc length of a polyline.
Pt alongPolyline(const std::vector<Pt>& line, double t) {
    double total = 0;
    for (size_t i = 1; i < line.size(); ++i) total += dist(line[i - 1], line[i]);
    double want = std::clamp(t, 0.0, 1.0) * total;
    // Walks the segments, using up `want`. With lengths 3 and 1 and t = 0.5, want is 2 and the
    // point lies 2/3 along the first. The last segment takes whatever rounding leaves over, capped
    // at its end, and a segment of zero length gives its vertex instead of dividing by zero.
    for (size_t i = 1; i < line.size(); ++i) {
        const double d = dist(line[i - 1], line[i]);
        if (want <= d || i + 1 == line.size()) return d > 0 ? lerp(line[i - 1], line[i], std::min(1.0, want / d)) : line[i];
        want -= d;
    }
    // Reached only for a line of one point; an empty line is not allowed.
    return line.back();
}

// Arc-length share of every vertex of a polyline.
std::vector<double> vertexShares(const std::vector<Pt>& line) {
    std::vector<double> s(line.size(), 0.0);
    double total = 0;
    // s first holds running lengths, which are then divided by the total: segments of 3 and 1 give
    // 0, 0.75 and 1. If all points coincide, every share is 0.
    for (size_t i = 1; i < line.size(); ++i) s[i] = (total += dist(line[i - 1], line[i]));
    for (double& v : s) v = total > 0 ? v / total : 0;
    return s;
}

// Empty fields are kept, so column numbers stay right: "a", tab, tab, "b" gives three fields. An
// empty line gives one empty field.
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

}  // namespace

// The centre is the mean of six outline points: 36 to 41 for `which` 0, 42 to 47 for 1.
Pt labelEye(const Shape68& p, int which) {
    Pt c;
    for (int i = 0; i < 6; ++i) c.x += p[size_t(36 + 6 * which + i)].x / 6, c.y += p[size_t(36 + 6 * which + i)].y / 6;
    return c;
}

double labelEyeDistance(const Shape68& p) {
    return dist(labelEye(p, 0), labelEye(p, 1));
}

// Layout of the result: 0-11 brows, 12-23 eyes, 24-31 nose, 32-46 mouth, 47-61 contour.
Shape62 shapeFrom68(const Shape68& m) {
    Shape62 s{};
    // Both outlines start at the inner corner (39 and 42). shape68From62 holds the same table and
    // must keep the same order.
    const int eyes[12] = {39, 40, 41, 36, 37, 38, 42, 43, 44, 45, 46, 47};
    for (int i = 0; i < 12; ++i) s[size_t(12 + i)] = m[size_t(eyes[i])];
    for (int i = 0; i < 12; ++i) s[size_t(32 + i)] = m[size_t(48 + i)];
    s[44] = m[60];
    // The upper and lower inner lip become one point, so the opening between them is not carried
    // over.
    s[45] = mid(m[62], m[66]);
    s[46] = m[64];
    s[24] = m[27];
    s[25] = mid(m[28], m[29]);
    s[26] = m[30];
    s[27] = m[35], s[28] = m[34], s[29] = m[33], s[30] = m[32], s[31] = m[31];
    // Brows: ends from the line's ends, edges from its inner and outer third points moved
    // across the line by a share of the eye distance.
    const Pt eyeA = labelEye(m, 0), eyeB = labelEye(m, 1);
    const double ed = dist(eyeA, eyeB);
    // Unit normal of the eye line pointing down the face.
    Pt n{0, 1};
    // For eyes at (40, 50) and (80, 50) this is (0, 1), down in the image. Coinciding eyes keep
    // that default and give an offset of 0.
    if (ed > 0) n = {-(eyeB.y - eyeA.y) / ed, (eyeB.x - eyeA.x) / ed};
    const double off = kBrowEdgeShare * ed;
    auto up = [&](Pt p) { return Pt{p.x - n.x * off, p.y - n.y * off}; };
    auto down = [&](Pt p) { return Pt{p.x + n.x * off, p.y + n.y * off}; };
    s[0] = m[21], s[3] = m[17];
    // Here the lower edge comes first, on the other brow the upper one. The way back averages the
    // matching pairs 1/5, 2/4, 7/11 and 8/10, which cancels the offset. The middle points 19 and
    // 24 are not used.
    s[1] = down(m[20]), s[2] = down(m[18]), s[4] = up(m[18]), s[5] = up(m[20]);
    s[6] = m[22], s[9] = m[26];
    s[7] = up(m[23]), s[8] = up(m[25]), s[10] = down(m[25]), s[11] = down(m[23]);
    // Contour: temples and chin fixed, the rest evenly by arc length along the jaw.
    std::vector<Pt> right, left;
    for (int j = 16; j >= 8; --j) right.push_back(m[size_t(j)]);
    for (int j = 8; j >= 0; --j) left.push_back(m[size_t(j)]);
    s[47] = m[16], s[54] = m[8], s[61] = m[0];
    // Six points per side at sevenths of the arc, between a temple and the chin, which both sides
    // share as point 54.
    for (int k = 1; k < 7; ++k) {
        s[size_t(47 + k)] = alongPolyline(right, k / 7.0);
        s[size_t(54 + k)] = alongPolyline(left, k / 7.0);
    }
    return s;
}

JawShares evenJawShares() {
    JawShares j{};
    for (int i = 0; i < 9; ++i) j.left[i] = j.right[i] = i / 8.0;
    return j;
}

// Shares run from the chin (0) to the temple (8). They are relative to each face's own jaw length,
// so large and small faces weigh the same.
JawShares meanJawShares(const std::vector<const LandmarkFace*>& faces) {
    JawShares j{};
    int n = 0;
    for (const LandmarkFace* f : faces) {
        if (!f->hasLandmarks) continue;
        std::vector<Pt> chinLeft, chinRight;
        for (int k = 8; k >= 0; --k) chinLeft.push_back(f->points[size_t(k)]);
        for (int k = 8; k <= 16; ++k) chinRight.push_back(f->points[size_t(k)]);
        const std::vector<double> a = vertexShares(chinLeft), b = vertexShares(chinRight);
        for (int i = 0; i < 9; ++i) j.left[i] += a[size_t(i)], j.right[i] += b[size_t(i)];
        ++n;
    }
    if (n == 0) return evenJawShares();
    for (int i = 0; i < 9; ++i) j.left[i] /= n, j.right[i] /= n;
    return j;
}

Shape68 shape68From62(const Shape62& s, const JawShares& shares) {
    Shape68 m{};
    const int eyes[12] = {39, 40, 41, 36, 37, 38, 42, 43, 44, 45, 46, 47};
    for (int i = 0; i < 12; ++i) m[size_t(eyes[i])] = s[size_t(12 + i)];
    for (int i = 0; i < 12; ++i) m[size_t(48 + i)] = s[size_t(32 + i)];
    m[60] = s[44], m[64] = s[46];
    m[62] = m[66] = s[45];
    m[61] = m[67] = mid(s[44], s[45]);
    m[63] = m[65] = mid(s[45], s[46]);
    m[27] = s[24];
    // Undoes the midpoint taken in shapeFrom68. With bridge points evenly spaced at 0, 1, 2 and 3,
    // s[25] lies at 1.5: two thirds of the way there is 1, and one third of the way from there to
    // 3 is 2.
    m[28] = lerp(s[24], s[25], 2.0 / 3.0);
    m[29] = lerp(s[25], s[26], 1.0 / 3.0);
    m[30] = s[26];
    m[35] = s[27], m[34] = s[28], m[33] = s[29], m[32] = s[30], m[31] = s[31];
    m[21] = s[0], m[17] = s[3];
    m[20] = mid(s[1], s[5]), m[18] = mid(s[2], s[4]);
    m[19] = mid(m[18], m[20]);
    m[22] = s[6], m[26] = s[9];
    m[23] = mid(s[7], s[11]), m[25] = mid(s[8], s[10]);
    m[24] = mid(m[23], m[25]);
    std::vector<Pt> left, right;
    // Both lines start at the chin because the shares are measured from it. For i = 0 both sides
    // write point 8, with the same value.
    for (int k = 54; k <= 61; ++k) left.push_back(s[size_t(k)]);
    for (int k = 54; k >= 47; --k) right.push_back(s[size_t(k)]);
    for (int i = 0; i < 9; ++i) {
        m[size_t(8 - i)] = alongPolyline(left, shares.left[i]);
        m[size_t(8 + i)] = alongPolyline(right, shares.right[i]);
    }
    return m;
}

// Flipping x alone would leave left and right labels swapped, so `perm` also renumbers each point
// to its counterpart. Pixel 10 of a 128 px crop goes to 117, and mirroring twice gives back the
// original.
Shape68 mirror68(const Shape68& p, int width) {
    static const int perm[68] = {16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
                                 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 27, 28, 29, 30, 35, 34, 33,
                                 32, 31, 45, 44, 43, 42, 47, 46, 39, 38, 37, 36, 41, 40, 54, 53, 52,
                                 51, 50, 49, 48, 59, 58, 57, 56, 55, 64, 63, 62, 61, 60, 67, 66, 65};
    Shape68 out{};
    for (int i = 0; i < 68; ++i) out[size_t(perm[i])] = {width - 1 - p[size_t(i)].x, p[size_t(i)].y};
    return out;
}

// `in` and `out` must be different vectors, since each row is read from its far end while it is
// being written.
void mirrorCrop(const std::vector<uint8_t>& in, int side, std::vector<uint8_t>& out) {
    out.resize(in.size());
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) out[size_t(y * side + x)] = in[size_t(y * side + side - 1 - x)];
}

// Returns one face per sample, in the order of the samples. Table rows with an unknown id are
// skipped, and a face without a usable landmark row keeps its place without landmarks.
std::vector<LandmarkFace> parseLandmarkFaces(const std::vector<facetrain::FaceSample>& samples,
                                             const std::string& facesTsv, const std::string& landmarksTsv) {
    std::vector<LandmarkFace> faces(samples.size());
    std::map<uint32_t, size_t> byId;
    for (size_t i = 0; i < samples.size(); ++i) {
        const facetrain::FaceSample& s = samples[i];
        LandmarkFace& f = faces[i];
        f.faceId = s.head.faceId;
        f.person = s.person;
        f.view = s.head.viewBin;
        f.yaw = std::isfinite(s.head.yaw) ? s.head.yaw : 0;
        f.pitch = std::isfinite(s.head.pitch) ? s.head.pitch : 0;
        f.crop = s.unaligned;
        byId[f.faceId] = i;
    }
    std::istringstream in(facesTsv);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = splitTabs(line);
    // Columns are found by name, so their order in the file is free; a missing one throws
    // DataError.
    auto col = [&](const char* name) {
        for (size_t i = 0; i < head.size(); ++i)
            if (head[i] == name) return int(i);
        throw facetrain::DataError(std::string("faces.tsv lacks the column ") + name);
    };
    const int cId = col("face_id"), cImage = col("image"), cSquare = col("source_face_square"),
              cView = col("source_view");
    while (std::getline(in, line)) {
        const std::vector<std::string> f = splitTabs(line);
        if (int(f.size()) <= std::max({cId, cImage, cSquare, cView})) continue;
        const auto it = byId.find(uint32_t(std::strtoul(f[size_t(cId)].c_str(), nullptr, 10)));
        if (it == byId.end()) continue;
        LandmarkFace& face = faces[it->second];
        face.image = f[size_t(cImage)];
        face.sourceView = f[size_t(cView)];
        std::replace(face.sourceView.begin(), face.sourceView.end(), ',', ' ');
        std::string sq = f[size_t(cSquare)];
        std::replace(sq.begin(), sq.end(), ',', ' ');
        std::istringstream v(sq);
        for (double& d : face.square) v >> d;
    }
    std::istringstream marks(landmarksTsv);
    std::getline(marks, line);
    while (std::getline(marks, line)) {
        const std::vector<std::string> f = splitTabs(line);
        // Two leading fields and 68 pairs of x and y: point 5 is read from fields 12 and 13.
        if (f.size() < 2 + 136 || f[1] != "U") continue;
        const auto it = byId.find(uint32_t(std::strtoul(f[0].c_str(), nullptr, 10)));
        if (it == byId.end()) continue;
        LandmarkFace& face = faces[it->second];
        bool ok = true;
        for (int i = 0; i < 68 && ok; ++i) {
            face.points[size_t(i)].x = std::strtod(f[size_t(2 + 2 * i)].c_str(), nullptr);
            face.points[size_t(i)].y = std::strtod(f[size_t(3 + 2 * i)].c_str(), nullptr);
            // One value that is not finite stops the loop and leaves the whole face marked as
            // without landmarks.
            ok = std::isfinite(face.points[size_t(i)].x) && std::isfinite(face.points[size_t(i)].y);
        }
        face.hasLandmarks = ok;
    }
    return faces;
}

std::vector<LandmarkFace> readLandmarkFaces(const std::string& dir) {
    std::vector<facetrain::FaceSample> samples = facetrain::readFaceBin(dir + "/faces.bin");
    // Must come before parsing, which copies the person from each sample.
    facetrain::attachPersons(samples, dir + "/faces.tsv");
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw facetrain::DataError("cannot read " + path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    return parseLandmarkFaces(samples, slurp(dir + "/faces.tsv"), slurp(dir + "/landmarks.tsv"));
}

facetrain::Split splitFaces(const std::vector<LandmarkFace>& faces, uint64_t seed) {
    std::vector<std::string> persons;
    // One entry per face, in order, so the indices of the split refer to `faces`.
    for (const LandmarkFace& f : faces) persons.push_back(f.person);
    return facetrain::splitByPerson(persons, kValidationShare, seed);
}

}  // namespace loctrain
