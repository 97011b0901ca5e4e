// Trains the eye cascades (the eye test's cascade and the engine library's two extra ones)
// from the face training bundle and writes their model source; then measures them on the
// held-out people, window by window and through the whole detector's eye search. See
// README.md ("Eye cascades") for the command.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "eye_boost.h"
#include "eye_data.h"
#include "facedata.h"
#include "facedetect/face_scanner.h"
#include "hand_eye_cascade.h"
#include "model.h"

using namespace facetrain;

namespace {

// A non-empty measure switches main from training to measuring a written file. The model file
// needs all three cascades, so training with only set to one of them gives figures but writes
// nothing.
struct Options {
    std::string data = defaultDataDir();
    std::string out = "facedetect/models/eyes.fdm";
    std::string only = "all";
    uint64_t seed = 1;
    int threads = 4;
    int augment = 8;
    int negatives = 20000;
    int rectCandidates = 2000;
    double keep = 0.98;
    int medianScore = 50;
    bool verbose = true;
    std::string measure;          // an eyes.fdm to measure instead of training
    std::string sheet;            // PGM of held-out detected faces with labelled and found eyes
    double scoreFactor = 1.0;     // applied to the measured cascades' score scales
    double negativeOffset = 0.2;  // training negatives of the face patches lie further off (eye distances)
};

[[noreturn]] void usage() {
    std::cerr << "usage: vm_eyetrain [--data DIR] [--out EYES.fdm] [--only all|eye|alt|second] [--seed N]\n"
                 "                   [--threads N] [--augment N] [--negatives N] [--rect-candidates N]\n"
                 "                   [--keep SHARE] [--median-score N] [--negative-offset F] [--sheet "
                 "FACES.pgm] [--quiet]\n"
                 "       vm_eyetrain --measure EYES.fdm [--score-factor F] [--sheet FACES.pgm] [--data DIR] "
                 "[--seed N]\n"
                 "                   [--threads N]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        // Rejects trailing characters such as 12x through *end, and an overflowing number too,
        // since strtoll saturates beyond every range used here.
        auto number = [&](long long lo, long long hi) {
            const std::string v = value();
            char* end = nullptr;
            const long long n = std::strtoll(v.c_str(), &end, 10);
            if (!end || *end || n < lo || n > hi) usage();
            return n;
        };
        if (a == "--data")
            o.data = value();
        else if (a == "--out")
            o.out = value();
        else if (a == "--only") {
            o.only = value();
            if (o.only != "all" && o.only != "eye" && o.only != "alt" && o.only != "second") usage();
        } else if (a == "--seed")
            o.seed = static_cast<uint64_t>(number(0, 1LL << 40));
        else if (a == "--threads")
            o.threads = static_cast<int>(number(1, 64));
        else if (a == "--augment")
            o.augment = static_cast<int>(number(1, 200));
        else if (a == "--negatives")
            o.negatives = static_cast<int>(number(100, 10000000));
        else if (a == "--rect-candidates")
            o.rectCandidates = static_cast<int>(number(1, 1000000));
        else if (a == "--median-score")
            o.medianScore = static_cast<int>(number(1, 10000));
        else if (a == "--keep") {
            // atof gives 0 for text that is no number, which lies outside the range; writing the
            // test as a negated condition also turns away NaN.
            const double k = std::atof(value().c_str());
            if (!(k > 0.5 && k <= 1.0)) usage();
            o.keep = k;
        } else if (a == "--sheet") {
            o.sheet = value();
        } else if (a == "--negative-offset") {
            // The lower bound lies above kPositiveTolerance, so a shifted positive window cannot
            // also be drawn as a negative.
            o.negativeOffset = std::atof(value().c_str());
            if (!(o.negativeOffset >= 0.08 && o.negativeOffset <= 1.0)) usage();
        } else if (a == "--measure") {
            o.measure = value();
        } else if (a == "--score-factor") {
            o.scoreFactor = std::atof(value().c_str());
            if (!(o.scoreFactor > 0 && o.scoreFactor < 100)) usage();
        } else if (a == "--quiet")
            o.verbose = false;
        else
            usage();
    }
    return o;
}

constexpr double kPositiveTolerance = 0.06;  // eye distances; positives sit this close
// Fixed for the figures, while training takes its own offset from the options. Windows between the
// two distances count neither as eyes nor as false hits.
constexpr double kNegativeOffset = 0.2;      // face-patch windows counted as false hits lie further off
// Multiplied by 14 and shifted down by 10 bits, these give windows of 14, 14, 16 and 19 pixels:
// 1097 * 14 = 15358, and 15358 / 1024 drops to 14. The face-free scans rely on 19 being the
// largest.
constexpr int32_t kFaceFreeScales[4] = {1024, 1097, 1243, 1390};

// name keys the cascade in the model file, for writing and for reading back; prefix goes to the
// source writer, and label heads the printed figures. seedOffset gives each cascade its own
// training seed. An empty cascade.outputs marks a job that was not trained, which main tests
// before writing or measuring.
struct Job {
    std::string name, prefix, label;
    EyeCascadeShape shape;
    uint64_t seedOffset;
    IntEyeCascade cascade;
};

