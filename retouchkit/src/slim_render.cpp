// Rendering of the slimming warp and the face slimming stage.
//
// One sweep goes down the picture in bands of rows. Every face's box keeps a window of its
// original rows (the band and the rows its moves reach above and below, about 4 MiB) that slides
// down with the sweep: the rows it keeps move up and only rows no band has written yet are
// copied in, so each face samples original pixels even where boxes overlap. A band of a face is
// split into four tasks (chunks of 75 rows for semi-planar 4:2:0) for four worker threads that
// live for the call; the calling thread takes tasks too, so a task whose worker cannot start
// runs there. Every row is rendered the same way whichever thread takes it, so the output does
// not depend on the threads.
#include <atomic>
#include <climits>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VM_SLIM_AVX2 1
#endif

#include "retouchkit/face_analysis.h"
#include "retouchkit/grain_resample.h"
#include "retouchkit/primitives.h"
#include "retouchkit/slim_warper.h"
#include "retouchkit/workers.h"

namespace vmrk {

namespace {

inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

int32_t gridStepOf(int32_t size, int32_t nodes) {
    const uint32_t span = uint32_t(size > 1 ? size - 1 : 0) * 256u;
    const uint32_t step = nodes > 3 ? span / uint32_t(nodes - 3) : span;
    return step ? int32_t(step) : 1;
}

bool renderedFormat(uint32_t f) {
    return f == kFmtPlanar420 || f == kFmtSemiPlanar420 || f == kFmtPlanar422 || f == kFmtPacked422YCbYCr ||
           f == kFmtPacked422CbYCrY;
}

// The grid walk along one row: the nodes' moves at the cell's two sides on this row, the source
// position of the current pixel and its step per pixel inside the cell (1/256 px). The walk
// carries the moves, not the nodes' positions, so a cell whose nodes keep still samples every
// pixel at its own place: the rounding of the row's fraction and of the per-pixel steps stays
// inside the cells that move. walkRow and walkRowRuns share it.
struct RowCells {
    const SlimWarper* w;
    int32_t C, fy, y;
    int64_t csx, idx, rowEnd, stepX, stepY;
    int32_t X[2], Y[2];
    int32_t sx, sy, dsx, dsy;

