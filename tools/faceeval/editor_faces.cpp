/*
 * Measures how well faces and eyes come out of the editor's own loading and saving, against
 * tab-separated lists of labelled photos. Label rows become Truth records, each photo is opened
 * through ImageLoader, and its found boxes are paired with the labels to give one FaceResult per
 * labelled face. Optional steps save the photo again with chosen face settings and compare pixels
 * with the labels, while RetouchRun does its saves on a thread pool. Results and pool tasks
 * collect over the whole run and are printed as Markdown tables at the end, so the pool must be
 * drained before its figures are read. A second entry point writes a group photo with a label list
 * in the format the reader here accepts.
 */
#include "editor_faces.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "documents/ImageLoader.h"
#include "documents/SFBFacesModel.h"
#include "documents/VmrImage.h"
#include "environment/environment.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/core/EyeRefiner.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "eye_training_data.h"
#include "retouch_metrics.h"
#include "retouch_spec.h"

namespace faceeval {

namespace {

// One label row. Status "face" marks a face that must be found and "none" a row without one; any
// other status marks a box where a found face is not held against the detector. Coordinates are
// photo pixels with y growing downwards, and a number that was absent or unreadable is NAN.
struct Truth {
    std::string photo, status, view;
    std::string facing;  // column facing when given: "L" nose to the image's left, "R", "-"
    std::string person;  // column person when given
    double x = 0, y = 0, w = 0, h = 0;
    double eyes[4] = {NAN, NAN, NAN, NAN};  // left x, y, right x, y
    // Tests only the x of each eye. A profile with just its shown eye filled in has one NAN here,
    // so it counts as having no pair and eyeDistance() must not be used on it.
    bool hasEyes() const { return std::isfinite(eyes[0]) && std::isfinite(eyes[2]); }
    double eyeDistance() const { return std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]); }
    // The edges count as inside. With a NAN in the box each comparison against it fails, so a row
    // without a usable box contains nothing.
    bool contains(double px, double py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
    long faceId = -1;                              // column face_id, when given
    std::vector<retouchmetrics::Point> landmarks;  // column landmarks (68 points in photo pixels), when given
};

// Empty fields in the middle are kept, but getline yields nothing after a final tab: "a\t\tb"
// gives three fields and "a\tb\t" gives two. Readers must therefore accept rows shorter than the
// header.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) out.push_back(f);
    return out;
}

// The whole field has to parse: "12.5" gives 12.5, while "12.5px" stops before the end and gives
// NAN. Callers test with isfinite, which also turns away the infinities strtod accepts.
double numberOf(const std::string& text) {
    if (text.empty() || text == "nan" || text == "-") return NAN;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end && *end == 0 ? v : NAN;
}

// Rows of a photos.tsv-like file, by column name.
std::vector<Truth> readTruth(const std::string& file, const std::set<std::string>& persons) {
    // Throws on an unreadable file, a missing column or a malformed face row rather than skipping
    // it, since a silently dropped label would change every share computed later.
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error(file + ": no header line");
    const std::vector<std::string> header = splitTabs(line);
    std::map<std::string, size_t> column;
    // Columns are found by name, so their order is free and extra columns do no harm. If a name
    // occurs twice, the later column wins.
    for (size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
    for (const char* need : {"photo", "status", "x", "y", "w", "h", "eyeL_x", "eyeL_y", "eyeR_x", "eyeR_y", "view_bin"})
        if (!column.count(need)) throw std::runtime_error(file + ": no column " + need);
    std::vector<Truth> out;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> c = splitTabs(line);
        // A row that ends early reads as empty text here, which numberOf turns into NAN. Optional
        // columns are checked with count() before use, because column[name] would insert a missing
        // name with index 0 and so read the first column.
        auto at = [&](const char* name) -> std::string {
            const size_t i = column[name];
            return i < c.size() ? c[i] : std::string();
        };
        // With a person filter set, a file without a person column keeps no row at all, since
        // nothing shows whom its rows belong to.
        if (!persons.empty() && (!column.count("person") || !persons.count(at("person")))) continue;
        Truth t;
        t.photo = at("photo");
        t.status = at("status");
        t.view = at("view_bin");
        if (column.count("facing")) t.facing = at("facing");
        if (column.count("person")) t.person = at("person");
        // The name becomes part of the photo's path and of the scratch and output file names, so a
        // slash or ".." would lead out of those folders.
        if (t.photo.empty() || t.photo.find('/') != std::string::npos || t.photo.find("..") != std::string::npos)
            throw std::runtime_error(file + ": bad photo name " + t.photo);
        t.x = numberOf(at("x")), t.y = numberOf(at("y")), t.w = numberOf(at("w")), t.h = numberOf(at("h"));
        t.eyes[0] = numberOf(at("eyeL_x")), t.eyes[1] = numberOf(at("eyeL_y"));
        t.eyes[2] = numberOf(at("eyeR_x")), t.eyes[3] = numberOf(at("eyeR_y"));
        // The tables later treat any view other than frontal and half as profile, so a misspelt
        // view has to stop here. Rows that are not faces may leave it blank.
        if (t.status == "face" && t.view != "frontal" && t.view != "half" && t.view != "profile")
            throw std::runtime_error(file + ": unknown view " + t.view + " of " + t.photo);
        if (column.count("face_id")) {
            const double id = numberOf(at("face_id"));
            if (std::isfinite(id)) t.faceId = long(id);
        }
        if (column.count("landmarks") && !at("landmarks").empty()) {
            std::stringstream values(at("landmarks"));
            std::vector<double> v;
            for (std::string n; values >> n;) v.push_back(numberOf(n));
            // 68 points are 136 numbers, x and y in turn. One number too few would shift x into y
            // for the points after it, so the count is checked along with each value.
            bool finite = v.size() == 136;
            for (double x : v) finite = finite && std::isfinite(x);
            if (!finite) throw std::runtime_error(file + ": the landmarks of " + t.photo + " are not 68 points");
            for (size_t i = 0; i < 136; i += 2) t.landmarks.push_back({v[i], v[i + 1]});
        }
        out.push_back(t);
    }
    return out;
}

// Fills the shown eye of each profile row from a file of hand-read profile eyes; rows that
// already carry an eye keep it. Only one eye is filled, so such a row still counts as having no
// eye pair in the eye tables.
void addProfileEyes(const std::string& file, std::vector<Truth>& truth) {
    // The header must match exactly, unlike the truth file's, because the fields below are read by
    // position.
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::string line;
    if (!std::getline(in, line) || splitTabs(line) != std::vector<std::string>{"photo", "facing", "eye_x", "eye_y"})
        throw std::runtime_error(file + ": the header is not photo, facing, eye_x, eye_y");
    std::map<std::string, std::vector<std::string>> eyes;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> c = splitTabs(line);
        if (c.size() != 4 || (c[1] != "L" && c[1] != "R") || !std::isfinite(numberOf(c[2])) ||
            !std::isfinite(numberOf(c[3])))
            throw std::runtime_error(file + ": bad row " + line);
        // std::move is only a cast here, so c[0] is still intact when it is read as the key; the
        // fields move during the assignment itself. A photo listed twice keeps its last row.
        eyes[c[0]] = std::move(c);
    }
    for (Truth& t : truth) {
        const auto e = eyes.find(t.photo);
        if (t.view != "profile" || e == eyes.end() || std::isfinite(t.eyes[0]) || std::isfinite(t.eyes[2])) continue;
        // A contradiction between the two files means one label is wrong, and the side chosen
        // below depends on it, so the run stops. An empty facing or "-" makes no claim and is
        // filled in.
        if (!t.facing.empty() && t.facing != "-" && t.facing != e->second[1])
            throw std::runtime_error(file + ": " + t.photo + " faces the other way in the truth file");
        // A nose to the left fills the left eye's slots 0 and 1, a nose to the right slots 2 and
        // 3. The other pair stays NAN, which is how later code knows the side of the shown eye.
        const int at = e->second[1] == "L" ? 0 : 2;
        t.eyes[at] = numberOf(e->second[2]), t.eyes[at + 1] = numberOf(e->second[3]);
        t.facing = e->second[1];
    }
}

// Gives up after 600000 ms, ten minutes, and returns false. Events are processed between checks
// rather than sleeping, so work that needs this thread's event loop to finish can do so.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(600000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Returns a null image when decoding fails; callers test for that. The bytes are copied unswapped,
// so despite the RGB888 format the channels stand in the decoder's order, and code that shows or
// writes the picture calls rgbSwapped() first. Differences between two such images need no swap.
QImage decodedFull(const QString& path) {
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult result;
    if (!vmplat::imageio::decodeImage(path.toStdString(), o, result)) return {};
    QImage out(result.full.width, result.full.height, QImage::Format_RGB888);
    // Copied row by row because QImage pads each scan line to a multiple of four bytes: a row 5
    // pixels wide holds 15 bytes of colour but takes 16.
    for (int y = 0; y < out.height(); ++y)
        std::memcpy(out.scanLine(y), result.full.row(y), size_t(out.width()) * 3);
    return out;
}