// Face-free windows at the eye sizes: each image scanned over a pyramid (step 1.25, random
// start and phase), windows drawn at random, the hardest per image kept.
void faceFreeNegatives(const std::vector<GreyImage>& images, size_t want, uint64_t seed, const ReachFn& reach,
                       int threads, std::vector<EyeSample>& out) {
    // Each image is scanned by its own task into a bounded heap; the heaps are then merged, sorted
    // and cut to want. Fewer windows may come back when the images are small or flat. The early
    // return also avoids dividing by an empty image count.
    if (images.empty() || want == 0) return;
    struct Hit {
        size_t reach;
        double sum;
        uint64_t order;
        EyeSample sample;
    };
    // Further reach counts as harder, then a larger sum, then the earlier draw, so ties are always
    // settled the same way. Used as the heap's comparison it puts the easiest kept window at the
    // front, the one to give up next.
    auto harder = [](const Hit& a, const Hit& b) {
        if (a.reach != b.reach) return a.reach > b.reach;
        if (a.sum != b.sum) return a.sum > b.sum;
        return a.order < b.order;
    };
    // A cap per image spreads the windows over the images and bounds memory: 10000 wanted from
    // 3000 images allows 5 each. The 2 extra leave a surplus to sort and cut.
    const size_t perImage = want / images.size() + 2;
    std::vector<std::vector<Hit>> found(images.size());
    parallelFor(images.size(), threads, [&](size_t i, int) {
        // Seeding by image index and writing only to found[i] makes the outcome independent of
        // thread count and scheduling, with no lock needed.
        Rng rng(seed * 1000003u + i);
        std::vector<Hit>& heap = found[i];
        const double accept = 0.05 + 0.2 * rng.uniform();
        uint64_t order = 0;
        // The loop ends at the break, once a level falls below 24 pixels on a side. The random
        // start between 1 and 1.25 lets another seed see the same image at other sizes.
        for (double factor = 1.0 + 0.25 * rng.uniform();; factor *= 1.25) {
            const GreyImage level = shrink(images[i], factor);
            if (level.width < 24 || level.height < 24) break;
            const EyeIntegral g = integralOf(level.pixels.data(), level.width, level.height, true);
            const int stride = 2 + static_cast<int>(rng.below(2)), phase = static_cast<int>(rng.below(2));
            // The margin of 20 covers the largest window: with x + 20 < width, 19 pixels still
            // fit.
            for (int y = phase; y + 20 < level.height; y += stride)
                for (int x = phase; x + 20 < level.width; x += stride) {
                    if (rng.uniform() > accept) continue;
                    const int32_t f = kFaceFreeScales[rng.below(4)];
                    const int n = (f * kEyeWindow) >> 10;
                    const int32_t c = eyeWindowContrast(g, x, y, n);
                    if (c < 0) continue;
                    const vmfd::WindowContext ctx = eyeContext(g, x, y, f, c);
                    const auto [passed, sum] = reach(ctx);
                    Hit hit{passed, sum, order++, EyeSample{}};
                    // Tested before copyWindow, so a window that would be dropped at once costs no
                    // allocation.
                    if (heap.size() >= perImage && !harder(hit, heap.front())) continue;
                    auto copy = copyWindow(g.sum.data() + size_t(y) * g.rowLength() + x, g.rowLength(), n);
                    // ctx points into g, which goes away with this pyramid level, so the kept
                    // sample gets a context at the corner of its own copy. The contrast is passed
                    // on because the copy has no squares.
                    hit.sample = EyeSample{eyeContext(*copy, 0, 0, f, c), copy};
                    heap.push_back(hit);
                    std::push_heap(heap.begin(), heap.end(), harder);
                    if (heap.size() > perImage) {
                        std::pop_heap(heap.begin(), heap.end(), harder);
                        heap.pop_back();
                    }
                }
        }
    });
    std::vector<Hit> all;
    for (size_t i = 0; i < found.size(); ++i)
        for (Hit& h : found[i]) {
            // Draw numbers start at 0 in every image; the image index in the upper half makes them
            // unique across images, so draw 5 of image 3 sorts after every draw of image 2.
            h.order = (uint64_t(i) << 32) | (h.order & 0xFFFFFFFFu);
            all.push_back(std::move(h));
        }
    std::sort(all.begin(), all.end(), harder);
    if (all.size() > want) all.resize(want);
    for (Hit& h : all) out.push_back(std::move(h.sample));
}