    RowCells(const SlimWarper* warper, int32_t row, int32_t x0) : w(warper), y(row) {
        C = w->gridColumns;
        stepX = gridStepOf(w->gridImageWidth, C);
        stepY = gridStepOf(w->gridImageHeight, w->gridRows);
        const int64_t v = int64_t(y) * w->cellScaleY;
        fy = int32_t((v >> 12) & 255);
        const int64_t r = (v >> 20) + 1, c = ((int64_t(x0) * w->cellScaleX) >> 20) + 1;
        idx = c + r * C;
        rowEnd = r * C + C - 1;
        if (idx > rowEnd) idx = rowEnd;
        movesAt(idx, &X[0], &Y[0]);
        if (idx < rowEnd) ++idx;
        movesAt(idx, &X[1], &Y[1]);
        if (idx < rowEnd) ++idx;
        csx = w->cellScaleX;
        place(x0, int64_t(x0) * csx);
    }
    // The move of node n and the one below it, at this row's fraction between them.
    void movesAt(int64_t n, int32_t* mx, int32_t* my) const {
        const int64_t i = n % C, j = n / C;
        const int64_t ix = (i - 1) * stepX, iy0 = (j - 1) * stepY, iy1 = j * stepY;
        const int64_t gx0 = w->gridX[n] - ix, gx1 = w->gridX[n + C] - ix;
        const int64_t gy0 = w->gridY[n] - iy0, gy1 = w->gridY[n + C] - iy1;
        *mx = int32_t(gx0 + (((gx1 - gx0) * fy) >> 8));
        *my = int32_t(gy0 + (((gy1 - gy0) * fy) >> 8));
    }
    // Position and step of pixel x, at u = x csx inside the current cell.
    void place(int32_t x, int64_t u) {
        const int64_t f = (u >> 12) & 255;
        sx = int32_t(int64_t(x) * 256 + X[0] + ((int64_t(X[1] - X[0]) * f) >> 8));
        sy = int32_t(int64_t(y) * 256 + Y[0] + ((int64_t(Y[1] - Y[0]) * f) >> 8));
        dsx = 256 + int32_t((csx * (X[1] - X[0])) >> 20);
        dsy = int32_t((csx * (Y[1] - Y[0])) >> 20);
    }
    // Moves into the next cell, at pixel x (u = x csx).
    void nextCell(int32_t x, int64_t u) {
        X[0] = X[1];
        Y[0] = Y[1];
        movesAt(idx, &X[1], &Y[1]);
        if (idx < rowEnd) ++idx;
        place(x, u);
    }
};

// Walks row y from x0 to x1 - 1 with the source position (1/256 px) of every pixel.
template <typename Fn>
void walkRow(const SlimWarper* w, int32_t y, int32_t x0, int32_t x1, Fn fn) {
    if (x1 <= x0) return;
    RowCells r(w, y, x0);
    int64_t cell = (int64_t(x0) * r.csx) >> 20;
    for (int32_t x = x0; x < x1; ++x) {
        if (x > x0) {
            const int64_t u = int64_t(x) * r.csx;
            if ((u >> 20) != cell) {
                cell = u >> 20;
                r.nextCell(x, u);
            } else {
                r.sx += r.dsx;
                r.sy += r.dsy;
            }
        }
        int32_t sx = r.sx, sy = r.sy;
        keepStill(x, y, &sx, &sy);
        fn(x, sx, sy);
    }
}

// The same walk in runs: run(x, n, sx, sy, dsx, dsy) for pixels x..x + n - 1 of one grid cell,
// pixel x + i at (sx + i dsx, sy + i dsy) as the walk's additions give it. The cell boundaries
// are worked out once per cell instead of testing every pixel.
template <typename Run>
void walkRowRuns(const SlimWarper* w, int32_t y, int32_t x0, int32_t x1, Run run) {
    if (x1 <= x0) return;
    const int64_t csx = w->cellScaleX;
    if (csx <= 0) {
        walkRow(w, y, x0, x1, [&](int32_t x, int32_t sx, int32_t sy) { run(x, 1, sx, sy, 0, 0); });
        return;
    }
    RowCells r(w, y, x0);
    int64_t cell = (int64_t(x0) * csx) >> 20;
    for (int32_t x = x0;;) {
        // The first pixel past the cell: the smallest x' with x' csx >= (cell + 1) 2^20.
        const int64_t next = ((cell + 1) * 1048576 + csx - 1) / csx;
        const int32_t end = next < x1 ? int32_t(next) : x1;
        run(x, end - x, r.sx, r.sy, r.dsx, r.dsy);
        x = end;
        if (x >= x1) return;
        const int64_t u = int64_t(x) * csx;
        cell = u >> 20;
        r.nextCell(x, u);
    }
}

// Luma from the band at a position in 1/256 px, the rows and columns past its edges taken as
// its edge, its grain kept (grain_resample.h, the finer split). bpp and offset select the luma bytes.
inline uint8_t bandLuma(const ImageWindow* b, int32_t bpp, int32_t off, bool wideEdge, int32_t sx, int32_t sy) {
    (void)wideEdge;  // the edge column is repeated past the band's right edge
    const LumaSource src{b->image.planes[0].data + off, b->image.planes[0].stride, bpp, int32_t(b->image.width),
                         int32_t(b->image.height)};
    return sampleKeepingFinerGrain(src, sx - b->originX * 256, sy - b->originY * 256);
}

inline uint8_t* rowOf(const ImageDescriptor* im, int32_t plane, int32_t y) {
    return im->planes[plane].data + int64_t(y) * im->planes[plane].stride;
}

// A row's source positions are gathered in parts of this many pixels (the walk itself runs
// unbroken along the row: its positions are carried by additions from the row's start).
constexpr int32_t kRowPart = 256;

#if defined(VM_SLIM_AVX2)
std::atomic<bool> avx2Allowed{true};

bool useAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && avx2Allowed.load(std::memory_order_relaxed);
}

// The chroma samples of a planar chroma row for the even positions 0, 2, ... of a part, eight at
// a time: column and row as in planarChromaTask, each byte from a 32-bit gather kept inside its
// band row (ending at the sample from the fourth column on). Returns how many positions it did;
// the caller does the rest. The band must be at least 16 columns wide and 2 rows high.
__attribute__((target("avx2"))) int32_t bandChromaAvx2(const ImageWindow* b, bool halfHeight, const int32_t* SX,
                                                       const int32_t* SY, int32_t n, uint8_t* outU,
                                                       uint8_t* outV) {
    const int32_t BW = int32_t(b->image.width), BH = int32_t(b->image.height);
    const auto* pu = reinterpret_cast<const int*>(b->image.planes[1].data);
    const auto* pv = reinterpret_cast<const int*>(b->image.planes[2].data);
    const __m256i ox = _mm256_set1_epi32(b->originX), oy = _mm256_set1_epi32(b->originY);
    const __m256i zero = _mm256_setzero_si256(), three = _mm256_set1_epi32(3), two = _mm256_set1_epi32(2);
    const __m256i lastColumn = _mm256_set1_epi32(BW / 2 - 1);
    const __m256i lastRow = _mm256_set1_epi32(halfHeight ? BH / 2 - 1 : BH - 1);
    const __m256i strideU = _mm256_set1_epi32(b->image.planes[1].stride);
    const __m256i strideV = _mm256_set1_epi32(b->image.planes[2].stride);
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), bytes = _mm256_set1_epi32(255);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i sx = _mm256_i32gather_epi32(SX + i, evens, 4);
        const __m256i sy = _mm256_i32gather_epi32(SY + i, evens, 4);
        const __m256i dx = _mm256_max_epi32(_mm256_sub_epi32(_mm256_srai_epi32(sx, 8), ox), zero);
        const __m256i dy = _mm256_max_epi32(_mm256_sub_epi32(_mm256_srai_epi32(sy, 8), oy), zero);
        const __m256i bx = _mm256_min_epi32(_mm256_srai_epi32(dx, 1), lastColumn);
        const __m256i by = _mm256_min_epi32(halfHeight ? _mm256_srai_epi32(dy, 1) : dy, lastRow);
        // From the fourth column on, the word ends at the sample; before it, it starts there.
        const __m256i late = _mm256_cmpgt_epi32(bx, two);
        const __m256i start = _mm256_sub_epi32(bx, _mm256_and_si256(late, three));
        const __m256i shift = _mm256_and_si256(late, _mm256_set1_epi32(24));
        const __m256i u = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_i32gather_epi32(pu, _mm256_add_epi32(_mm256_mullo_epi32(by, strideU), start), 1),
                              shift),
            bytes);
        const __m256i v = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_i32gather_epi32(pv, _mm256_add_epi32(_mm256_mullo_epi32(by, strideV), start), 1),
                              shift),
            bytes);
        // Eight bytes of each plane: lanes 0..3 in the low half, 4..7 in the high half.
        const __m256i uw = _mm256_packus_epi32(u, v), ub = _mm256_packus_epi16(uw, uw);
        const uint32_t u0 = uint32_t(_mm256_cvtsi256_si32(ub)), v0 = uint32_t(_mm256_extract_epi32(ub, 1));
        const uint32_t u1 = uint32_t(_mm256_extract_epi32(ub, 4)), v1 = uint32_t(_mm256_extract_epi32(ub, 5));
        std::memcpy(outU + i / 2, &u0, 4);
        std::memcpy(outU + i / 2 + 4, &u1, 4);
        std::memcpy(outV + i / 2, &v0, 4);
        std::memcpy(outV + i / 2 + 4, &v1, 4);
    }
    return i;
}
#endif