// Saves to target and reads that file back, so the pixels compared are those that reached the
// disk. Any status but 0 gives a null image. The target file is left behind for the caller or the
// scratch folder's removal.
QImage savedWith(const QString& source, const QString& target, const QVMRParams& params,
                 const QList<VMR_FACE>& faces) {
    QVMRPlatform platform(0);
    if (platform.save(source, target, params, nullptr, nullptr, nullptr, nullptr, nullptr, faces) != 0) return {};
    return decodedFull(target);
}

// Pixels whose colour differs between the two images, as a mask (empty when sizes differ).
std::vector<uint8_t> changed(const QImage& a, const QImage& b) {
    // A failed save arrives here as a null image, so an empty mask also signals failure, and
    // callers throw on it. Testing a alone is enough: a null b differs in size from any a that is
    // not null.
    if (a.isNull() || a.size() != b.size()) return {};
    std::vector<uint8_t> mask(size_t(a.width()) * a.height(), 0);
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        // Any difference in the three channel bytes marks the pixel, even by one level. The step
        // of 3 ties this to images of 24 bits per pixel, as decodedFull returns.
        for (int x = 0; x < a.width(); ++x) mask[size_t(y) * a.width() + x] = std::memcmp(p + 3 * x, q + 3 * x, 3) != 0;
    }
    return mask;
}

constexpr size_t kRegionPixels = 16;

struct Region {
    double cx = 0, cy = 0;
    size_t pixels = 0;
};

// Connected regions of a mask (pixels up to two apart join).
std::vector<Region> regionsOf(std::vector<uint8_t> mask, int w, int h) {
    // A flood fill with its own stack, so a large region cannot exhaust the call stack. The mask
    // is taken by value because visited pixels are erased from it.
    std::vector<Region> out;
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (!mask[size_t(start)]) continue;
        Region r;
        stack.assign(1, start);
        mask[size_t(start)] = 0;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            r.cx += x, r.cy += y, ++r.pixels;
            // The 5 by 5 neighbourhood bridges a gap of one pixel: marks at x 10 and 12 join,
            // marks at 10 and 13 do not unless something links them.
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const size_t j = size_t(ny) * w + nx;
                    // The pixel is cleared when pushed, not when popped. Otherwise several
                    // neighbours could push it, and it would count more than once in the size and
                    // the centre.
                    if (mask[j]) mask[j] = 0, stack.push_back(int(j));
                }
        }
        // cx and cy hold sums until this point and the mean position afterwards. A region has at
        // least its starting pixel, so the division is defined.
        r.cx /= double(r.pixels), r.cy /= double(r.pixels);
        out.push_back(r);
    }
    return out;
}

// Holds a pointer into the vector of labels, which must outlive the results and not be resized.
// The error stays NAN for a missed face and for one without a labelled eye pair, so a NAN alone
// does not mean missed.
struct FaceResult {
    const Truth* truth = nullptr;
    bool found = false;
    double error = NAN;       // the worse eye's distance from its label, in eye distances
    bool eyeOutside = false;  // an eye point outside the labelled face box (profiles)
    retouchmetrics::Point points[2];  // the found face's eye points
};

// Running totals of one table line. Faces counts labels, found counts matched ones, and errors
// holds only matched faces with an eye pair, so the three sizes can differ. A face over 0.5 is
// counted in over02 as well.
struct Row {
    size_t faces = 0, found = 0, over02 = 0, over05 = 0, outsideBox = 0;
    std::vector<double> errors;
    void add(const FaceResult& r) {
        ++faces;
        if (!r.found) return;
        ++found;
        outsideBox += r.eyeOutside;
        if (std::isfinite(r.error)) {
            errors.push_back(r.error);
            over02 += r.error > 0.2;
            over05 += r.error > 0.5;
        }
    }
    // Interpolates between the two nearest ranks. For errors 0.1, 0.2 and 0.4 with q 0.9 the rank
    // is 1.8, giving 0.2 + 0.2 * 0.8 = 0.36. It sorts a copy, so the order of errors stays as
    // added, and an empty list gives NAN.
    double quantile(double q) const {
        if (errors.empty()) return NAN;
        std::vector<double> e = errors;
        std::sort(e.begin(), e.end());
        const double at = q * double(e.size() - 1);
        const size_t lo = size_t(std::floor(at)), hi = std::min(e.size() - 1, lo + 1);
        return e[lo] + (e[hi] - e[lo]) * (at - double(lo));
    }
};

// --retouch: every photo saved through the editor's save path with every face feature off
// ("before") and with each feature set on ("after"), the pair measured face by face.
class RetouchRun {
public:
    // One feature combination to compare with the plain save. The tag joins feature names and
    // levels for use in file names, and zones lists each affected zone once, so that changes
    // beyond them can be told apart.
    struct Set {
        std::string spec, tag;
        std::vector<RetouchSetting> settings;
        std::vector<retouchmetrics::Zone> zones;
        QVMRParams params;
    };

    // Every set starts from the same settings with the face features off, so a pair differs only
    // by what the spec turns on. The options are kept by reference and must outlive this object,
    // as must the scratch folder.
    RetouchRun(const EditorFacesOptions& o, const QString& scratch) : o_(o), scratch_(scratch) {
        QVMRParams before;
        faceFeaturesOff(before.block(0));
        before_ = before;
        for (const std::string& spec : o.retouchSpecs) {
            Set s;
            s.spec = spec;
            s.settings = parseRetouchSpec(spec);
            for (const RetouchSetting& r : s.settings) {
                s.tag += (s.tag.empty() ? "" : "_") + std::string(r.feature->name) + std::to_string(r.level);
                if (std::find(s.zones.begin(), s.zones.end(), r.feature->zone) == s.zones.end())
                    s.zones.push_back(r.feature->zone);
            }
            s.params = before;
            applyRetouch(s.params.block(0), s.settings);
            sets_.push_back(std::move(s));
        }
        if (!o.save.empty() && !QDir().mkpath(QString::fromStdString(o.save)))
            throw std::runtime_error("cannot make the folder " + o.save);
        // At least one thread, whatever the option says. An expiry timeout of -1 keeps idle
        // threads alive between photos instead of ending and recreating them.
        pool_.setMaxThreadCount(std::max(1, o.threads));
        pool_.setExpiryTimeout(-1);
    }

    // Needed when an exception skips finish(). Members are destroyed in reverse order, so errors_
    // and mutex_ would go before pool_, and a task still running could report a failure into
    // destroyed members.
    ~RetouchRun() { pool_.waitForDone(); }

    // Schedules one photo: its before save, then each set's after save and figures.
    void add(const std::string& photo, const QString& path, const QList<VMR_FACE>& faces,
             const std::vector<const Truth*>& labelled) {
        // Shared ownership: photos_ keeps the record for the tables and each queued task holds its
        // own reference. The label data is copied in, so tasks do not reach back into the caller's
        // rows.
        auto p = std::make_shared<Photo>();
        p->name = photo;
        p->path = path;
        p->faces = faces;
        for (const Truth* t : labelled) {
            retouchmetrics::FaceTruth f;
            f.x = t->x, f.y = t->y, f.w = t->w, f.h = t->h;
            f.hasEyes = t->hasEyes();
            f.eyeL = {t->eyes[0], t->eyes[1]};
            f.eyeR = {t->eyes[2], t->eyes[3]};
            f.landmarks = t->landmarks;
            p->truths.push_back(f);
            p->views.push_back(t->view);
        }
        // Sized before any task starts. Each task then writes only its own set's row, so the
        // figures need no lock and no vector grows while threads write to it.
        p->figures.assign(sets_.size(), std::vector<retouchmetrics::FaceFigures>(p->truths.size()));
        p->pending = int(sets_.size());
        photos_.push_back(p);
        // A photo without labelled faces has nothing to measure, so it stays in the list but costs
        // no save.
        if (p->truths.empty()) return;
        pool_.start([this, p] { runBefore(p); });
    }