// Windows of the face patches away from the eyes (brows, nose, cheeks, eye windows shifted off
// centre), the hardest of a random draw.
void patchNegatives(const std::vector<std::shared_ptr<const EyePatch>>& patches, double minOffset,
                    size_t want, uint64_t seed, const ReachFn& reach, int threads,
                    std::vector<EyeSample>& out) {
    // Makes about 12 draws for each wanted window and keeps the hardest. Draws are made with
    // replacement, so a window can occur twice, and fewer than want come back if too many draws
    // miss.
    if (patches.empty() || want == 0) return;
    constexpr size_t kChunks = 64;
    // For want = 10000 this is 120000 / 64 + 1 = 1876 draws a chunk, 120064 in all. The chunk
    // count does not follow the thread count, so the same windows are drawn for any --threads.
    const size_t draws = want * 12 / kChunks + 1;
    struct Hit {
        size_t reach;
        double sum;
        size_t order;
        EyeSample sample;
    };
    std::vector<std::vector<Hit>> found(kChunks);
    parallelFor(kChunks, threads, [&](size_t chunk, int) {
        Rng rng(seed * 7919u + chunk);
        for (size_t d = 0; d < draws; ++d) {
            const auto& patch = patches[rng.below(static_cast<uint32_t>(patches.size()))];
            EyeSample s;
            if (!randomNegative(patch, rng, minOffset, s)) continue;
            const auto [passed, sum] = reach(s.context);
            // No copy of the window is needed here, as the sample shares ownership of its patch.
            // Chunk and draw number together give a unique tie-breaker: 2 * 1876 + 5 = 3757 for
            // draw 5 of chunk 2.
            found[chunk].push_back(Hit{passed, sum, chunk * draws + d, std::move(s)});
        }
    });
    std::vector<Hit> all;
    for (auto& f : found)
        for (Hit& h : f) all.push_back(std::move(h));
    std::sort(all.begin(), all.end(), [](const Hit& a, const Hit& b) {
        if (a.reach != b.reach) return a.reach > b.reach;
        if (a.sum != b.sum) return a.sum > b.sum;
        return a.order < b.order;
    });
    if (all.size() > want) all.resize(want);
    for (Hit& h : all) out.push_back(std::move(h.sample));
}

// ---- figures ----

struct WindowFigures {
    size_t positives = 0, accepted = 0;         // eye-centred windows
    size_t patchNegatives = 0, patchFalse = 0;  // face-patch windows beyond the offset
    size_t freeWindows = 0, freeFalse = 0;      // face-free windows
};

WindowFigures windowFigures(const vmfd::CascadeModel& cascade,
                            const std::vector<std::shared_ptr<const EyePatch>>& patches,
                            const std::vector<GreyImage>& images, int threads) {
    // Patches take the first task indices and face-free images the rest. Each task counts in its
    // own part entry and the totals are summed afterwards, so the counters need no locking.
    WindowFigures f;
    std::vector<WindowFigures> part(patches.size() + images.size());
    parallelFor(part.size(), threads, [&](size_t k, int) {
        WindowFigures& w = part[k];
        if (k < patches.size()) {
            const EyePatch& p = *patches[k];
            // Seeded by the patch index alone, so every cascade measured gets the same shifted
            // positives and the figures compare.
            Rng rng(k);
            std::vector<EyeSample> pos;
            positiveWindows(patches[k], rng, kPositiveTolerance, pos);
            for (const EyeSample& s : pos) {
                ++w.positives;
                w.accepted += vmfd::runCascade(s.context, cascade) >= 0;
            }
            for (int i = 0; i < 4; ++i) {
                const int32_t fct = p.factors[i];
                const int n = (fct * kEyeWindow) >> 10;
                if (p.windows[i] < kEyeWindow) continue;
                for (int y = 1; y + n <= p.height; ++y)
                    for (int x = 1; x + n <= p.width; ++x) {
                        if (eyeOffset(p, x, y, n) <= kNegativeOffset) continue;
                        const int32_t c = eyeWindowContrast(p.integral, x, y, n);
                        if (c < 0) continue;
                        ++w.patchNegatives;
                        w.patchFalse += vmfd::runCascade(eyeContext(p.integral, x, y, fct, c), cascade) >= 0;
                    }
            }
        } else {
            const GreyImage& img = images[k - patches.size()];
            // Unlike the training scan, this one uses a fixed start, stride and scale pattern, so
            // the counts do not depend on a seed.
            for (double factor = 1.0;; factor *= 1.25) {
                const GreyImage level = shrink(img, factor);
                if (level.width < 24 || level.height < 24) break;
                const EyeIntegral g = integralOf(level.pixels.data(), level.width, level.height, true);
                for (int y = 0; y + 20 < level.height; y += 2)
                    for (int x = 0; x + 20 < level.width; x += 2) {
                        // Each position gets one of the four scales in turn: x = 6, y = 2 gives (3
                        // + 1) & 3 = 0, which picks scale 1024.
                        const int32_t fct = kFaceFreeScales[(x / 2 + y / 2) & 3];
                        const int n = (fct * kEyeWindow) >> 10;
                        const int32_t c = eyeWindowContrast(g, x, y, n);
                        if (c < 0) continue;
                        ++w.freeWindows;
                        w.freeFalse += vmfd::runCascade(eyeContext(g, x, y, fct, c), cascade) >= 0;
                    }
            }
        }
    });
    for (const WindowFigures& w : part) {
        f.positives += w.positives;
        f.accepted += w.accepted;
        f.patchNegatives += w.patchNegatives;
        f.patchFalse += w.patchFalse;
        f.freeWindows += w.freeWindows;
        f.freeFalse += w.freeFalse;
    }
    return f;
}