// Warps the luma of row y from x0 to x1 - 1 into out[x0..] (and hands every part's positions to
// part(start, count, sx, sy) afterwards, for the chroma of the row).
template <typename Part>
void warpRowLuma(const SlimWarper* w, const ImageWindow* b, bool wideEdge, int32_t y, int32_t x0, int32_t x1,
                 uint8_t* out, Part part) {
    int32_t SX[kRowPart], SY[kRowPart];
    int32_t start = x0, n = 0;
    auto flush = [&]() {
        for (int32_t i = 0; i < n; ++i) out[start + i] = bandLuma(b, 1, 0, wideEdge, SX[i], SY[i]);
        part(start, n, SX, SY);
        start += n;
        n = 0;
    };
    walkRowRuns(w, y, x0, x1, [&](int32_t, int32_t count, int32_t sx, int32_t sy, int32_t dsx, int32_t dsy) {
        while (count > 0) {
            const int32_t k = count < kRowPart - n ? count : kRowPart - n;
            // Wrapping int32 steps, as the walk's additions wrap.
            for (int32_t i = 0; i < k; ++i) {
                SX[n + i] = int32_t(uint32_t(sx) + uint32_t(i) * uint32_t(dsx));
                SY[n + i] = int32_t(uint32_t(sy) + uint32_t(i) * uint32_t(dsy));
                keepStill(start + n + i, y, &SX[n + i], &SY[n + i]);
            }
            sx = int32_t(uint32_t(sx) + uint32_t(k) * uint32_t(dsx));
            sy = int32_t(uint32_t(sy) + uint32_t(k) * uint32_t(dsy));
            n += k;
            count -= k;
            if (n == kRowPart) flush();
        }
    });
    if (n) flush();
}

void planarChromaTask(WarpTask* t, bool halfHeight) {
    const ImageWindow* b = t->band;
    const SlimWarper* w = t->warper;
    const int32_t BW = int32_t(b->image.width), BH = int32_t(b->image.height);
    for (int32_t y = t->firstRow; y < t->endRow; ++y) {
        const bool chromaRow = !halfHeight || ((y - t->firstRow) & 1) == 0;
        uint8_t* out = rowOf(t->target, 0, y);
        if (!chromaRow) {
            warpLumaRow(w, b, y, t->firstColumn, t->endColumn, out);
            continue;
        }
        const int32_t cy = halfHeight ? y >> 1 : y;
#if defined(VM_SLIM_AVX2)
        const bool chromaVector = BW >= 16 && BH >= 2 && int64_t(BH) * b->image.planes[1].stride <= INT32_MAX &&
                                  int64_t(BH) * b->image.planes[2].stride <= INT32_MAX && useAvx2();
#endif
        uint8_t* outU = rowOf(t->target, 1, cy);
        uint8_t* outV = rowOf(t->target, 2, cy);
        warpRowLuma(w, b, false, y, t->firstColumn, t->endColumn, out,
                    [&](int32_t start, int32_t n, const int32_t* SX, const int32_t* SY) {
                        // Chroma at every even column counted from the first (which is even).
                        int32_t i = (start - t->firstColumn) & 1;
#if defined(VM_SLIM_AVX2)
                        if (chromaVector && i == 0)
                            i = bandChromaAvx2(b, halfHeight, SX, SY, n, outU + (start >> 1), outV + (start >> 1));
#endif
                        for (; i < n; i += 2) {
                            const int32_t x = start + i;
                            const int32_t dx = (SX[i] >> 8) - b->originX, dy = (SY[i] >> 8) - b->originY;
                            const int32_t bx = clampTo(dx < 0 ? 0 : dx >> 1, 0, BW / 2 - 1);
                            const int32_t by = halfHeight ? clampTo(dy < 0 ? 0 : dy >> 1, 0, BH / 2 - 1)
                                                          : clampTo(dy, 0, BH - 1);
                            outU[x >> 1] = rowOf(&b->image, 1, by)[bx];
                            outV[x >> 1] = rowOf(&b->image, 2, by)[bx];
                        }
                    });
    }
    t->result = 0;
}

void packedTask(WarpTask* t, int32_t lumaOff, int32_t uOff, int32_t vOff) {
    const ImageWindow* b = t->band;
    const SlimWarper* w = t->warper;
    const int32_t BW = int32_t(b->image.width), BH = int32_t(b->image.height);
    for (int32_t y = t->firstRow; y < t->endRow; ++y) {
        uint8_t* out = rowOf(t->target, 0, y);
        walkRow(w, y, t->firstColumn, t->endColumn, [&](int32_t x, int32_t sx, int32_t sy) {
            out[2 * int64_t(x) + lumaOff] = bandLuma(b, 2, lumaOff, true, sx, sy);
            const int32_t bx = clampTo((sx >> 8) - b->originX, 0, BW - 1);
            const int32_t by = clampTo((sy >> 8) - b->originY, 0, BH - 1);
            const uint8_t* pair = rowOf(&b->image, 0, by) + 4 * (bx >> 1);
            uint8_t* o = out + 4 * int64_t(x >> 1);
            o[uOff] = pair[uOff];
            o[vOff] = pair[vOff];
        });
    }
    t->result = 0;
}