    // Waits for every save, prints the tables; throws when a save or a write failed.
    void finish() {
        // Covers the after saves too: runBefore queues them before it returns, so the pool is not
        // idle between the two stages. Reading the figures before this would race with the tasks
        // that write them.
        pool_.waitForDone();
        {
            // Only the first recorded failure is reported. Throwing before any table is printed
            // keeps faces whose figures were never filled out of the output.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!errors_.empty()) throw std::runtime_error(errors_.front());
        }
        std::printf("## Retouch, face by face\n\n");
        std::printf("Each photo saved through the editor's save path (default preset) with every face feature off, "
                    "then with the feature set on. Per labelled face: face pixels changed by more than %d levels, the "
                    "mean change over the face (levels), face pixels changed by more than %d outside the features' own "
                    "zones, the luma high-pass texture kept (5th percentile over %d x %d cells of the face), the same "
                    "with each cell matched to where its content came from (moved), the largest step of the difference image beyond the photo's own (levels), and pixels changed by more "
                    "than %d round the face outside every face grown by a fifth (share, count, largest change).\n\n",
                    retouchmetrics::kChangedLevels, retouchmetrics::kChangedLevels, retouchmetrics::kCell,
                    retouchmetrics::kCell, retouchmetrics::kChangedLevels);
        for (size_t k = 0; k < sets_.size(); ++k) {
            std::printf("### %s\n\n", sets_[k].spec.c_str());
            std::printf("| photo | face | view | changed | mean change | outside own zone | texture kept | texture kept, "
                        "moved | largest step | outside face |\n|---|---|---|---|---|---|---|---|---|---|\n");
            for (const auto& p : photos_)
                for (size_t i = 0; i < p->truths.size(); ++i) {
                    const retouchmetrics::FaceFigures& f = p->figures[k][i];
                    std::printf("| %s | %zu | %s | %s | %.2f | %s | %s | %s | %.1f | %s, %zu, %d |\n", p->name.c_str(),
                                i + 1, p->views[i].c_str(), percent(f.changedShare).c_str(), f.meanChange,
                                percent(f.outsideZoneShare).c_str(), fixed(f.textureKept).c_str(),
                                fixed(f.textureKeptMoved).c_str(), f.largestStep,
                                percent(f.outsideFaceShare).c_str(), f.outsideFacePixels, f.outsideFaceMost);
                }
            std::printf("\n");
        }
        std::printf("## Retouch, summary over the faces\n\n");
        std::printf("Median and worst face of each column; the zone column over the faces with eyes and mouth placed "
                    "(labelled points or eyes), the texture column over the faces with textured cells.\n");
        // All faces, then each view when the photos have more than one.
        std::vector<std::string> views;
        // Collects only the views that occur, so a run of frontal photos alone prints a single
        // table instead of the same one twice.
        for (const auto& p : photos_)
            for (const std::string& v : p->views)
                if (std::find(views.begin(), views.end(), v) == views.end()) views.push_back(v);
        std::sort(views.begin(), views.end(), [](const std::string& a, const std::string& b) { return viewOrder(a) < viewOrder(b); });
        // The empty name stands for all views. It goes in after the sort, because viewOrder would
        // rank it with the profiles.
        if (views.size() > 1) views.insert(views.begin(), std::string());
        for (const std::string& group : views) {
            size_t faces = 0;
            for (const auto& p : photos_)
                for (const std::string& v : p->views) faces += group.empty() || v == group;
            std::printf("\n### %s (%zu faces)\n\n", group.empty() ? "all views" : viewName(group), faces);
            std::printf("| feature set | changed, median / max | mean change, median / max | outside own zone, median / "
                        "max | texture kept, median / min | texture kept moved, median / min | largest step, median / max | "
                        "outside face, median / max (largest change) |\n|---|---|---|---|---|---|---|---|\n");
            for (size_t k = 0; k < sets_.size(); ++k) {
                std::vector<double> changed, mean, zone, texture, moved, step, outside;
                int most = 0;
                std::string leastTexture, leastMoved, mostStep, mostZone;
                // Starting values that the first finite figure beats: infinity where the smallest
                // is sought, -1 where the largest is, so that a share of exactly 0 still records
                // its face.
                double lt = INFINITY, lm = INFINITY, ms = -1, mz = -1;
                for (const auto& p : photos_)
                    for (size_t i = 0; i < p->truths.size(); ++i) {
                        if (!group.empty() && p->views[i] != group) continue;
                        const retouchmetrics::FaceFigures& f = p->figures[k][i];
                        // The number tells apart several faces of one photo and matches the face
                        // column of the tables above, which also counts from 1.
                        const std::string face = p->truths.size() > 1 ? p->name + " " + std::to_string(i + 1) : p->name;
                        changed.push_back(f.changedShare);
                        mean.push_back(f.meanChange);
                        // A figure that could not be measured is left out of its column instead of
                        // being taken as 0, so the columns of one line may rest on different
                        // numbers of faces.
                        if (std::isfinite(f.outsideZoneShare)) {
                            zone.push_back(f.outsideZoneShare);
                            if (f.outsideZoneShare > mz) mz = f.outsideZoneShare, mostZone = face;
                        }
                        if (std::isfinite(f.textureKept)) {
                            texture.push_back(f.textureKept);
                            if (f.textureKept < lt) lt = f.textureKept, leastTexture = face;
                        }
                        if (std::isfinite(f.textureKeptMoved)) {
                            moved.push_back(f.textureKeptMoved);
                            if (f.textureKeptMoved < lm) lm = f.textureKeptMoved, leastMoved = face;
                        }
                        step.push_back(f.largestStep);
                        if (f.largestStep > ms) ms = f.largestStep, mostStep = face;
                        if (std::isfinite(f.outsideFaceShare)) outside.push_back(f.outsideFaceShare);
                        most = std::max(most, f.outsideFaceMost);
                    }
                // The face named beside a worst value, when it is not a tie of nothing.
                auto named = [](const std::string& value, const std::string& face, bool worth) {
                    return worth && !face.empty() ? value + " (" + face + ")" : value;
                };
                // The worst face is named only when its value says something: a texture below 1 or
                // a change above 0. If every face keeps a zone share of 0, naming the first one
                // would suggest a problem where there is none.
                std::printf("| %s | %s / %s | %.2f / %.2f | %s / %s | %s / %s | %s / %s | %.1f / %s | %s / %s (%d) |\n",
                            sets_[k].spec.c_str(), percent(median(changed)).c_str(), percent(largest(changed)).c_str(),
                            median(mean), largest(mean), percent(median(zone)).c_str(),
                            named(percent(largest(zone)), mostZone, mz > 0).c_str(), fixed(median(texture)).c_str(),
                            named(fixed(smallest(texture)), leastTexture, lt < 1).c_str(), fixed(median(moved)).c_str(),
                            named(fixed(smallest(moved)), leastMoved, lm < 1).c_str(), median(step),
                            named(fixed1(largest(step)), mostStep, ms > 0).c_str(), percent(median(outside)).c_str(),
                            percent(largest(outside)).c_str(), most);
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    // State of one photo across its tasks. The first fields are set before the first task starts,
    // before and zones are filled by runBefore and then only read by the sets, and figures has one
    // row per set.
    struct Photo {
        std::string name;
        QString path;
        QList<VMR_FACE> faces;
        std::vector<retouchmetrics::FaceTruth> truths;
        std::vector<std::string> views;
        std::vector<std::vector<retouchmetrics::FaceFigures>> figures;  // [set][face]
        // Kept while the photo's sets run.
        std::shared_ptr<const QImage> before;
        std::vector<retouchmetrics::FaceZones> zones;
        // Number of sets still to finish. It is atomic because sets of the same photo may end on
        // different threads at once, and exactly one of them must see it reach 0.
        std::atomic<int> pending{0};
    };

    // Takes a share from 0 to 1: 0.0345 prints as "3.45%". The three formatters print a dash for a
    // figure that was not measured.
    static std::string percent(double share) {
        if (!std::isfinite(share)) return "-";
        char b[32];
        std::snprintf(b, sizeof b, "%.2f%%", 100 * share);
        return b;
    }
    static std::string fixed(double v) {
        if (!std::isfinite(v)) return "-";
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", v);
        return b;
    }
    static std::string fixed1(double v) {
        if (!std::isfinite(v)) return "-";
        char b[32];
        std::snprintf(b, sizeof b, "%.1f", v);
        return b;
    }
    // Sort rank of a view: frontal, half, then anything else as profile.
    static int viewOrder(const std::string& v) { return v == "frontal" ? 0 : v == "half" ? 1 : 2; }
    static const char* viewName(const std::string& v) {
        return v == "frontal" ? "frontal" : v == "half" ? "half-profile" : "profile";
    }
    // Takes a copy to sort. An even count averages the middle two, so 1, 2, 3 and 10 give 2.5.
    static double median(std::vector<double> v) {
        if (v.empty()) return NAN;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    static double largest(const std::vector<double>& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }
    static double smallest(const std::vector<double>& v) { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }

    // Worker threads record failures here instead of throwing, since an exception must not leave a
    // pool task; finish() raises the first one on the caller's thread.
    void fail(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(message);
    }

    // Borrows the pixels without copying them, so the image must stay alive and unchanged while
    // the view is in use. The stride is the padded line length, which may exceed three times the
    // width.
    static retouchmetrics::RgbView view(const QImage& i) {
        retouchmetrics::RgbView v;
        v.width = i.width(), v.height = i.height(), v.stride = size_t(i.bytesPerLine()), v.pixels = i.constBits();
        return v;
    }

    // Saved through the platform as the editor's save does, then decoded; the scratch file goes.
    QImage saved(const Photo& p, const QVMRParams& params, const QString& suffix) {
        // Sets of one photo can be saved at the same time, so the suffix ("before" or the set's
        // index) keeps their scratch files apart.
        const QString target = scratch_ + "/" + QString::fromStdString(p.name) + "_" + suffix + ".tif";
        // The decoded rows are the platform's B, G, R order.
        QImage out = savedWith(p.path, target, params, p.faces).rgbSwapped();
        // Removed at once, since the decoded copy is all that is needed and a long list of photos
        // would otherwise fill the scratch folder. A failed save still passes through here and
        // returns a null image.
        QFile::remove(target);
        return out;
    }

    // An 8-bit PNG of the photo's size, through a temporary name renamed over the target.
    void write(const QImage& image, const std::string& name) {
        if (o_.save.empty()) return;
        const QString target = QString::fromStdString(o_.save + "/" + name);
        QSaveFile file(target);
        QImageWriter writer(&file, "png");
        // The steps run in order and stop at the first failure; without commit() the target keeps
        // its former content. The message comes from the image writer if it recorded an error,
        // otherwise from the file.
        if (!file.open(QIODevice::WriteOnly) || !writer.write(image) || !file.commit())
            fail("cannot write " + target.toStdString() + ": " +
                 (writer.error() != QImageWriter::UnknownError ? writer.errorString() : file.errorString()).toStdString());
    }

    // First stage, once per photo. If the save fails, the sets are never queued, because there
    // would be nothing to compare them with, and the recorded error makes finish() throw.
    void runBefore(const std::shared_ptr<Photo>& p) {
        QImage before = saved(*p, before_, "before");
        if (before.isNull()) return fail("cannot save " + p->path.toStdString() + " with every face feature off");
        write(before, p->name + ".before.png");
        for (const retouchmetrics::FaceTruth& t : p->truths)
            p->zones.push_back(retouchmetrics::zonesOf(t, before.width(), before.height()));
        // The picture and the zones must be in place before the sets are queued below: those tasks
        // read both without a lock and rely on nobody changing them meanwhile.
        p->before = std::make_shared<const QImage>(std::move(before));
        // Ahead of the next photos' before saves, so that few photos are held at a time.
        for (size_t k = 0; k < sets_.size(); ++k) pool_.start([this, p, k] { runSet(p, k); }, 1);
    }

    // Second stage, once per photo and set. Sets of one photo may run side by side, as they share
    // only data they read and write to separate rows of figures.
    void runSet(const std::shared_ptr<Photo>& p, size_t k) {
        const QImage after = saved(*p, sets_[k].params, QString::number(k));
        if (after.isNull() || after.size() != p->before->size()) {
            fail("cannot save " + p->path.toStdString() + " with " + sets_[k].spec);
        } else {
            // With a single set the name stays plain; with several, the tag keeps them from
            // overwriting one another's picture.
            write(after, p->name + (sets_.size() == 1 ? ".after.png" : ".after." + sets_[k].tag + ".png"));
            const retouchmetrics::RgbView b = view(*p->before), a = view(after);
            for (size_t i = 0; i < p->truths.size(); ++i) {
                // The other faces of the photo are handed over so that a change belonging to a
                // neighbour is not held against this face. The pointers lead into p->zones, which
                // stays untouched until the last set is done.
                std::vector<const retouchmetrics::FaceZones*> others;
                for (size_t j = 0; j < p->zones.size(); ++j)
                    if (j != i) others.push_back(&p->zones[j]);
                p->figures[k][i] = retouchmetrics::measureFace(b, a, p->zones[i], sets_[k].zones, others);
            }
        }
        // Reached after a failed save as well, or the count would never get to 0. The set that
        // finishes last frees the large before picture, which otherwise would be held until the
        // tables are printed.
        if (--p->pending == 0) {
            p->before.reset();
            p->zones.clear();
        }
    }

    // Declared ahead of the pool and used by its tasks, as are the scratch path, the sets and the
    // photos.
    const EditorFacesOptions& o_;
    const QString scratch_;
    QVMRParams before_;
    std::vector<Set> sets_;
    std::vector<std::shared_ptr<Photo>> photos_;
    QThreadPool pool_;
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

}  // namespace

// Runs the whole evaluation and returns 0; bad input and failed saves come out as exceptions. The
// order matters: application and plugin folder first, then labels, photos one after another, and
// last the tables.
int runEditorFaces(const EditorFacesOptions& o) {
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin. Offscreen lets the tool run without a display, and a value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    // QApplication keeps references to argc and argv, so these locals must live as long as app
    // does.
    char name[] = "vm_faceeval";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Environment::setAppName("Velmora Trovane");
    const QString plugins = qEnvironmentVariableIsEmpty("VM_PLUGIN_DIR")
                                ? QCoreApplication::applicationDirPath() + "/VMPlugin"
                                : QString::fromLocal8Bit(qgetenv("VM_PLUGIN_DIR"));
    Environment::setPluginFolder(plugins);

    if (!QFileInfo(QString::fromStdString(o.photos)).isDir()) throw std::runtime_error("no photo folder " + o.photos);
    std::vector<Truth> truth = readTruth(o.truth, o.persons);
    if (!o.profileEyes.empty()) addProfileEyes(o.profileEyes, truth);
    if (!o.retouchSpecs.empty()) {
        // The retouch zones follow the labelled points: the truth file's own, else the bundle's
        // for its face ids (photos.tsv's squares are the crops' squares).
        std::map<long, std::vector<retouchmetrics::Point>> crops;
        // The landmark file is read only if some row has a face id but no points of its own. If
        // the file is absent, a message is printed and the run goes on with the eyes alone.
        bool wanted = false;
        for (const Truth& t : truth) wanted = wanted || (t.landmarks.empty() && t.faceId >= 0);
        if (wanted && !o.landmarks.empty()) {
            if (QFileInfo::exists(QString::fromStdString(o.landmarks)))
                crops = retouchmetrics::readCropLandmarks(o.landmarks);
            else
                std::fprintf(stderr, "vm_faceeval: no %s: the zones follow the labelled eyes\n", o.landmarks.c_str());
        }
        for (Truth& t : truth) {
            if (!t.landmarks.empty() || t.status != "face" || !crops.count(t.faceId)) continue;
            std::vector<retouchmetrics::Point> p = retouchmetrics::cropToPhoto(crops[t.faceId], t.x, t.y, t.w, t.h);
            // Points of another record, or a square that is not the crop's, would misplace every zone.
            if (t.hasEyes()) {
                // Indices 36 to 41 and 42 to 47 outline the two eyes in the usual 68-point face
                // layout. Their means stand in for the eye centres and are compared with the
                // labelled ones.
                double lx = 0, ly = 0, rx = 0, ry = 0;
                for (int i = 0; i < 6; ++i) lx += p[size_t(36 + i)].x / 6, ly += p[size_t(36 + i)].y / 6;
                for (int i = 0; i < 6; ++i) rx += p[size_t(42 + i)].x / 6, ry += p[size_t(42 + i)].y / 6;
                const double off = std::max(std::hypot(lx - t.eyes[0], ly - t.eyes[1]), std::hypot(rx - t.eyes[2], ry - t.eyes[3]));
                // With eyes 80 pixels apart, a mean more than 8 pixels off rejects the points. The
                // row then keeps its landmarks empty rather than taking wrong ones; a face without
                // labelled eyes cannot be checked and takes the points as they are.
                if (off > 0.1 * t.eyeDistance()) {
                    std::fprintf(stderr, "vm_faceeval: the points of face %ld lie off the eyes of %s: not used\n", t.faceId,
                                 t.photo.c_str());
                    continue;
                }
            }
            t.landmarks = std::move(p);
        }
    }
    std::vector<std::string> photos;
    // Groups the rows by photo, while photos keeps the order of first mention so that output
    // follows the list. The pointers lead into truth, which must not grow or be reordered from
    // here on.
    std::map<std::string, std::vector<const Truth*>> rowsOf;
    for (const Truth& t : truth) {
        if (!rowsOf.count(t.photo)) photos.push_back(t.photo);
        rowsOf[t.photo].push_back(&t);
    }
    if (photos.empty()) throw std::runtime_error(o.truth + " lists no photo");

    // Declared before retouchRun, so it is destroyed after it: the pool's tasks are finished by
    // the time the folder and its contents are deleted.
    QTemporaryDir scratch;
    if (!scratch.isValid()) throw std::runtime_error("no scratch folder");
    // Face tools alone, every feature off: what a red-eye or teeth pass changes shows alone
    // (with the default preset every later face feature moves pixels when red-eye did).
    auto faceToolsOnly = [](VMRParams& b) {
        b.bGroupTone = b.bGroupColor = b.bGroupDetails = b.bGroupLooks = b.bGroupPreprocess = 0;
        b.bGroupQuickCorrect = 0;
        b.bGroupFace = b.bGroupEyes = b.bGroupSkin = b.bGroupMakeup = 1;
        b.fbSmoothOn = b.fbTeethOn = b.fbFaceSlimOn = b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = b.fbEyeCirclesOn = 0;
        b.fbCatchlightOn = b.fbBlemishOn = b.fbDeflashOn = b.fbSkinToningOn = b.fbBlushOn = b.fbLipSharpOn = 0;
        b.bMascara = b.bEyeshadow = b.bEyeliner = b.bLipstick = b.bLipliner = 0;
        b.redeye = 0;
    };
    QVMRParams defaults;
    // Read from untouched settings before faceToolsOnly clears the field, so that the check
    // measures whatever the default preset has.
    const int autoRedEye = defaults.block(0).redeye;
    QVMRParams redEye, noRedEye;
    // These two settings differ in the red-eye field alone, which lets any pixel that differs
    // between their saves be put down to red-eye.
    faceToolsOnly(redEye.block(0));
    redEye.block(0).redeye = autoRedEye;
    faceToolsOnly(noRedEye.block(0));
    QVMRParams teeth;
    {
        VMRParams& b = teeth.block(0);
        faceToolsOnly(b);
        b.fbTeethOn = 1;
        b.fbTeeth = 100;
    }

    QVMRParams eyes;
    {
        VMRParams& b = eyes.block(0);
        faceToolsOnly(b);
        b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = 1;
        b.fbEyeEnhance = b.fbEyeEnlarge = 100;
    }

    // Every eye feature at 100, for the profiles' hidden eyes.
    QVMRParams allEyes;
    {
        VMRParams& b = allEyes.block(0);
        faceToolsOnly(b);
        applyRetouch(b, parseRetouchSpec("eye-enhance=100,eye-enlarge=100,dark-circles=100,catchlights=100,"
                                         "eyeliner=100,mascara=100,eyeshadow=100"));
    }

    // Copied from the eye settings and extended, so the picture crops show both retouches in one
    // save. The measurements below use separate settings to keep their effects apart.
    QVMRParams eyesAndTeeth = eyes;
    eyesAndTeeth.block(0).fbTeethOn = 1;
    eyesAndTeeth.block(0).fbTeeth = 100;

    std::unique_ptr<RetouchRun> retouchRun;
    if (!o.retouchSpecs.empty()) retouchRun = std::make_unique<RetouchRun>(o, scratch.path());

    std::vector<FaceResult> results;
    size_t falseFaces = 0, redEyeOutside = 0, teethAbove = 0, noFacePhotos = 0;
    size_t eyeFaces = 0, eyesUntouched = 0, eyeForehead = 0;
    // One line of the profile table. A missed profile is listed too, with its figures left at
    // their defaults and printed as dashes.
    struct ProfileRow {
        std::string photo;
        bool found = false;
        retouchmetrics::ProfileEyeFigures figures;
    };
    std::vector<ProfileRow> profileRows;
    std::vector<std::string> notes;
    ImageLoader loader(true);
    // Handles one photo from loading to unloading and adds to the counters and lists above.
    // Results gain exactly one entry per labelled face, in row order, which the profile step
    // further down relies on.
    auto runPhoto = [&](const std::string& photo) {
        const QString path = QString::fromStdString(o.photos + "/" + photo + ".jpg");
        if (!QFileInfo::exists(path)) throw std::runtime_error("no photo " + path.toStdString());
        auto image = SharedVmrImage::create(path);
        image->setVisibilityStatus(Shown);
        const QFuture<void> loading = loader.load(image);
        // The future is polled while events run. A timeout and a load that ends without a face
        // model are treated alike: the run stops instead of counting the photo's faces as missed.
        if (!waitFor([&] { return loading.isFinished(); }) || !image->sfbFacesModel())
            throw std::runtime_error("cannot open " + path.toStdString());
        QList<VMR_FACE> found;
        for (const SFBFace& f : image->sfbFacesModel()->faces()) found << f.face;
        // The faces a save of the document hands the platform: those the editor shows.
        const QList<VMR_FACE> documentFaces = facesShownFor(*image);

        // For the crops, the photo as saved with Eye Enhance, Eye Enlarge and Teeth Whitening at 100.
        QImage retouched;
        if (!o.crops.empty() && o.retouch)
            retouched = savedWith(path, scratch.path() + "/" + QString::fromStdString(photo) + "_crops.tif", eyesAndTeeth,
                                  documentFaces);

        // One to one: each labelled face takes the unclaimed found box nearest to the middle
        // of its eyes (its box centre without eyes) among those holding that point.
        std::vector<bool> claimed(size_t(found.size()), false);
        // Rows with status "none" go into neither list, so any box found on such a photo ends up
        // as a false face.
        std::vector<const Truth*> labelled, ignored;
        for (const Truth* t : rowsOf[photo]) {
            if (t->status == "face")
                labelled.push_back(t);
            else if (t->status == "none")
                ++noFacePhotos;
            else
                ignored.push_back(t);
        }
        for (const Truth* t : labelled) {
            // The middle of the eyes is preferred because a found box and a labelled square may be
            // framed differently. Profiles with one labelled eye have no pair and use the centre
            // of their square.
            const double mx = t->hasEyes() ? (t->eyes[0] + t->eyes[2]) / 2 : t->x + t->w / 2;
            const double my = t->hasEyes() ? (t->eyes[1] + t->eyes[3]) / 2 : t->y + t->h / 2;
            int best = -1;
            double bestDistance = 1e300;
            for (int i = 0; i < found.size(); ++i) {
                const VMR_FACE& f = found[i];
                // A box already taken is passed over, so two labels cannot both count the same
                // detection. Labels choose in row order, and an earlier choice is not
                // reconsidered.
                if (claimed[size_t(i)] || mx < f.x || mx > f.x + f.width || my < f.y || my > f.y + f.height) continue;
                const double d = std::hypot(f.x + f.width / 2.0 - mx, f.y + f.height / 2.0 - my);
                if (d < bestDistance) bestDistance = d, best = i;
            }
            FaceResult r;
            r.truth = t;
            if (best >= 0) {
                claimed[size_t(best)] = true;
                const VMR_FACE& f = found[best];
                r.found = true;
                if (t->hasEyes()) {
                    // Dividing by the eye distance makes large and small faces comparable. With
                    // eyes 60 pixels apart and misses of 6 and 15 pixels, the error is 15 / 60 =
                    // 0.25, which counts as over 0.2.
                    const double d = t->eyeDistance();
                    r.error = std::max(std::hypot(f.eye1X - t->eyes[0], f.eye1Y - t->eyes[1]),
                                       std::hypot(f.eye2X - t->eyes[2], f.eye2Y - t->eyes[3])) /
                              d;
                }
                r.eyeOutside = !t->contains(f.eye1X, f.eye1Y) || !t->contains(f.eye2X, f.eye2Y);
                r.points[0] = {double(f.eye1X), double(f.eye1Y)};
                r.points[1] = {double(f.eye2X), double(f.eye2Y)};
            }
            results.push_back(r);
            if (!o.crops.empty()) {
                // The face at 100%: labelled eyes green, the face's box and eye points yellow.
                const double side = t->hasEyes() ? 3.2 * t->eyeDistance() : 1.4 * t->w;
                // The square is 3.2 eye distances wide, or 1.4 box widths without an eye pair,
                // centred on the point used for matching. It may reach past the photo's edge;
                // QImage::copy accepts that and fills the rest.
                const QRectF around(mx - side / 2, my - side / 2, side, side);
                QImage full = decodedFull(path);
                QImage crop = full.copy(around.toRect()).rgbSwapped().convertToFormat(QImage::Format_RGB32);
                QPainter paint(&crop);
                // Shifts the painter so that the marks below can be drawn in photo coordinates.
                // The pen grows with the crop to stay visible: 2 pixels up to a side of 600, 4 at
                // 1200.
                paint.translate(-around.topLeft());
                const double pen = std::max(2.0, side / 300);
                paint.setPen(QPen(Qt::green, pen));
                if (t->hasEyes())
                    for (int k = 0; k < 2; ++k) paint.drawEllipse(QPointF(t->eyes[2 * k], t->eyes[2 * k + 1]), 3 * pen, 3 * pen);
                if (best >= 0) {
                    const VMR_FACE& f = found[best];
                    paint.setPen(QPen(Qt::yellow, pen));
                    paint.drawRect(f.x, f.y, f.width, f.height);
                    paint.drawLine(QPointF(f.eye1X - 5 * pen, f.eye1Y), QPointF(f.eye1X + 5 * pen, f.eye1Y));
                    paint.drawLine(QPointF(f.eye1X, f.eye1Y - 5 * pen), QPointF(f.eye1X, f.eye1Y + 5 * pen));
                    paint.drawLine(QPointF(f.eye2X - 5 * pen, f.eye2Y), QPointF(f.eye2X + 5 * pen, f.eye2Y));
                    paint.drawLine(QPointF(f.eye2X, f.eye2Y - 5 * pen), QPointF(f.eye2X, f.eye2Y + 5 * pen));
                }
                paint.end();
                QDir().mkpath(QString::fromStdString(o.crops));
                // The number is the count of results so far over the whole run, not within the
                // photo, so no two faces share a file name.
                const std::string stem = o.crops + "/" + photo + "_" + std::to_string(results.size());
                crop.save(QString::fromStdString(stem + ".png"));
                // The same square of the retouched save, unmarked.
                if (!retouched.isNull())
                    retouched.copy(around.toRect()).rgbSwapped().save(QString::fromStdString(stem + "_retouched.png"));
            }
            if (o.verbose) {
                std::fprintf(stderr, "%s %s: %s", photo.c_str(), t->view.c_str(), r.found ? "found" : "missed");
                if (r.found)
                    std::fprintf(stderr, " box %d,%d %dx%d yaw %d eyes %d,%d %d,%d error %.3f%s", found[best].x, found[best].y,
                                 found[best].width, found[best].height, found[best].yaw, found[best].eye1X, found[best].eye1Y,
                                 found[best].eye2X, found[best].eye2Y, r.error, r.eyeOutside ? " outside" : "");
                std::fprintf(stderr, "\n");
            }
        }
        // Boxes no label claimed. One whose centre lies in an ignored region is dropped; the
        // others count as false faces, including a second box on a face that already has its
        // match.
        for (int i = 0; i < found.size(); ++i) {
            if (claimed[size_t(i)]) continue;
            const VMR_FACE& f = found[i];
            bool onIgnored = false;
            for (const Truth* t : ignored)
                onIgnored = onIgnored || t->contains(f.x + f.width / 2.0, f.y + f.height / 2.0);
            if (onIgnored) continue;
            ++falseFaces;
            notes.push_back(photo + ": false face " + std::to_string(f.x) + "," + std::to_string(f.y) + " " +
                            std::to_string(f.width) + "x" + std::to_string(f.height));
        }

        // Red-eye: the regions (16 pixels or more) the default preset's red-eye setting changes,
        // against the same save without it, face tools otherwise off; a region counts outside when its centre is further
        // than a third of an eye distance from every labelled eye.
        if (o.retouch) {
            // Several photos share the scratch folder, so its file names start with the photo's
            // name.
            const QString base = scratch.path() + "/" + QString::fromStdString(photo);
            const QImage withRedEye = savedWith(path, base + "_redeye.tif", redEye, documentFaces);
            const QImage without = savedWith(path, base + "_noredeye.tif", noRedEye, documentFaces);
            const std::vector<uint8_t> mask = changed(withRedEye, without);
            if (mask.empty()) throw std::runtime_error("cannot save " + path.toStdString());
            for (const Region& r : regionsOf(mask, withRedEye.width(), withRedEye.height())) {
                // Specks of a few pixels are rounding beside what the pass did, not a region.
                if (r.pixels < kRegionPixels) continue;
                bool inEye = false;
                for (const Truth* t : labelled) {
                    if (!t->hasEyes()) continue;
                    // A third of the eye distance on either side: with eyes 90 pixels apart, a
                    // region centred within 30 pixels of a labelled eye belongs to it. On a photo
                    // without labelled eye pairs, each region counts as outside.
                    const double reach = t->eyeDistance() / 3;
                    inEye = inEye || std::hypot(r.cx - t->eyes[0], r.cy - t->eyes[1]) <= reach ||
                            std::hypot(r.cx - t->eyes[2], r.cy - t->eyes[3]) <= reach;
                }
                if (inEye) continue;
                ++redEyeOutside;
                notes.push_back(photo + ": red-eye region of " + std::to_string(r.pixels) + " pixels at " +
                                std::to_string(int(r.cx)) + "," + std::to_string(int(r.cy)));
            }
            // Teeth Whitening 100 alone against the decoded pixels: changes above the eye line of the
            // labelled face whose eye middle lies nearest.
            const QImage plain = decodedFull(path);
            // The comparison is with the decoded photo itself and not with another save, so
            // anything this save changes above the eyes shows up.
            const QImage whitened = savedWith(path, base + "_teeth.tif", teeth, documentFaces);
            const std::vector<uint8_t> teethMask = changed(plain, whitened);
            if (teethMask.empty()) throw std::runtime_error("cannot save " + path.toStdString());
            size_t above = 0;
            for (int y = 0; y < plain.height(); ++y)
                for (int x = 0; x < plain.width(); ++x) {
                    // Each changed pixel is assigned to the nearest face by its eye middle, so in
                    // a group photo the mouth of a face in the back row is not judged by the eye
                    // line of one below it.
                    if (!teethMask[size_t(y) * plain.width() + x]) continue;
                    const Truth* nearest = nullptr;
                    double best = 1e300;
                    for (const Truth* t : labelled) {
                        if (!t->hasEyes()) continue;
                        const double d = std::hypot(x - (t->eyes[0] + t->eyes[2]) / 2, y - (t->eyes[1] + t->eyes[3]) / 2);
                        if (d < best) best = d, nearest = t;
                    }
                    if (!nearest) continue;
                    // The sign of a cross product tells the side of the eye line, also for a
                    // tilted head. For eyes at (100,200) and (160,200), pixel (130,190) gives 60 *
                    // -10 = -600 and is above; (130,210) gives +600 and is below.
                    const double ex = nearest->eyes[2] - nearest->eyes[0], ey = nearest->eyes[3] - nearest->eyes[1];
                    // Above the line through both eyes: on the forehead's side of it.
                    above += ex * (y - nearest->eyes[1]) - ey * (x - nearest->eyes[0]) < 0;
                }
            teethAbove += above;
            if (above) notes.push_back(photo + ": teeth whitening changed " + std::to_string(above) +
                                       " pixels above the eye line");
            // Eye Enhance and Eye Enlarge 100 alone: each labelled eye changed around it (at least
            // a hundredth of the disk within 0.3 eye distances), and nothing on the forehead (no
            // pixel by more than 2 levels from 0.6 eye distances above the higher eye, over the
            // brows, to 2.5, and 1.6 to either side).
            const QImage enhanced = savedWith(path, base + "_eyes.tif", eyes, documentFaces);
            // The size check protects levels(), which reads both images at the same coordinates
            // without a bounds test.
            if (enhanced.isNull() || enhanced.size() != plain.size())
                throw std::runtime_error("cannot save " + path.toStdString());
            // The largest difference over the three channels, so a change in one colour alone
            // still counts. Coordinates must lie inside the photo; the loops below clamp them.
            auto levels = [&](int x, int y) {
                const uchar* p = plain.constScanLine(y) + 3 * x;
                const uchar* q = enhanced.constScanLine(y) + 3 * x;
                return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
            };
            for (const Truth* t : labelled) {
                if (!t->hasEyes()) continue;
                ++eyeFaces;
                const double d = t->eyeDistance(), r = 0.3 * d;
                bool untouched = false;
                for (int k = 0; k < 2; ++k) {
                    const double ex = t->eyes[2 * k], ey = t->eyes[2 * k + 1];
                    size_t n = 0, area = 0;
                    for (int y = std::max(0, int(ey - r)); y <= std::min(plain.height() - 1, int(ey + r)); ++y)
                        for (int x = std::max(0, int(ex - r)); x <= std::min(plain.width() - 1, int(ex + r)); ++x)
                            if (std::hypot(x - ex, y - ey) <= r) ++area, n += levels(x, y) > 0;
                    // One eye left alone marks the face. For eyes 60 pixels apart the radius is 18
                    // and the disk about 1000 pixels, so about ten must change. A disk wholly
                    // outside the photo has area 0 and does not count as untouched.
                    untouched = untouched || n * 100 < area;
                }
                // The higher eye sets the limit, so on a tilted head the band stays clear of both
                // brows. With that eye at y 300 and a distance of 100, rows 50 to 239 are
                // searched.
                const double mx = (t->eyes[0] + t->eyes[2]) / 2, top = std::min(t->eyes[1], t->eyes[3]);
                size_t forehead = 0;
                // Rows run downwards, so lowest ends as the last row with a change. With the
                // higher eye at 300, a distance of 100 and a last changed row of 230, the note
                // says 70/100.
                int most = 0, lowest = 0;
                for (int y = std::max(0, int(top - 2.5 * d)); y < std::max(0, int(top - 0.6 * d)); ++y)
                    for (int x = std::max(0, int(mx - 1.6 * d)); x < std::min(plain.width(), int(mx + 1.6 * d)); ++x)
                        if (const int c = levels(x, y); c > 2) ++forehead, most = std::max(most, c), lowest = y;
                eyesUntouched += untouched;
                eyeForehead += forehead;
                const std::string face = " (eyes at " + std::to_string(int(t->eyes[0])) + "," + std::to_string(int(t->eyes[1])) + ")";
                if (untouched) notes.push_back(photo + face + ": the eye retouch leaves a labelled eye as it was");
                if (forehead)
                    notes.push_back(photo + face + ": the eye retouch changed " + std::to_string(forehead) +
                                    " pixels on the forehead, by up to " + std::to_string(most) + " levels, reaching down to " +
                                    std::to_string(int(100 * (top - lowest) / d)) + "/100 eye distances above the higher eye");
            }

            // Profiles: the point on the eye the view shows, and every eye feature at 100 against
            // the save without them where the hidden eye's point sits.
            std::vector<size_t> profiles;
            // The loop above appended one result per labelled face of this photo, so its faces are
            // the last labelled.size() entries.
            for (size_t k = results.size() - labelled.size(); k < results.size(); ++k)
                if (results[k].truth->view == "profile") profiles.push_back(k);
            if (!profiles.empty()) {
                // Compared with the save without red-eye made above, not with the decoded photo,
                // so that only the eye features differ between the two.
                const QImage eyed = savedWith(path, base + "_alleyes.tif", allEyes, documentFaces);
                if (eyed.isNull() || eyed.size() != without.size())
                    throw std::runtime_error("cannot save " + path.toStdString());
                auto view = [](const QImage& i) {
                    retouchmetrics::RgbView v;
                    v.width = i.width(), v.height = i.height(), v.stride = size_t(i.bytesPerLine()), v.pixels = i.constBits();
                    return v;
                };
                for (size_t k : profiles) {
                    const FaceResult& r = results[k];
                    const Truth& t = *r.truth;
                    ProfileRow row;
                    row.photo = photo;
                    row.found = r.found;
                    if (r.found) {
                        retouchmetrics::FaceTruth f;
                        f.x = t.x, f.y = t.y, f.w = t.w, f.h = t.h;
                        // One finite eye is enough here, unlike Truth::hasEyes(), since a profile
                        // shows just one. The other eye is passed on as NAN.
                        f.hasEyes = std::isfinite(t.eyes[0]) || std::isfinite(t.eyes[2]);
                        f.eyeL = {t.eyes[0], t.eyes[1]};
                        f.eyeR = {t.eyes[2], t.eyes[3]};
                        f.landmarks = t.landmarks;
                        // Without a facing label, the box's middle against the labelled square's
                        // says nothing: the nose is taken to point where the labelled eye is.
                        const bool noseLeft = t.facing == "L" || (t.facing != "R" && std::isfinite(t.eyes[0]));
                        row.figures = retouchmetrics::measureProfileEyes(view(without), view(eyed), f, noseLeft, r.points);
                    }
                    profileRows.push_back(row);
                }
            }
        }

        // Only queues the work, so the next photo can be loaded while earlier ones are still being
        // saved. The task copies what it needs, and the loaded image can be unloaded right after.
        if (retouchRun) retouchRun->add(photo, path, documentFaces, labelled);

        const QFuture<void> unloading = loader.unload(image);
        waitFor([&] { return unloading.isFinished(); });
        // Waits for background work still running on Qt's global pool before the next photo
        // starts, so the photos do not overlap there.
        QThreadPool::globalInstance()->waitForDone();
        // processEvents does not carry out deferred deletions when no event loop is running, so
        // objects released with deleteLater would pile up from photo to photo without this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    // Person-disjoint folds: the people in a seeded order, dealt out in turn.
    std::map<std::string, int> foldOf;
    // Splitting by person and not by photo keeps a person's other pictures out of the training of
    // the refiner that is tested on them. Faces without a name share the empty one and land in one
    // fold together.
    if (o.folds > 1) {
        std::vector<std::string> people;
        for (const Truth& t : truth)
            if (t.status == "face" && std::find(people.begin(), people.end(), t.person) == people.end())
                people.push_back(t.person);
        // Sorted before shuffling, so the folds depend on the names, the seed and the fold count
        // but not on the order of rows in the file.
        std::sort(people.begin(), people.end());
        uint64_t state = o.seed * 6364136223846793005ull + 1442695040888963407ull;
        for (size_t i = people.size(); i > 1; --i) {
            // A linear congruential generator in wrapping 64-bit arithmetic, written out so that a
            // seed gives the same folds on any standard library. The shift drops the low bits,
            // which repeat with short periods in such generators.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            std::swap(people[i - 1], people[size_t((state >> 33) % i)]);
        }
        // Dealing in turn keeps the fold sizes within one person of each other: 7 people in 3
        // folds give 3, 2 and 2.
        for (size_t i = 0; i < people.size(); ++i) foldOf[people[i]] = int(i % size_t(o.folds));
    }
    std::vector<std::string> foldNotes;
    if (o.folds > 1 && !o.data.empty()) {
        // Each fold's photos are placed by an eye refiner fitted on the bundle's other people
        // alone (its crops and photos; people on no fold's list count as other people), then
        // the shipped refiner comes back.
        for (int k = 0; k < o.folds; ++k) {
            // The filter returns true for people to train on: everyone outside fold k, and anyone
            // the fold map does not know.
            const auto faces = eyerefine::bundleEyeFaces(o.data, [&](const std::string& person) {
                const auto at = foldOf.find(person);
                return at == foldOf.end() || at->second != k;
            });
            vmplat::EyeTrainingReport report;
            const auto started = std::chrono::steady_clock::now();
            auto model = std::make_shared<const vmplat::EyeRefinerModel>(
                vmplat::trainEyeRefiner(faces, o.seed, std::max(1, o.threads), &report));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            char note[256];
            std::snprintf(note, sizeof note,
                          "fitted on %zu faces of the other people in %.0f s: ridge %g, pull %g, eye level %.3f (inner "
                          "median %.3f, over 0.2 %.1f%%)",
                          report.faces, seconds, report.ridge, report.pull, report.eyeLevel, report.innerMedian,
                          100 * report.innerOver02);
            foldNotes.push_back(note);
            // Replaces the refiner for the process from here on, so it must be set before this
            // fold's photos are loaded. Results are thus gathered fold by fold, not in the order
            // of the list.
            vmplat::setEyeRefiner(model);
            for (const std::string& photo : photos) {
                bool inFold = false;
                for (const Truth* t : rowsOf[photo]) {
                    const auto at = foldOf.find(t->person);
                    inFold = inFold || (at != foldOf.end() && at->second == k);
                }
                if (inFold) runPhoto(photo);
            }
        }
        vmplat::setEyeRefiner(nullptr);
        // Photos whose rows name no fold's person (no labelled face) run with the shipped refiner.
        for (const std::string& photo : photos) {
            bool inAny = false;
            for (const Truth* t : rowsOf[photo]) inAny = inAny || foldOf.count(t->person);
            if (!inAny) runPhoto(photo);
        }
    } else {
        // Without training data the shipped refiner serves each photo once. Folds may still be in
        // use then, but only to split the tables.
        for (const std::string& photo : photos) runPhoto(photo);
    }

    // The eye table of a set of faces.
    auto printEyeTable = [](const std::vector<const FaceResult*>& set) {
        // The first three rows hold the views and the fourth the total, so each face is added
        // twice. A view without faces is left out of the table.
        Row rows[4];
        for (const FaceResult* r : set) {
            const int v = r->truth->view == "frontal" ? 0 : r->truth->view == "half" ? 1 : 2;
            rows[v].add(*r);
            rows[3].add(*r);
        }
        std::printf("| | faces found | eye median | eye 90th percentile | over 0.2 | over 0.5 | eye point outside the face box |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        const char* names[4] = {"frontal", "half-profile", "profile", "all views"};
        for (int v = 0; v < 4; ++v) {
            const Row& r = rows[v];
            if (!r.faces) continue;
            // The share is taken over faces with a measured eye error, not over those found;
            // without any it prints a dash instead of dividing by zero.
            auto share = [&](size_t n) {
                char b[32];
                if (r.errors.empty()) return std::string("-");
                std::snprintf(b, sizeof b, "%.1f%% (%zu)", 100.0 * double(n) / double(r.errors.size()), n);
                return std::string(b);
            };
            char median[16] = "-", p90[16] = "-";
            if (!r.errors.empty()) {
                std::snprintf(median, sizeof median, "%.3f", r.quantile(0.5));
                std::snprintf(p90, sizeof p90, "%.3f", r.quantile(0.9));
            }
            std::printf("| %s | %zu of %zu | %s | %s | %s | %s | %zu |\n", names[v], r.found, r.faces, median, p90,
                        share(r.over02).c_str(), share(r.over05).c_str(), r.outsideBox);
        }
    };
    // Every result is sorted into its person's fold whether or not a refiner was trained for it;
    // without notes from training the heading says "as shipped".
    if (o.folds > 1) {
        for (int k = 0; k < o.folds; ++k) {
            std::vector<const FaceResult*> set;
            size_t persons = 0;
            for (const auto& p : foldOf) persons += p.second == k;
            for (const FaceResult& r : results)
                if (foldOf.count(r.truth->person) && foldOf[r.truth->person] == k) set.push_back(&r);
            std::printf("## Fold %d of %d: %zu people, %zu labelled faces (eye refiner %s)\n\n", k + 1, o.folds, persons,
                        set.size(), size_t(k) < foldNotes.size() ? foldNotes[size_t(k)].c_str() : "as shipped");
            printEyeTable(set);
            std::printf("\n");
        }
    }
    // Totals for the closing line. Profiles are left out because they usually lack the labelled
    // eye pair that the error needs.
    Row main;     // frontal and half-profile
    for (const FaceResult& r : results) {
        if (r.truth->view != "profile") main.add(r);
    }
    std::printf("## Faces as the editor gets them\n\n");
    std::printf("%zu photos (%s), %zu labelled faces. Eye error: the worse eye's distance from its label, in "
                "eye distances, over the found faces with labelled eyes; a face is found when a box holds the "
                "middle of its labelled eyes.\n\n",
                photos.size(), o.photos.c_str(), results.size());
    std::vector<const FaceResult*> all;
    for (const FaceResult& r : results) all.push_back(&r);
    printEyeTable(all);
    std::printf("\nFalse faces: %zu. ", falseFaces);
    if (o.retouch)
        std::printf("Red-eye regions outside every labelled eye (the default Auto Red-Eye): %zu. Teeth Whitening 100, pixels "
                    "changed above the labelled eye line: %zu.",
                    redEyeOutside, teethAbove);
    if (o.retouch)
        std::printf(" Eye Enhance and Eye Enlarge 100, of %zu faces with labelled eyes: %zu with a labelled eye left as it "
                    "was, %zu pixels changed on the foreheads.",
                    eyeFaces, eyesUntouched, eyeForehead);
    std::printf("\n\n");
    for (const std::string& n : notes) std::printf("- %s\n", n.c_str());
    if (!notes.empty()) std::printf("\n");
    if (!profileRows.empty()) {
        // Profiles: which of the two points is on the shown eye, and what the eye features
        // change where the other, hidden eye's point sits.
        size_t found = 0, labelledEyes = 0, onEye = 0, touched = 0, pixels = 0;
        int most = 0;
        for (const ProfileRow& r : profileRows) {
            // The figures of a missed profile were never measured, so it adds to the row count
            // only and the shares below are taken over the found ones.
            if (!r.found) continue;
            ++found;
            labelledEyes += r.figures.labelled;
            onEye += r.figures.pointOnEye;
            touched += r.figures.hiddenChanged > 0;
            pixels += r.figures.hiddenChanged;
            most = std::max(most, r.figures.hiddenMost);
        }
        std::printf("## Profiles\n\n");
        std::printf("Per labelled profile: a point on the eye the view shows (within %.2f eye widths of its label, where "
                    "labelled), and the pixels that every eye feature at 100 (Eye Enhance, Eye Enlarge, Dark Circles, "
                    "Catchlights, eyeliner, mascara, eyeshadow) changes where the other point, the hidden eye's, "
                    "sits (a disk of %.2f face squares round it, less that round the shown eye).\n\n",
                    retouchmetrics::kOnEyeWidths, retouchmetrics::kHiddenReach);
        std::printf("| photo | found | point on the shown eye | its distance (eye widths) | hidden eye's place: pixels "
                    "changed | largest change |\n|---|---|---|---|---|---|\n");
        for (const ProfileRow& r : profileRows) {
            const retouchmetrics::ProfileEyeFigures& f = r.figures;
            char distance[16] = "-";
            if (r.found && f.labelled) std::snprintf(distance, sizeof distance, "%.2f", f.pointDistance);
            // The strings built in these arguments live until the whole printf call is done, so
            // their c_str() pointers remain valid while it prints.
            std::printf("| %s | %s | %s | %s | %s | %s |\n", r.photo.c_str(), r.found ? "yes" : "no",
                        !r.found ? "-" : !f.labelled ? "unlabelled" : f.pointOnEye ? "yes" : "no", distance,
                        r.found ? (std::to_string(f.hiddenChanged) + " of " + std::to_string(f.hiddenPixels)).c_str() : "-",
                        r.found ? std::to_string(f.hiddenMost).c_str() : "-");
        }
        std::printf("\nProfiles: found %zu of %zu; a point on the shown eye on %zu of %zu with a labelled eye; the eye "
                    "features at 100 changed the hidden eye's place on %zu of %zu (%zu pixels, up to %d levels).\n\n",
                    found, profileRows.size(), onEye, labelledEyes, touched, found, pixels, most);
    }
    // Within 0.2: both eyes, over every labelled frontal and half-profile face (a missed face is not).
    const size_t within = main.found - main.over02 - (main.found - main.errors.size());
    // Comes before the closing line on purpose: a failed retouch save throws here, and a run that
    // did not complete prints no final result.
    if (retouchRun) retouchRun->finish();
    // The share within 0.2 is over all labelled faces of these views. With 100 labelled, 95 found,
    // 90 of those with an eye pair and 8 over 0.2, it is 95 - 8 - 5 = 82, so 82%.
    std::printf("editor faces: found %zu of %zu, eye median %.3f, within 0.2 %.1f%%, false faces %zu, "
                "red-eye outside eyes %zu, teeth above eye line %zu\n",
                main.found, main.faces, main.errors.empty() ? NAN : main.quantile(0.5),
                main.faces ? 100.0 * double(within) / double(main.faces) : 0.0, falseFaces, redEyeOutside, teethAbove);
    std::fflush(stdout);
    return 0;
}

// Writes mixed_group.jpg and mixed_group.tsv into the folder and prints both paths. Any step that
// fails throws, and the list is written last, so a fresh list implies that the photo is there.
int writeGroupFixture(const std::string& folder, const std::string& data) {
    const std::string made = fixtures::mixedGroupPhoto();
    if (made.empty()) throw std::runtime_error("the group needs the bundle's photos beside the project (VM_SOURCE_DIR)");
    QDir().mkpath(QString::fromStdString(folder));
    const QString target = QString::fromStdString(folder + "/mixed_group.jpg");
    // QFile::copy refuses to overwrite, so a photo from an earlier run has to go first.
    QFile::remove(target);
    if (!QFile::copy(QString::fromStdString(made), target)) throw std::runtime_error("cannot write " + target.toStdString());
    // Each face's labelled points: the bundle photo's, scaled and moved as its eyes were.
    std::map<std::string, const Truth*> source;
    // These stay empty unless both bundle files exist; the landmarks column is then blank, which
    // readTruth takes as not given. The source map points into bundle, so bundle must not change
    // once the map is filled.
    std::vector<Truth> bundle;
    std::map<long, std::vector<retouchmetrics::Point>> crops;
    if (QFileInfo::exists(QString::fromStdString(data + "/photos.tsv")) &&
        QFileInfo::exists(QString::fromStdString(data + "/landmarks.tsv"))) {
        bundle = readTruth(data + "/photos.tsv", {});
        for (const Truth& t : bundle) source[t.photo] = &t;
        crops = retouchmetrics::readCropLandmarks(data + "/landmarks.tsv");
    }
    auto pointsOf = [&](const fixtures::GroupFace& f) {
        std::string name = f.photo;
        // The fixture names its photos with the extension, while the label list has them without,
        // so "a.jpg" is looked up as "a".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) name.resize(name.size() - 4);
        const auto t = source.find(name);
        if (t == source.end() || !t->second->hasEyes() || !crops.count(t->second->faceId)) return std::string();
        const Truth& b = *t->second;
        // One scale and one shift map the bundle's eyes onto the group's. With bundle eyes at x
        // 100 and 160 and group eyes at 30 and 60, k is 0.5 and dx is 30 - 50 = -20, so 160 lands
        // on 160 * 0.5 - 20 = 60. There is no rotation.
        const double k = std::hypot(f.eyes[2] - f.eyes[0], f.eyes[3] - f.eyes[1]) / b.eyeDistance();
        const double dx = f.eyes[0] - b.eyes[0] * k, dy = f.eyes[1] - b.eyes[1] * k;
        std::ostringstream out;
        out.precision(6);
        for (const retouchmetrics::Point& p : retouchmetrics::cropToPhoto(crops[b.faceId], b.x, b.y, b.w, b.h))
            out << (out.tellp() > 0 ? " " : "") << p.x * k + dx << ' ' << p.y * k + dy;
        return out.str();
    };
    std::ostringstream tsv;
    // Contains each column readTruth insists on, plus the optional landmarks. There is no person
    // column, so reading this list with a person filter leaves no rows.
    tsv << "photo\tstatus\tx\ty\tw\th\teyeL_x\teyeL_y\teyeR_x\teyeR_y\tview_bin\tlandmarks\n";
    for (const fixtures::GroupFace& f : fixtures::mixedGroupFaces()) {
        // The bundle's face square scaled like the eyes: 2.3 eye distances, the eyes at 0.37 of it.
        const double d = std::hypot(f.eyes[2] - f.eyes[0], f.eyes[3] - f.eyes[1]);
        // For eyes 100 pixels apart the square is 230 wide and its top lies 85.1 above the eye
        // line, which leaves most of it for the lower face.
        const double side = 2.3 * d;
        const double cx = (f.eyes[0] + f.eyes[2]) / 2, cy = (f.eyes[1] + f.eyes[3]) / 2;
        tsv << "mixed_group\tface\t" << cx - side / 2 << '\t' << cy - 0.37 * side << '\t' << side << '\t' << side;
        for (double e : f.eyes) tsv << '\t' << e;
        tsv << "\tfrontal\t" << pointsOf(f) << "\n";
    }
    const std::string list = folder + "/mixed_group.tsv";
    // Written under a temporary name and then renamed, so a reader finds either the earlier list
    // or the complete new one. The stream is tested after close(), when a failed flush has shown
    // up too.
    std::ofstream out(list + ".part");
    out << tsv.str();
    out.close();
    if (!out || std::rename((list + ".part").c_str(), list.c_str()) != 0)
        throw std::runtime_error("cannot write " + list);
    std::printf("%s\n%s\n", target.toStdString().c_str(), list.c_str());
    return 0;
}

}  // namespace faceeval