void printWindowFigures(const char* label, const WindowFigures& f) {
    std::printf(
        "  %-22s eye windows accepted %.3f (%zu/%zu); face-patch windows off the eyes %.4f (%zu/%zu); "
        "face-free windows %.5f (%zu/%zu)\n",
        label, f.positives ? double(f.accepted) / f.positives : 0.0, f.accepted, f.positives,
        f.patchNegatives ? double(f.patchFalse) / f.patchNegatives : 0.0, f.patchFalse, f.patchNegatives,
        f.freeWindows ? double(f.freeFalse) / f.freeWindows : 0.0, f.freeFalse, f.freeWindows);
}

// Plain malloc and free behind the scanner's allocator interface. It has no state of its own, so
// release has nothing to do and the object can live on a task's stack, provided it outlives the
// scanner.
struct HeapAllocator {
    vmfd::FaceScannerAllocator base;
    static void release(vmfd::FaceScannerAllocator*) {}
    // At least one byte is requested, because malloc(0) may return null and look like a failed
    // allocation.
    static void* allocate(vmfd::FaceScannerAllocator*, uint32_t size) { return std::malloc(size ? size : 1); }
    static void free(vmfd::FaceScannerAllocator*, void* block) { std::free(block); }
};
const vmfd::FaceScannerAllocatorOps kHeapOps{&HeapAllocator::release, &HeapAllocator::allocate,
                                             &HeapAllocator::free};

struct LocateFigures {
    // Eyes are counted for detected faces only, and within20 includes within10. An eye the search
    // did not report adds to both eyes and missing, so it lowers the shares.
    size_t faces = 0, detected = 0, eyes = 0, within10 = 0, within20 = 0, missing = 0;
};