// Copies rows [j0, j1) of dst, an image of the same format as src, from the window of src at
// column x0 and row y0 (both even where the chroma grid needs it). j0 is even, so a 4:2:0 chroma
// row belongs to the rows of one call; the odd last row of a window takes its chroma row along.
void copyWindowRows(const ImageDescriptor* src, int32_t x0, int32_t y0, const ImageDescriptor* dst, int32_t j0,
                    int32_t j1) {
    const uint32_t f = src->format;
    const int32_t w = int32_t(dst->width);
    auto copyPlane = [&](int32_t p, int32_t byteX, int32_t bytes, int32_t row0, int32_t from, int32_t to) {
        for (int32_t j = from; j < to; ++j)
            std::memcpy(rowOf(dst, p, j), rowOf(src, p, row0 + j) + byteX, size_t(bytes));
    };
    const bool packed = f == kFmtPacked422YCbYCr || f == kFmtPacked422CbYCrY;
    copyPlane(0, packed ? 2 * x0 : x0, packed ? 2 * w : w, y0, j0, j1);
    const int32_t cw = (w + 1) / 2, c0 = j0 / 2, c1 = (j1 + 1) / 2;
    if (f == kFmtPlanar420) {
        copyPlane(1, x0 / 2, cw, y0 / 2, c0, c1);
        copyPlane(2, x0 / 2, cw, y0 / 2, c0, c1);
    } else if (f == kFmtPlanar422) {
        copyPlane(1, x0 / 2, cw, y0, j0, j1);
        copyPlane(2, x0 / 2, cw, y0, j0, j1);
    } else if (f == kFmtSemiPlanar420) {
        copyPlane(1, x0, 2 * cw, y0 / 2, c0, c1);
    }
}

// The tasks of one band of rows, over every face the band crosses. Whichever thread is free
// takes the next task; the calling thread takes tasks too, so a task whose worker could not be
// started or given the work runs on the caller.
struct BandTasks {
    std::atomic<int32_t> next{0};
    int32_t count = 0;
    WarpTask* tasks = nullptr;
    KitTaskFn fn = nullptr;
};

// A worker's task argument: the status word first, as every kit task's.
struct DrainTask {
    int32_t result;
    BandTasks* job;
};

void drainTasks(void* arg) {
    DrainTask* d = static_cast<DrainTask*>(arg);
    BandTasks* j = d->job;
    for (;;) {
        const int32_t c = j->next.fetch_add(1, std::memory_order_relaxed);
        if (c >= j->count) break;
        j->fn(&j->tasks[c]);
    }
    d->result = 0;
}

// The worker threads of one warp call, started once and used for every band of every face.
// Threads that cannot be started are simply missing: the calling thread always takes tasks
// too, so every task is rendered whatever number of workers there is.
struct BandCrew {
    SingleWorker* workers[4] = {};
    int32_t count = 0;

    void start() {
        for (int32_t i = 0; i < 4; ++i) {
            SingleWorker* s = nullptr;
            if (SingleWorker::create(&s) == kKitOk) workers[count++] = s;
        }
    }
    void render(BandTasks* job) {
        DrainTask tasks[4];
        bool posted[4] = {};
        // No more helpers than tasks: an idle worker woken for nothing costs a switch per band.
        const int32_t helpers = count < job->count - 1 ? count : (job->count > 1 ? job->count - 1 : 0);
        for (int32_t i = 0; i < helpers; ++i) {
            tasks[i] = DrainTask{kTaskNotRun, job};
            posted[i] = SingleWorker::post(workers[i], drainTasks, &tasks[i]) == kKitOk;
        }
        DrainTask mine{kTaskNotRun, job};
        drainTasks(&mine);
        for (int32_t i = 0; i < helpers; ++i)
            if (posted[i]) SingleWorker::wait(workers[i]);
    }
    ~BandCrew() {
        // All are asked first, so the threads end side by side rather than one per join.
        for (int32_t i = 0; i < count; ++i) SingleWorker::requestQuit(workers[i]);
        for (int32_t i = 0; i < count; ++i) SingleWorker::shutdown(workers[i]);
    }
};

// A face's box in T and the window of its original rows that slides down with the bands.
struct FaceBox {
    int32_t left, top, width, height;
    int32_t copyTop, copyBottom;  // the rows the box samples: the box and its margins, within T
    int32_t capacity;             // rows the window's planes hold
    int32_t windowLeft, windowWidth;  // the columns the window holds: the box and the sampler's reach
    ImageWindow window;           // original rows [originY, originY + image.height)
};

// The face's box in T, or false when the face is skipped.
bool faceBoxFor(const RetouchCore* core, const SlimWarper* w, const FaceWorkRecord& rec, int32_t W, int32_t H,
                FaceBox* out) {
    const ApplyFormatState& f = core->format;
    if (!rec.stageFlag || !core->faceParams) return false;
    const FaceParamRecord* prm = nullptr;
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == rec.entry.faceId) prm = &core->faceParams[i];
    if (!prm || !prm->contourQuad.valid) return false;
    const int32_t sx = int32_t((f.imageWidth << 10) / f.analysisWidth);
    const int32_t sy = int32_t((f.imageHeight << 10) / f.analysisHeight);
    const KitRect& r = rec.entry.faceRect;
    const KitRect fr{roundShift10(wrapMul(r.x, sx)), roundShift10(wrapMul(r.y, sy)), roundShift10(wrapMul(r.width, sx)),
                     roundShift10(wrapMul(r.height, sy))};
    AnchoredQuad q{};
    q.refWidth = fr.width;
    q.refHeight = fr.height;
    q.anchorX = fr.x + fr.width / 2;
    q.anchorY = fr.y + fr.height / 2;
    rescaleRegionRecord(&prm->contourQuad, &q);
    int32_t xmin = q.corners[0].x, xmax = xmin, ymin = q.corners[0].y, ymax = ymin;
    for (const KitPoint& c : q.corners) {
        xmin = c.x < xmin ? c.x : xmin, xmax = c.x > xmax ? c.x : xmax;
        ymin = c.y < ymin ? c.y : ymin, ymax = c.y > ymax ? c.y : ymax;
    }
    const int64_t stepX = gridStepOf(w->gridImageWidth, w->gridColumns);
    const int64_t stepY = gridStepOf(w->gridImageHeight, w->gridRows);
    auto rnd8 = [](int64_t v) { return int32_t((((v - (v < 0 ? 1 : 0)) >> 7) + 1) >> 1); };
    const int32_t xa = rnd8(((int64_t(xmin) * 256) / stepX) * stepX);
    const int32_t xb = rnd8((((int64_t(xmax) * 256) / stepX) + 1) * stepX);
    const int32_t ya = rnd8(((int64_t(ymin) * 256) / stepY) * stepY);
    const int32_t yb = rnd8((((int64_t(ymax) * 256) / stepY) + 1) * stepY);
    const int32_t IW = int32_t(f.imageWidth), IH = int32_t(f.imageHeight);
    const int32_t x0 = xa > 0 ? xa : 0, y0 = ya > 0 ? ya : 0;
    const int32_t x1 = xb < IW ? xb : IW - 1, y1 = yb < IH ? yb : IH - 1;
    const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    if (bw <= 0 || bh <= 0) return false;
    const int64_t fx = (int64_t(w->preparedWidth) << 8) / w->gridImageWidth;
    const int64_t fy = (int64_t(w->preparedHeight) << 8) / w->gridImageHeight;
    const int64_t lx = (x0 * fx) >> 8, ty = (y0 * fy) >> 8;
    const int64_t left = lx > 0 ? lx : 0, top = ty > 0 ? ty : 0;
    int64_t rx = lx + ((bw * fx) >> 8), by = ty + ((bh * fy) >> 8);
    rx = rx < W ? rx : W;
    by = by < H ? by : H;
    out->left = int32_t(left) & ~1;
    out->top = int32_t(top) & ~1;
    out->width = int32_t(rx - left > 0 ? rx - left : 0) & ~1;
    out->height = int32_t(by - top > 0 ? by - top : 0) & ~1;
    return out->width > 0 && out->height > 0;
}