// The compiled-in model with the given eye cascade, on the held-out unaligned crops (face
// square 24..104, natural roll) scaled by `zoom`: per labelled eye of a detected face, the
// reported centre's distance in eye distances.
// sheet: when given, each face's grey image with the labelled eyes (black dots) and the
// reported centres (white crosses), one image per face in idx order (empty when not detected).
LocateFigures locateFigures(const vmfd::CascadeModel& eyeCascade, const std::vector<FaceSample>& faces,
                            const std::vector<size_t>& idx, double zoom, int threads,
                            std::vector<GreyImage>* sheet = nullptr, bool givenBox = false) {
    if (sheet) sheet->assign(idx.size(), GreyImage{});
    // A copy of the built-in model with just the eye cascade pointer exchanged; model and
    // eyeCascade must both outlive the scanners that use them.
    vmfd::FaceModel model = vmfd::kBuiltinFaceModel;
    model.eyeCascade = &eyeCascade;
    std::vector<LocateFigures> part(idx.size());
    parallelFor(idx.size(), threads, [&](size_t k, int) {
        const FaceSample& face = faces[idx[k]];
        GreyImage img;
        img.width = img.height = kUnalignedSide;
        img.pixels = face.unaligned;
        if (zoom != 1.0) img = shrink(img, 1.0 / zoom);
        // Taken from the width the image really has, so labels and face square follow any rounding
        // in shrink.
        const double scale = double(img.width) / kUnalignedSide;
        LocateFigures& f = part[k];
        // Set before anything can fail, so a scanner that cannot be created counts as an
        // undetected face instead of vanishing from the totals.
        f.faces = 1;
        HeapAllocator alloc{{&kHeapOps}};
        vmfd::FaceScannerConfig config{};
        config.size = sizeof config;
        config.flags = vmfd::kFlagLocateEyes | vmfd::kFlagNoHalfProfile | vmfd::kFlagNoProfile;
        int16_t angles[2] = {0, vmfd::kAngleListEnd};
        config.angles = angles;
        vmfd::FaceScanner* scanner = nullptr;
        if (vmfd::createFaceScanner(&alloc.base, &config, &scanner) != 0 || !scanner) return;
        scanner->faceModel = &model;
        vmfd::FaceScannerImage record{};
        record.size = sizeof record;
        record.width = img.width;
        record.height = img.height;
        record.stride = img.width;
        record.format = 1;
        record.pixels = img.pixels.data();
        // The labelled square in image pixels: start 24 and side 80 at full size, about 16.8 and
        // 56 at zoom 0.7.
        const double sq = 24 * scale, side = 80 * scale;
        const vmfd::FaceScannerResult* best = nullptr;
        // Doubles as the least overlap a detection needs to count as this face.
        double bestIou = 0.3;
        if (givenBox) {
            // The eye search alone, on the labelled face square as the detection box.
            scanner->ops->process(scanner, &record, nullptr, nullptr);
            // Whatever process found is dropped, so the labelled square is the one candidate
            // locateEyes works on and a detection miss does not count against the eye search.
            scanner->clearResultList();
            const int32_t corner = static_cast<int32_t>(std::lround(sq)),
                          size = static_cast<int32_t>(std::lround(side));
            if (scanner->addCandidate(vmfd::FdRect{corner, corner, size, size}, 100, 0, 0, 1) >= 0 &&
                scanner->locateEyes() == 0)
                best = scanner->ops->nextResult(scanner, nullptr);
        } else if (scanner->ops->process(scanner, &record, nullptr, nullptr) == 0) {
            for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
                 r = scanner->ops->nextResult(scanner, r)) {
                // Intersection over union with the labelled square. A box at 30, 30 of side 80
                // against one at 24, 24 of side 80 shares 74 * 74 = 5476 of 7324 pixels, about
                // 0.75.
                const double iw = std::min(r->x + r->w + 0.0, sq + side) - std::max(r->x + 0.0, sq);
                const double ih = std::min(r->y + r->h + 0.0, sq + side) - std::max(r->y + 0.0, sq);
                // Needed before the product: two negative extents would multiply to a positive
                // area.
                if (iw <= 0 || ih <= 0) continue;
                const double iou = iw * ih / (double(r->w) * r->h + side * side - iw * ih);
                if (iou >= bestIou) {
                    bestIou = iou;
                    best = r;
                }
            }
        }
        // best points to a result held by the scanner, so it is used up before the release below.
        if (best) {
            f.detected = 1;
            const float* e = face.head.unalignedEyes;
            const double iod = std::hypot(e[2] - e[0], e[3] - e[1]) * scale;
            for (int i = 0; i < 2; ++i) {
                ++f.eyes;
                const int32_t* box = i == 0 ? best->eye1 : best->eye2;
                // A zero width marks an eye that was not found; its centre must not be read as a
                // position.
                if (box[2] == 0) {
                    ++f.missing;
                    continue;
                }
                // The search reports pixel-edge centres; the labels are pixel-centre ones.
                const double x = best->eyeCentres[2 * i] / 1024.0 - 0.5,
                             y = best->eyeCentres[2 * i + 1] / 1024.0 - 0.5;
                // Error and eye distance carry the same scale, so the unit is the same at every
                // zoom. An error of 4 pixels with 40 between the eyes gives 0.1 and counts in both
                // bands.
                const double d = std::hypot(x - e[2 * i] * scale, y - e[2 * i + 1] * scale) / iod;
                f.within10 += d <= 0.1;
                f.within20 += d <= 0.2;
            }
            if (sheet) {
                GreyImage marked = img;
                // Rounds to the nearest pixel and drops points outside the image, since a label or
                // a cross arm may lie past the border.
                auto put = [&](double x, double y, uint8_t v) {
                    const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
                    if (ix >= 0 && iy >= 0 && ix < marked.width && iy < marked.height)
                        marked.pixels[size_t(iy) * marked.width + ix] = v;
                };
                for (int i = 0; i < 2; ++i) {
                    put(e[2 * i] * scale, e[2 * i + 1] * scale, 0);
                    const int32_t* box = i == 0 ? best->eye1 : best->eye2;
                    if (box[2] == 0) continue;
                    const double x = best->eyeCentres[2 * i] / 1024.0 - 0.5,
                                 y = best->eyeCentres[2 * i + 1] / 1024.0 - 0.5;
                    // The middle of the cross stays open, so a label dot under it remains visible.
                    for (int t = -3; t <= 3; ++t)
                        if (t != 0) {
                            put(x + t, y, 255);
                            put(x, y + t, 255);
                        }
                }
                (*sheet)[k] = std::move(marked);
            }
        }
        // Comes after the last use of best and before alloc leaves scope, since the scanner may
        // free blocks through it.
        scanner->ops->release(scanner);
    });
    LocateFigures total;
    for (const LocateFigures& f : part) {
        total.faces += f.faces;
        total.detected += f.detected;
        total.eyes += f.eyes;
        total.within10 += f.within10;
        total.within20 += f.within20;
        total.missing += f.missing;
    }
    return total;
}

// Up to 24 same-sized images, six a row, as a binary PGM.
void writeSheet(const std::string& path, const std::vector<GreyImage>& images) {
    // Empty images stand for faces that were not detected and are passed over, so a place on the
    // sheet does not match a position in the list.
    std::vector<const GreyImage*> shown;
    for (const GreyImage& g : images)
        if (g.width > 0 && shown.size() < 24) shown.push_back(&g);
    if (shown.empty()) return;
    // The first image sets the cell size; larger ones are cut and smaller ones leave black
    // margins.
    const int w = shown[0]->width, h = shown[0]->height, cols = 6;
    const int rows = static_cast<int>((shown.size() + cols - 1) / cols);
    std::vector<uint8_t> pixels(size_t(cols) * w * rows * h, 0);
    for (size_t k = 0; k < shown.size(); ++k)
        for (int y = 0; y < h && y < shown[k]->height; ++y)
            for (int x = 0; x < w && x < shown[k]->width; ++x)
                pixels[(size_t(k / cols) * h + y) * size_t(cols) * w + (k % cols) * size_t(w) + x] =
                    shown[k]->at(x, y);
    std::ostringstream o;
    o << "P5\n" << cols * w << ' ' << rows * h << "\n255\n";
    o.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    writeFileAtomically(path, o.str());
}