void freeWindow(RetouchAllocator* a, ImageWindow* win) {
    if (win->image.format) RetouchAllocator::freeImage(a, &win->image);
    std::memset(win, 0, sizeof(*win));
}

// Moves rows [from, from + rows) of a window image to its top, every plane (4:2:0 chroma by half
// as many rows; from is even).
void moveRowsUp(ImageDescriptor* im, int32_t from, int32_t rows) {
    if (from <= 0 || rows <= 0) return;
    const uint32_t f = im->format;
    auto move = [&](int32_t p, int32_t first, int32_t count) {
        const int64_t st = im->planes[p].stride;
        std::memmove(im->planes[p].data, im->planes[p].data + first * st, size_t(count * st));
    };
    move(0, from, rows);
    const int32_t c0 = from / 2, c1 = (from + rows + 1) / 2;
    if (f == kFmtPlanar420) {
        move(1, c0, c1 - c0);
        move(2, c0, c1 - c0);
    } else if (f == kFmtPlanar422) {
        move(1, from, rows);
        move(2, from, rows);
    } else if (f == kFmtSemiPlanar420) {
        move(1, c0, c1 - c0);
    }
}

// Slides a box's window to hold T's rows [wantTop, wantEnd): the rows it keeps move up, and only
// the rows below what it held are copied in. Every sweep copies a row into a window before any
// band writes it, so the window always holds original pixels. 0, or -3 when the window's first
// planes cannot be had.
int32_t slideWindow(RetouchAllocator* a, const ImageDescriptor* T, FaceBox& fb, int32_t wantTop,
                    int32_t wantEnd) {
    ImageWindow& win = fb.window;
    int32_t kept = 0;
    if (!win.image.format) {
        const int32_t s = RetouchAllocator::allocImage(a, &win.image, fb.windowWidth, fb.capacity, T->format);
        if (s != kKitOk) return s;
        win.originX = fb.windowLeft;
        win.fullWidth = int32_t(T->width);
        win.fullHeight = int32_t(T->height);
    } else {
        const int32_t have = win.originY + int32_t(win.image.height);
        kept = have > wantTop ? have - wantTop : 0;
        moveRowsUp(&win.image, wantTop - win.originY, kept);
    }
    win.originY = wantTop;
    win.image.height = uint32_t(wantEnd - wantTop);
    if (kept < wantEnd - wantTop) copyWindowRows(T, fb.windowLeft, wantTop, &win.image, kept, wantEnd - wantTop);
    return kKitOk;
}

}  // namespace

namespace {
std::atomic<uint32_t> g_bandBudget{0};
}  // namespace

uint32_t slimBandBudget() {
    const uint32_t b = g_bandBudget.load(std::memory_order_relaxed);
    return b ? b : 0x400000u;
}

void setSlimBandBudget(uint32_t bytes) {
    g_bandBudget.store(bytes, std::memory_order_relaxed);
}

void slimTaskSplit(uint32_t format, int32_t first, int32_t n, int32_t* bounds) {
    for (int32_t k = 1; k <= 3; ++k) {
        int32_t b = first + ((k * n) >> 2);
        if (format == kFmtPlanar420 && (b & 1) && b != first + n) --b;
        bounds[k - 1] = b;
    }
}

int32_t slimPoolChunks(int32_t first, int32_t n, int32_t* pairs, int32_t maxChunks) {
    const int32_t m = n / 75, end = first + n;
    int32_t count = 0;
    for (int32_t j = 0; j <= m && count < maxChunks; ++j) {
        int32_t s = 75 * j, e = j < m ? 75 * (j + 1) : n;
        if (s & 1) --s;
        if (j < m && (e & 1) && first + e != end) --e;
        if (first + s >= first + e) continue;
        pairs[2 * count] = first + s;
        pairs[2 * count + 1] = first + e;
        ++count;
    }
    return count;
}

namespace slim {

void gridRowStart(const SlimWarper* w, int32_t x, int32_t y, const int32_t** cursorTop, const int32_t** cursorBottom,
                  int32_t* X, int32_t* Y) {
    const int32_t C = w->gridColumns;
    const int64_t v = int64_t(y) * w->cellScaleY;
    const int32_t r = int32_t(v >> 20) + 1, fy = int32_t((v >> 12) & 255);
    const int32_t c = int32_t((int64_t(x) * w->cellScaleX) >> 20) + 1;
    const int64_t k = c + int64_t(r) * C;
    auto at = [&](const int32_t* g, int64_t n) { return g[n] + int32_t((int64_t(g[n + C] - g[n]) * fy) >> 8); };
    X[0] = at(w->gridX, k);
    X[1] = at(w->gridX, k + 1);
    Y[0] = at(w->gridY, k);
    Y[1] = at(w->gridY, k + 1);
    *cursorTop = w->gridX + k + 2;
    *cursorBottom = w->gridX + k + 2 + C;
}

int32_t warpFaces(const RetouchCore* core, SlimWarper* w, ImageDescriptor* T, const ImageDescriptor* D) {
    if (!core || !w || !T || !D) return kKitBadArgument;
    const int32_t W = int32_t(T->width), H = int32_t(T->height);
    if (!core->format.analysisWidth || !core->format.analysisHeight) return kKitBadArgument;
    // The workers are started first: on a busy machine a new thread may wait a while for a core,
    // and the grid below gives it that time.
    BandCrew crew;
    const FaceWorkRecord* anyFace = core->stageRecords;
    if (!w->renderOnCaller && anyFace && core->stageRecordCount > 0 && renderedFormat(T->format)) crew.start();
    if (W != w->preparedWidth || H != w->preparedHeight || !w->gridReady) {
        const int32_t s = prepareGrid(core, w, W, H);
        updateShapeZones(w);
        if (s != kKitOk) return s;
    }
    RetouchAllocator* allocator = w->allocator;
    const FaceWorkRecord* recs = core->stageRecords;
    const int32_t count = recs ? core->stageRecordCount : 0;
    if (count == 0) return kKitOk;
    const uint32_t f = T->format;
    // Rows a box samples above and below itself (the margin of the moves). A window keeps the rows
    // any of its band's pixels can reach, so it samples exactly what a copy of the whole box gives:
    // the largest vertical move of a grid node (the margin is rounded down and can fall short of
    // it), what the per-pixel steps inside a cell can drift by, and the six rows below a sample's
    // own that the grain-keeping sampler reads (five above).
    const int32_t R = w->slimMargin & ~1;
    int64_t reach = 0;
    {
        const int32_t C = w->gridColumns, stepY = gridStepOf(w->gridImageHeight, w->gridRows);
        for (int32_t j = 0; j < w->gridRows; ++j)
            for (int32_t i = 0; i < C; ++i) {
                const int64_t d = int64_t(w->gridY[int64_t(j) * C + i]) - int64_t(j - 1) * stepY;
                reach = d < 0 ? (-d > reach ? -d : reach) : (d > reach ? d : reach);
            }
        reach += gridStepOf(w->gridImageWidth, C) >> 8;
    }
    const int64_t reachRows = ((reach + 255) >> 8) + 7;
    const int32_t Rw = int32_t(reachRows > R ? (reachRows + 1) & ~1 : R + 2);
    FaceBox* boxes = static_cast<FaceBox*>(kitAlloc(allocator, uint32_t(count) * sizeof(FaceBox)));
    if (!boxes) return kKitNoMemory;
    std::memset(boxes, 0, size_t(count) * sizeof(FaceBox));
    int32_t faces = 0, band = 0x7FFFFFFF, sweepTop = 0x7FFFFFFF, sweepEnd = 0;
    int32_t status = kKitOk;
    for (int32_t i = 0; i < count; ++i) {
        FaceBox fb{};
        if (!faceBoxFor(core, w, recs[i], W, H, &fb)) continue;
        if (!renderedFormat(f)) {
            status = kKitBadArgument;
            break;
        }
        fb.copyTop = (fb.top - R > 0 ? fb.top - R : 0) & ~1;
        // The columns the sampler reads beside the box's own (five before a position, six
        // after), so a moved pixel at the box's side reads the picture, not the window's edge.
        fb.windowLeft = (fb.left - 5 > 0 ? fb.left - 5 : 0) & ~1;
        const int32_t windowRight = fb.left + fb.width + 7 < W ? fb.left + fb.width + 7 : W;
        fb.windowWidth = (windowRight - fb.windowLeft) & ~1;  // even, as the box: the last column of an odd width stays out
        fb.copyBottom = fb.top + fb.height + R < H ? fb.top + fb.height + R : H;
        // Band height: a band with its margins in about the budget, at least 10 rows.
        int32_t B = int32_t(slimBandBudget() / uint32_t(fb.windowWidth));
        if (f == kFmtPacked422YCbYCr || f == kFmtPacked422CbYCrY || f == kFmtPlanar422) B /= 2;
        if (f == kFmtSemiPlanar420 || f == kFmtPlanar420) B = (2 * B) / 3;
        int32_t rows = 10;
        if (2 * w->slimMargin < B && ((B - 2 * w->slimMargin) & ~1) > rows)
            rows = (B - 2 * w->slimMargin) & ~1;
        band = rows < band ? rows : band;
        sweepTop = fb.top < sweepTop ? fb.top : sweepTop;
        sweepEnd = fb.top + fb.height > sweepEnd ? fb.top + fb.height : sweepEnd;
        boxes[faces++] = fb;
    }
    // The bands start on an even row, so every window's top row is one a 4:2:0 chroma row starts on.
    sweepTop &= ~1;
    // One sweep down the picture in bands of the smallest face's band height: every window slides
    // with it, so a box that overlaps another samples the other's rows before they are warped,
    // and each overlap is warped once.
    for (int32_t i = 0; i < faces; ++i) {
        FaceBox& fb = boxes[i];
        const int32_t span = fb.copyBottom - fb.copyTop;
        // Even, so a 4:2:0 window's chroma rows hold the odd last row's chroma row too.
        fb.capacity = ((band + 2 * Rw < span ? band + 2 * Rw : span) + 1) & ~1;
    }
    const int32_t maxChunks = band / 75 + 4, maxTasks = f == kFmtSemiPlanar420 ? maxChunks : 4;
    WarpTask* tasks = nullptr;
    int32_t* pairs = nullptr;
    if (status == kKitOk && faces) {
        tasks = static_cast<WarpTask*>(kitAlloc(allocator, uint32_t(maxTasks) * sizeof(WarpTask)));
        pairs = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(2 * maxChunks) * 4u));
        if (!tasks || !pairs) status = kKitNoMemory;
    }
    const KitTaskFn fn = f == kFmtPlanar420         ? warpTaskI420
                         : f == kFmtSemiPlanar420   ? warpTaskNV12
                         : f == kFmtPlanar422       ? warpTaskI422
                         : f == kFmtPacked422YCbYCr ? warpTaskYUYV
                                                    : warpTaskUYVY;
    for (int32_t ty = sweepTop; status == kKitOk && ty < sweepEnd; ty += band) {
        // Every window takes its rows for this band before any face writes them.
        for (int32_t i = 0; i < faces && status == kKitOk; ++i) {
            FaceBox& fb = boxes[i];
            const int32_t wantEnd = ty + band + Rw < fb.copyBottom ? ty + band + Rw : fb.copyBottom;
            if (wantEnd <= fb.copyTop || fb.top + fb.height <= ty) continue;
            const int32_t wantTop = ty - Rw > fb.copyTop ? ty - Rw : fb.copyTop;
            status = slideWindow(allocator, T, fb, wantTop, wantEnd);
        }
        // Then the faces in their order, one after the other: where boxes overlap, the later
        // face's rendering of the original pixels is the one that stays.
        for (int32_t i = 0; i < faces && status == kKitOk; ++i) {
            FaceBox& fb = boxes[i];
            const int32_t first = ty > fb.top ? ty : fb.top;
            const int32_t end = ty + band < fb.top + fb.height ? ty + band : fb.top + fb.height;
            if (end <= first) continue;
            WarpTask proto{};
            proto.result = kTaskNotRun;
            proto.warper = w;
            proto.band = &fb.window;
            proto.target = T;
            proto.firstColumn = fb.left;
            proto.endColumn = fb.left + fb.width;
            int32_t n = 0;
            if (f == kFmtSemiPlanar420) {
                n = slimPoolChunks(first, end - first, pairs, maxChunks);
            } else {
                int32_t bounds[3];
                slimTaskSplit(f, first, end - first, bounds);
                const int32_t edges[5] = {first, bounds[0], bounds[1], bounds[2], end};
                for (int32_t k = 0; k < 4; ++k)
                    if (edges[k + 1] > edges[k])
                        pairs[2 * n] = edges[k], pairs[2 * n + 1] = edges[k + 1], ++n;
            }
            BandTasks job;
            job.tasks = tasks;
            job.fn = fn;
            for (int32_t k = 0; k < n; ++k) {
                WarpTask& t = tasks[job.count++];
                t = proto;
                t.taskIndex = k;
                t.chunkIndex = f == kFmtSemiPlanar420 ? k : 0;
                t.firstRow = pairs[2 * k];
                t.endRow = pairs[2 * k + 1];
            }
            crew.render(&job);
        }
        // A box whose last band is done gives its window back.
        for (int32_t i = 0; i < faces; ++i)
            if (boxes[i].top + boxes[i].height <= ty + band) freeWindow(allocator, &boxes[i].window);
    }
    kitFree(allocator, pairs);
    kitFree(allocator, tasks);
    for (int32_t i = 0; i < count; ++i) freeWindow(allocator, &boxes[i].window);
    kitFree(allocator, boxes);
    return status;
}

}  // namespace slim