// The shares are of the eyes of detected faces, not of all faces, so two cascades compare fairly
// only at similar detection counts.
void printLocateFigures(const char* label, const LocateFigures& f) {
    std::printf(
        "  %-22s faces detected %zu/%zu; eyes within 0.1 eye distance %.3f, within 0.2 %.3f (%zu, %zu of "
        "%zu); not found %zu\n",
        label, f.detected, f.faces, f.eyes ? double(f.within10) / f.eyes : 0.0,
        f.eyes ? double(f.within20) / f.eyes : 0.0, f.within10, f.within20, f.eyes, f.missing);
}

// Reads the cascades of an eye model source as vm_eyetrain writes it (outputs before the
// cascade that uses them); throws DataError on anything else.
std::map<std::string, IntEyeCascade> readEyeSource(const std::string& path) {
    // Works line by line: an output line stores a table by name, a cascade line opens the cascade
    // that later rect and block lines extend, and end closes it. Stage lines inside a cascade are
    // accepted without being stored.
    std::ifstream in(path);
    if (!in) throw DataError("cannot read " + path);
    std::map<std::string, std::vector<int16_t>> outputs;
    std::map<std::string, IntEyeCascade> cascades;
    // Points into the map, whose elements stay put when further cascades are inserted.
    IntEyeCascade* current = nullptr;
    std::string text;
    int line = 0;
    auto num = [&](const std::string& v) {
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        if (!end || *end || n < INT32_MIN || n > INT32_MAX)
            throw DataError(path + " line " + std::to_string(line) + ": not a number: " + v);
        return static_cast<int32_t>(n);
    };
    auto byte = [&](const std::string& v) {
        const int32_t n = num(v);
        if (n < 0 || n > 255)
            throw DataError(path + " line " + std::to_string(line) + ": out of range: " + v);
        return static_cast<uint8_t>(n);
    };
    while (std::getline(in, text)) {
        ++line;
        if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream ss(text);
        std::vector<std::string> t;
        for (std::string w; ss >> w;) t.push_back(w);
        if (t.empty()) continue;
        const std::string where = path + " line " + std::to_string(line) + ": ";
        // Keyword and name take two words, leaving 64 or 256 table entries; a line of another
        // length falls through to the unexpected statement error.
        if (t[0] == "output" && (t.size() == 66 || t.size() == 258)) {
            std::vector<int16_t>& v = outputs[t[1]];
            v.clear();
            for (size_t i = 2; i < t.size(); ++i)
                v.push_back(static_cast<int16_t>(std::clamp(num(t[i]), -32768, 32767)));
        } else if (t[0] == "cascade" && t.size() == 8) {
            current = &cascades[t[1]];
            *current = IntEyeCascade{};
            current->bias = num(t[5]);
            current->scoreScale = num(t[7]);
        } else if (t[0] == "stage" && current) {
        } else if ((t[0] == "rect" && t.size() == 9) || (t[0] == "block" && t.size() == 6)) {
            if (!current) throw DataError(where + "classifier outside a cascade");
            // A rect line has three more words than a block line, for w, h and shift; a block
            // keeps Feature's defaults for them. The table name is the last word in both.
            const bool rect = t[0] == "rect";
            Feature f;
            f.kind = byte(t[2]);
            f.x = byte(t[3]);
            f.y = byte(t[4]);
            if (rect) {
                f.w = byte(t[5]);
                f.h = byte(t[6]);
                f.shift = byte(t[7]);
            }
            // The table must have been read already and have exactly one entry for each bin of the
            // feature.
            auto table = outputs.find(t.back());
            if (table == outputs.end() || table->second.size() != size_t(f.bins()))
                throw DataError(where + "unknown or mismatched output table " + t.back());
            // features, outputs and thresholds grow together: entry i of each describes classifier
            // i.
            current->features.push_back(f);
            current->outputs.push_back(table->second);
            current->thresholds.push_back(num(t[1]));
            current->rectCount += rect ? 1 : 0;
        } else if (t[0] == "end") {
            current = nullptr;
        } else if (t[0] != "eye" && t[0] != "engineeyes") {
            // The eye and engineeyes lines are let through without effect, because main looks the
            // cascades up by name.
            throw DataError(where + "unexpected statement " + t[0]);
        }
    }
    return cascades;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    try {
        std::vector<FaceSample> faces = readFaceBin(o.data + "/faces.bin");
        attachPersons(faces, o.data + "/faces.tsv");
        const std::vector<GreyImage> negatives = readNegatives(o.data + "/negatives.bin");
        // The face trainer's split (validation share 0.2, same seed), so the eye cascades never
        // see the people the face cascades are measured on.
        std::vector<std::string> persons;
        for (const auto& f : faces) persons.push_back(f.person);
        const Split people = splitByPerson(persons, 0.2, o.seed);
        const Split images = splitIndices(negatives.size(), 0.2, o.seed);
        // Bit 0 of flags must be set, profile views are left out, and the x of both eyes must be
        // finite, as a NaN label would make every eye distance computed from it NaN.
        auto usable = [&](size_t i) {
            const FaceSample& f = faces[i];
            return (f.head.flags & 1) && f.head.viewBin != kViewProfile &&
                   std::isfinite(f.head.alignedEyes[0]) && std::isfinite(f.head.alignedEyes[2]);
        };
        std::vector<size_t> trainFaces, heldFaces;
        for (size_t i : people.train)
            if (usable(i)) trainFaces.push_back(i);
        for (size_t i : people.validation)
            if (usable(i)) heldFaces.push_back(i);
        std::vector<GreyImage> trainImages, heldImages;
        for (size_t i : images.train) trainImages.push_back(negatives[i]);
        for (size_t i : images.validation) heldImages.push_back(negatives[i]);
        std::fprintf(stderr, "faces with eyes: %zu for training, %zu held out; face-free images %zu / %zu\n",
                     trainFaces.size(), heldFaces.size(), trainImages.size(), heldImages.size());

        const EyeAugment range;
        // The order matters in one place: jobs[0] is the cascade that the detector figures below
        // put into the face model.
        std::vector<Job> jobs = {
            {"eye", "eye0_", "eye test, cascade 0", EyeCascadeShape{10, {10, 12, 14, 16}, 30}, 0, {}},
            {"eyealt", "eye1_", "eye test, cascade 1", EyeCascadeShape{10, {11, 13, 15}, 30}, 100, {}},
            {"eyesecond", "eye2_", "second eye test", EyeCascadeShape{20, {9, 10, 11, 12}, 40}, 200, {}},
        };
        if (!o.measure.empty()) {
            // Measure a written model: its three cascades, score scales times the factor.
            std::map<std::string, IntEyeCascade> read = readEyeSource(o.measure);
            // Every job must find its cascade in the file. The factor touches scoreScale alone;
            // bias, thresholds and tables stay as read.
            for (Job& job : jobs) {
                auto it = read.find(job.name);
                if (it == read.end()) throw DataError(o.measure + ": no cascade " + job.name);
                job.cascade = it->second;
                job.cascade.scoreScale =
                    static_cast<int32_t>(std::lround(job.cascade.scoreScale * o.scoreFactor));
            }
        } else {
            // Training patches: the plain patch of every face and augmented ones.
            std::vector<std::shared_ptr<const EyePatch>> patches(trainFaces.size() * size_t(o.augment));
            // Task k works on face k / augment, and the first patch of a face is plain: with 8
            // patches a face, k = 17 is the second patch of face 2. Each task has its own Rng, so
            // the patches do not depend on the thread count.
            parallelFor(patches.size(), o.threads, [&](size_t k, int) {
                Rng rng(o.seed * 0x51ED27u + k);
                patches[k] = std::make_shared<EyePatch>(eyePatchOf(faces[trainFaces[k / size_t(o.augment)]],
                                                                   rng, range, k % size_t(o.augment) == 0));
            });
            std::vector<EyeSample> positives;
            {
                Rng rng(o.seed ^ 0xE7E5u);
                for (const auto& p : patches) positiveWindows(p, rng, kPositiveTolerance, positives);
            }
            std::fprintf(stderr, "%zu patches, %zu positive windows\n", patches.size(), positives.size());

            for (Job& job : jobs) {
                // Maps the option to the job name: alt becomes eyealt and second becomes
                // eyesecond, while eye already matches.
                if (o.only != "all" && job.name != (o.only == "eye" ? o.only : "eye" + o.only)) continue;
                EyeTrainConfig config;
                config.seed = o.seed + job.seedOffset;
                config.threads = o.threads;
                config.shape = job.shape;
                config.rectCandidates = o.rectCandidates;
                config.negatives = o.negatives;
                config.keepPositives = o.keep;
                config.verbose = o.verbose;
                // The trainer's supply of negatives, ranked by the reach test it passes in. Half
                // come from face patches and the rest from face-free images, so want = 7 splits
                // into 3 and 4. A shortfall on one side is not made up by the other.
                const NegativeSource source = [&](size_t want, uint64_t seed, const ReachFn& reach,
                                                  std::vector<EyeSample>& out) {
                    patchNegatives(patches, o.negativeOffset, want / 2, seed, reach, o.threads, out);
                    faceFreeNegatives(trainImages, want - want / 2, seed, reach, o.threads, out);
                };
                std::fprintf(stderr, "training %s (%d rectangle + %d block classifiers)\n", job.name.c_str(),
                             job.shape.rectCount, job.shape.blockCount);
                const EyeTrainResult trained = trainEyeCascade(positives, source, config);
                job.cascade = makeIntegerEyeCascade(trained, o.keep, o.medianScore);
                if (job.cascade.outputs.empty()) throw DataError(job.name + ": no integer model");
            }

            // The whole file is put together in memory first, so it is written once and only when
            // every cascade is there.
            std::ostringstream text;
            text << "# Eye cascades trained by tools/facetrain/vm_eyetrain (seed " << o.seed << ", "
                 << o.augment << " patches a face, keep " << o.keep << ", median score " << o.medianScore
                 << ").\n"
                 << "# Read after trained.fdm: these cascades replace its eye cascade.\n\n";
            bool all = true;
            for (const Job& job : jobs) {
                if (job.cascade.outputs.empty()) {
                    all = false;
                    continue;
                }
                text << eyeCascadeSource(job.cascade, job.name, job.prefix) << '\n';
            }
            if (all) {
                text << "eye eye\nengineeyes eyealt eyesecond\n";
                writeFileAtomically(o.out, text.str());
                std::fprintf(stderr, "wrote %s\n", o.out.c_str());
            } else {
                // Not treated as an error: figures for the cascades that were trained still
                // follow.
                std::fprintf(stderr, "not every cascade trained: nothing written\n");
            }
        }
        // Figures on the held-out people: plain patches and two augmented ones a face.
        std::vector<std::shared_ptr<const EyePatch>> heldPatches;
        for (size_t k = 0; k < heldFaces.size() * 3; ++k) {
            Rng rng(o.seed * 0x7A11u + k);
            heldPatches.push_back(
                std::make_shared<EyePatch>(eyePatchOf(faces[heldFaces[k / 3]], rng, range, k % 3 == 0)));
        }
        std::vector<std::pair<std::string, std::unique_ptr<BuiltEyeCascade>>> built;
        for (const Job& job : jobs)
            if (!job.cascade.outputs.empty())
                built.emplace_back(job.label, std::make_unique<BuiltEyeCascade>(job.cascade));
        std::printf("Window level, held-out people (%zu patches) and held-out face-free images (%zu):\n",
                    heldPatches.size(), heldImages.size());
        printWindowFigures("hand-made stand-in",
                           windowFigures(vmfd::kHandEyeCascade, heldPatches, heldImages, o.threads));
        for (const auto& [label, b] : built)
            printWindowFigures(label.c_str(), windowFigures(b->model(), heldPatches, heldImages, o.threads));
        for (double zoom : {1.0, 0.7})
            for (int view = 0; view < 2; ++view) {
                std::vector<size_t> shown;
                for (size_t i : heldFaces)
                    if (faces[i].head.viewBin == (view == 0 ? kViewFrontal : kViewHalfProfile)) shown.push_back(i);
                std::printf("Eye search through the detector, held-out %s faces, face square %d pixels:\n",
                            view == 0 ? "frontal" : "half-profile", static_cast<int>(80 * zoom));
                printLocateFigures("hand-made stand-in",
                                   locateFigures(vmfd::kHandEyeCascade, faces, shown, zoom, o.threads));
                // The face model has one eyeCascade slot to exchange, so the two extra cascades
                // get window figures alone; if the eye test's cascade was not trained, just the
                // baseline is printed.
                for (const auto& [label, b] : built)
                    if (label == jobs[0].label) {
                        std::vector<GreyImage> marked;
                        // One sheet is made, from frontal faces at full size; otherwise marked
                        // stays empty and nothing is written.
                        const bool sheet = !o.sheet.empty() && zoom == 1.0 && view == 0;
                        printLocateFigures("trained eye cascade", locateFigures(b->model(), faces, shown, zoom,
                                                                                o.threads, sheet ? &marked : nullptr));
                        if (!marked.empty()) writeSheet(o.sheet, marked);
                    }
            }
        // With the box given, detection errors are out of the picture: comparing with the
        // full-size figures above shows how much the detector's own boxes cost.
        for (int view = 0; view < 2; ++view) {
            std::vector<size_t> shown;
            for (size_t i : heldFaces)
                if (faces[i].head.viewBin == (view == 0 ? kViewFrontal : kViewHalfProfile))
                    shown.push_back(i);
            std::printf("Eye search alone on the labelled face square (80 pixels), held-out %s faces:\n",
                        view == 0 ? "frontal" : "half-profile");
            printLocateFigures("hand-made stand-in", locateFigures(vmfd::kHandEyeCascade, faces, shown, 1.0,
                                                                   o.threads, nullptr, true));
            for (const auto& [label, b] : built)
                if (label == jobs[0].label)
                    printLocateFigures("trained eye cascade", locateFigures(b->model(), faces, shown, 1.0,
                                                                            o.threads, nullptr, true));
        }
        std::fflush(stdout);
    } catch (const DataError& e) {
        std::cerr << "vm_eyetrain: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