void warpLumaRow(const SlimWarper* w, const ImageWindow* band, int32_t y, int32_t x0, int32_t x1, uint8_t* outRow) {
    warpRowLuma(w, band, true, y, x0, x1, outRow, [](int32_t, int32_t, const int32_t*, const int32_t*) {});
}

void allowSlimAvx2(bool allowed) {
#if defined(VM_SLIM_AVX2)
    avx2Allowed.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}

void warpTaskI420(void* arg) {
    planarChromaTask(static_cast<WarpTask*>(arg), true);
}

void warpTaskI422(void* arg) {
    WarpTask* t = static_cast<WarpTask*>(arg);
    planarChromaTask(t, false);
}

void warpTaskNV12(void* arg) {
    WarpTask* t = static_cast<WarpTask*>(arg);
    const ImageWindow* b = t->band;
    const SlimWarper* w = t->warper;
    const int32_t BW = int32_t(b->image.width), BH = int32_t(b->image.height);
    for (int32_t y = t->firstRow; y < t->endRow; ++y) {
        uint8_t* out = rowOf(t->target, 0, y);
        if (((y - t->firstRow) & 1) != 0) {
            warpLumaRow(w, b, y, t->firstColumn, t->endColumn, out);
            continue;
        }
        uint8_t* outUv = rowOf(t->target, 1, y >> 1);
        walkRow(w, y, t->firstColumn, t->endColumn, [&](int32_t x, int32_t sx, int32_t sy) {
            out[x] = bandLuma(b, 1, 0, false, sx, sy);
            if (((x - t->firstColumn) & 1) != 0) return;
            const int32_t by = clampTo((sy >> 8) - b->originY, 0, BH - 1) >> 1;
            const int32_t bx = clampTo(((sx >> 8) - b->originX) & ~1, 0, (BW - 1) & ~1);
            const uint8_t* src = rowOf(&b->image, 1, by) + bx;
            outUv[x] = src[0];
            outUv[x + 1] = src[1];
        });
    }
    t->result = 0;
}

void warpTaskYUYV(void* arg) {
    packedTask(static_cast<WarpTask*>(arg), 0, 1, 3);
}

void warpTaskUYVY(void* arg) {
    packedTask(static_cast<WarpTask*>(arg), 1, 0, 2);
}

int32_t slimGridNodes(const RetouchCore* core) {
    int32_t m = 0x7FFFFFFF;
    const FaceWorkRecord* recs = core->stageRecords;
    for (int32_t i = 0; recs && i < core->stageRecordCount; ++i) {
        if (!recs[i].stageFlag) continue;
        const KitRect& r = recs[i].entry.faceRect;
        const int32_t s = r.width < r.height ? r.width : r.height;
        if (s < m) m = s;
    }
    if (m <= 0) return 50;
    const uint32_t side = core->format.analysisWidth < core->format.analysisHeight ? core->format.analysisWidth
                                                                                   : core->format.analysisHeight;
    // About 40 nodes per smallest face: a cell spreads a node's move over itself, and finer cells
    // keep the moves off the hair and background beside the outline.
    const uint32_t l = uint32_t(uint64_t(side) * 40u / uint32_t(m));
    // A small face in a large photo gets as fine a grid as a large one, so its jaw has nodes to move.
    return int32_t(l < 20 ? 20 : (l > kMaxSlimGridNodes ? kMaxSlimGridNodes : l));
}

void slimGridSize(int32_t W, int32_t H, int32_t l, int32_t* C, int32_t* R) {
    if (W <= H) {
        *C = int32_t(uint32_t(W) * uint32_t(l) / uint32_t(H ? H : 1));
        *R = l;
    } else {
        *C = l;
        *R = int32_t(uint32_t(H) * uint32_t(l) / uint32_t(W));
    }
    // The grid step divides by the count less three.
    if (*C < 4) *C = 4;
    if (*R < 4) *R = 4;
}

const SlimWarperOps* slimWarperOps() {
    static const SlimWarperOps ops = {slim::release,     slim::addShape,     slim::updateShape, slim::removeShape,
                                      slim::clearShapes, slim::affectedRect, slim::warpFaces};
    return &ops;
}

int32_t createSlimWarperWithMode(RetouchCore* core, int32_t renderOnCaller) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    const ApplyFormatState& f = core->format;
    if (!f.analysisWidth || !f.analysisHeight) return kKitNothingDone;
    const ImageDescriptor& img = f.applyImage;
    const int32_t W = int32_t(img.width), H = int32_t(img.height);
    int32_t C, R;
    slimGridSize(W, H, slimGridNodes(core), &C, &R);
    RetouchAllocator* allocator = core->allocator;
    // Memory that runs out is reported as such, so the apply does not pass a face left
    // unslimmed as done.
    SlimWarper* w = static_cast<SlimWarper*>(kitAlloc(allocator, sizeof(SlimWarper)));
    if (!w) return kKitNoMemory;
    std::memset(w, 0, sizeof(*w));
    w->ops = slimWarperOps();
    w->allocator = allocator;
    w->fineTableBits = 8;
    w->gridImageWidth = W;
    w->gridImageHeight = H;
    w->gridColumns = C;
    w->gridRows = R;
    w->interpolationMode = 1;
    w->nextShapeId = 1;
    w->renderOnCaller = renderOnCaller;
    const uint32_t bytes = uint32_t(C) * uint32_t(R) * 4u;
    w->gridX = static_cast<int32_t*>(kitAlloc(allocator, bytes));
    w->gridY = static_cast<int32_t*>(kitAlloc(allocator, bytes));
    if (!w->gridX || !w->gridY) {
        kitFree(allocator, w->gridX);
        kitFree(allocator, w->gridY);
        kitFree(allocator, w);
        return kKitNoMemory;
    }
    std::memset(w->gridX, 0, bytes);
    std::memset(w->gridY, 0, bytes);
    fillSplineWeights(w->splineWeightA, w->splineWeightB, w->splineWeightC);
    const int32_t sx = int32_t((f.imageWidth << 10) / f.analysisWidth);
    const int32_t sy = int32_t((f.imageHeight << 10) / f.analysisHeight);
    int32_t qualified = 0;
    for (int32_t i = 0; i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& rec = core->stageRecords[i];
        const RetouchFaceEntry& e = rec.entry;
        // A face too small for the eye features is shaped too: its points stand in for its eye squares.
        if (!rec.stageFlag || !eyeSquaresOrPoints(e)) continue;
        const FaceParamRecord* prm = nullptr;
        for (int32_t k = 0; core->faceParams && k < core->faceParamCount; ++k)
            if (core->faceParams[k].faceId == e.faceId) prm = &core->faceParams[k];
        if (!prm || !prm->contourQuad.valid) continue;
        RetouchFaceEntry scaled;
        scaleFaceEntry(&e, &scaled, sx, sy);
        const KitRect& r = scaled.faceRect;
        AnchoredQuad q{};
        q.refWidth = r.width;
        q.refHeight = r.height;
        q.anchorX = r.x + r.width / 2;
        q.anchorY = r.y + r.height / 2;
        rescaleRegionRecord(&prm->contourQuad, &q);
        uint64_t d2 = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                const int64_t dx = q.corners[a].x - q.corners[b].x, dy = q.corners[a].y - q.corners[b].y;
                const uint64_t v = uint64_t(dx * dx + dy * dy);
                if (v > d2) d2 = v;
            }
        const int32_t radius = int32_t(tableIntegerSqrt(uint32_t(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : d2)) / 2 + 1);
        const WarpShapeSpec spec{3, q.anchorX, q.anchorY, radius, 0, 0, 0, -45};
        const int32_t added = slim::addShape(w, &spec, nullptr);
        if (added == kKitNoMemory) {
            slim::release(w);
            return kKitNoMemory;
        }
        if (added == kKitOk) ++qualified;
    }
    if (!qualified) {
        slim::release(w);
        return kKitNothingDone;
    }
    const int32_t s = slim::warpFaces(core, w, &core->format.applyImage, &core->format.applyImage);
    slim::release(w);
    return s == kKitOk ? kKitOk : (s == kKitNoMemory ? kKitNoMemory : kKitNothingDone);
}

int32_t createSlimWarper(RetouchCore* core) {
    return createSlimWarperWithMode(core, 0);
}

}  // namespace vmrk
