// Plays the host's side of the filter record: a document of interleaved red, green,
// blue samples at depth 8, 16 (0..32768) or 32 (floats), a buffer suite that counts its
// blocks, the advance-state procedure that delivers the requested rectangles and
// commits the output, and a display procedure that draws inverted colours (so a test
// can tell the host's drawing from a plain copy) and records the tiles it was given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vmsys/filterhost.h"

namespace vmtest {

class HostEmulator {
public:
    HostEmulator(int width, int height, int depth, bool bigDocument = false)
        : width_(width), height_(height), depth_(depth) {
        procs_.structSize = sizeof procs_;
        procs_.version = VM_BUFFER_PROCS_VERSION;
        procs_.hostData = this;
        procs_.allocateProc = &HostEmulator::allocate;
        procs_.lockProc = &HostEmulator::lock;
        procs_.unlockProc = &HostEmulator::unlock;
        procs_.freeProc = &HostEmulator::release;
        rec_.structSize = sizeof rec_;
        rec_.version = VM_FILTER_RECORD_VERSION;
        rec_.bufferProcs = &procs_;
        rec_.depth = depth;
        rec_.hostData = this;
        rec_.advanceStateProc = &HostEmulator::advance;
        rec_.displayPixelsProc = &HostEmulator::display;
        rec_.progressProc = &HostEmulator::progress;
        if (bigDocument) {
            big_.structSize = sizeof big_;
            big_.coords32 = 1;
            big_.filterRect32 = VmRect32{0, 0, height, width};
            rec_.bigDocument = &big_;
        } else {
            rec_.filterRect = VmRect16{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
        }
    }
    ~HostEmulator() {
        for (auto& b : blocks_) delete[] b.second.data;
    }

    VmFilterRecord* record() { return &rec_; }
    int sampleBytes() const { return depth_ == 32 ? 4 : (depth_ == 16 ? 2 : 1); }

    // Document samples, as the host stores them. The document is made on first use, so
    // that a test of sizes alone can describe a huge one.
    void ensureDocument() {
        if (doc_.empty()) doc_.assign(static_cast<size_t>(width_) * height_ * 3 * sampleBytes(), 0);
    }
    void setSample(int x, int y, int s, double v) {
        ensureDocument();
        uint8_t* p = &doc_[(static_cast<size_t>(y) * width_ + x) * 3 * sampleBytes() + s * sampleBytes()];
        if (depth_ == 8)
            *p = static_cast<uint8_t>(v);
        else if (depth_ == 16) {
            const uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(p, &w, 2);
        } else {
            const float f = static_cast<float>(v);
            std::memcpy(p, &f, 4);
        }
    }
    double sample(int x, int y, int s) {
        ensureDocument();
        const uint8_t* p =
            &doc_[(static_cast<size_t>(y) * width_ + x) * 3 * sampleBytes() + s * sampleBytes()];
        if (depth_ == 8) return *p;
        if (depth_ == 16) {
            uint16_t w;
            std::memcpy(&w, p, 2);
            return w;
        }
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    // Selection: one byte per document pixel.
    void setSelection(const std::vector<uint8_t>& mask) {
        selection_ = mask;
        rec_.haveMask = 1;
    }

    // What the host saw and did.
    bool refuse = false;       // advance-state reports an error
    int failDisplayTile = -1;  // this display call (0-based) reports an error
    int advanceCalls = 0;
    int allocations = 0;
    int requests = 0;    // allocation requests, failed ones too
    int failFrom = -1;   // this request (0-based) and every later one fail; -1: none
    std::vector<int64_t> requestedSizes;
    struct Tile {
        VmPixelMap map;
        VmRect32 srcRect;
        int32_t surfaceWidth, surfaceHeight, surfaceStride;
    };
    std::vector<Tile> tiles;
    std::vector<std::pair<int32_t, int32_t>> progressCalls;
    size_t liveBlocks() const {
        std::lock_guard<std::mutex> hold(suiteMutex_);
        return blocks_.size();
    }
    // The sizes of the blocks the plug-in holds, smallest first.
    std::vector<int32_t> liveBlockSizes() const {
        std::lock_guard<std::mutex> hold(suiteMutex_);
        std::vector<int32_t> sizes;
        for (const auto& b : blocks_) sizes.push_back(b.second.size);
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    }
    // A host whose buffer suite is made for one caller at a time, as a real host's may be:
    // it takes no lock of its own and notes a call that begins while another is inside
    // (plain members: under the thread sanitizer two calls that nothing orders are a report).
    void makeSuiteSingleCaller() { singleCaller_ = true; }
    bool callsOverlapped() const { return overlapped_; }
    // Writes the pending output into the document (the host does so when the filter ends).
    void commit() { commitOutput(); }

private:
    // The buffer suite is also called by the face pass on its worker (the engine
    // allocates through the host there).
    mutable std::mutex suiteMutex_;
    bool singleCaller_ = false;
    int inside_ = 0;
    bool overlapped_ = false;
    // Held over one call of the buffer suite: the emulator's lock, or for a single-caller
    // host the note of who is inside.
    class SuiteCall {
    public:
        explicit SuiteCall(HostEmulator* h) : h_(h) {
            if (!h_->singleCaller_) {
                h_->suiteMutex_.lock();
                return;
            }
            if (h_->inside_++ > 0) h_->overlapped_ = true;
        }
        ~SuiteCall() {
            if (h_->singleCaller_)
                --h_->inside_;
            else
                h_->suiteMutex_.unlock();
        }
        SuiteCall(const SuiteCall&) = delete;
        SuiteCall& operator=(const SuiteCall&) = delete;

    private:
        HostEmulator* h_;
    };
    struct Block {
        uint8_t* data;
        int32_t size;
        int locks;
    };

    static VmHostErr allocate(void* host, int32_t size, VmBufferID* id) {
        auto* self = static_cast<HostEmulator*>(host);
        SuiteCall call(self);
        self->requestedSizes.push_back(size);
        const int n = self->requests++;
        if (self->failFrom >= 0 && n >= self->failFrom) return VM_HOST_MEM_FULL;
        // The emulator is no big machine: large requests fail as a host's would.
        if (size <= 0 || size > (64 << 20)) return VM_HOST_MEM_FULL;
        auto* data = new uint8_t[static_cast<size_t>(size)]();
        const auto key = reinterpret_cast<VmBufferID>(++self->nextId_);
        self->blocks_[key] = Block{data, size, 0};
        *id = key;
        ++self->allocations;
        return VM_HOST_NO_ERR;
    }
    static uint8_t* lock(void* host, VmBufferID id, uint8_t) {
        auto* self = static_cast<HostEmulator*>(host);
        SuiteCall call(self);
        auto it = self->blocks_.find(id);
        if (it == self->blocks_.end()) return nullptr;
        ++it->second.locks;
        return it->second.data;
    }
    static void unlock(void* host, VmBufferID id) {
        auto* self = static_cast<HostEmulator*>(host);
        SuiteCall call(self);
        auto it = self->blocks_.find(id);
        if (it != self->blocks_.end()) --it->second.locks;
    }
    static void release(void* host, VmBufferID id) {
        auto* self = static_cast<HostEmulator*>(host);
        SuiteCall call(self);
        auto it = self->blocks_.find(id);
        if (it == self->blocks_.end()) return;
        delete[] it->second.data;
        self->blocks_.erase(it);
    }
    static void progress(void* host, int32_t done, int32_t total) {
        static_cast<HostEmulator*>(host)->progressCalls.emplace_back(done, total);
    }

    // Rows carry 8 spare bytes so that a reader that ignores the row bytes shows.
    static VmHostErr advance(void* host) {
        auto* self = static_cast<HostEmulator*>(host);
        ++self->advanceCalls;
        if (self->refuse) return -30;
        self->ensureDocument();
        self->commitOutput();
        VmFilterRecord& r = self->rec_;
        const int sb = self->sampleBytes();
        const VmRect32 in = vmsys::hostRect(&r, vmsys::HostRect::Input);
        const int inPlanes = r.inHiPlane - r.inLoPlane + 1;
        r.inRowBytes = (in.right - in.left) * inPlanes * sb + 8;
        self->in_.assign(static_cast<size_t>(r.inRowBytes) * (in.bottom - in.top), 0);
        for (int y = in.top; y < in.bottom; ++y)
            for (int x = in.left; x < in.right; ++x)
                for (int p = 0; p < inPlanes; ++p)
                    std::memcpy(&self->in_[static_cast<size_t>(y - in.top) * r.inRowBytes +
                                           ((x - in.left) * inPlanes + p) * sb],
                                &self->doc_[(static_cast<size_t>(y) * self->width_ + x) * 3 * sb +
                                            (r.inLoPlane + p) * sb],
                                sb);
        r.inData = self->in_.empty() ? nullptr : self->in_.data();
        const VmRect32 out = vmsys::hostRect(&r, vmsys::HostRect::Output);
        const int outPlanes = r.outHiPlane - r.outLoPlane + 1;
        r.outRowBytes = (out.right - out.left) * outPlanes * sb + 8;
        self->out_.assign(static_cast<size_t>(r.outRowBytes) * (out.bottom - out.top), 0);
        // The output starts as the document's pixels.
        for (int y = out.top; y < out.bottom; ++y)
            for (int x = out.left; x < out.right; ++x)
                for (int p = 0; p < outPlanes; ++p)
                    std::memcpy(&self->out_[static_cast<size_t>(y - out.top) * r.outRowBytes +
                                            ((x - out.left) * outPlanes + p) * sb],
                                &self->doc_[(static_cast<size_t>(y) * self->width_ + x) * 3 * sb +
                                            (r.outLoPlane + p) * sb],
                                sb);
        r.outData = self->out_.empty() ? nullptr : self->out_.data();
        self->outRect_ = out;
        self->outPlanes_ = outPlanes;
        self->outLo_ = r.outLoPlane;
        if (r.haveMask) {
            const VmRect32 m = vmsys::hostRect(&r, vmsys::HostRect::Mask);
            r.maskRowBytes = (m.right - m.left) + 8;
            self->mask_.assign(static_cast<size_t>(r.maskRowBytes) * (m.bottom - m.top), 0);
            for (int y = m.top; y < m.bottom; ++y)
                for (int x = m.left; x < m.right; ++x)
                    self->mask_[static_cast<size_t>(y - m.top) * r.maskRowBytes + (x - m.left)] =
                        self->selection_[static_cast<size_t>(y) * self->width_ + x];
            r.maskData = self->mask_.data();
        }
        return VM_HOST_NO_ERR;
    }

    void commitOutput() {
        if (out_.empty()) return;
        const int sb = sampleBytes();
        for (int y = outRect_.top; y < outRect_.bottom; ++y)
            for (int x = outRect_.left; x < outRect_.right; ++x)
                for (int p = 0; p < outPlanes_; ++p)
                    std::memcpy(&doc_[(static_cast<size_t>(y) * width_ + x) * 3 * sb + (outLo_ + p) * sb],
                                &out_[static_cast<size_t>(y - outRect_.top) * rec_.outRowBytes +
                                      ((x - outRect_.left) * outPlanes_ + p) * sb],
                                sb);
        out_.clear();
    }

    static VmHostErr display(void* host, const VmPixelMap* source, const VmRect32* srcRect, int32_t, int32_t,
                             VmDisplaySurface* dst) {
        auto* self = static_cast<HostEmulator*>(host);
        self->tiles.push_back(Tile{*source, *srcRect, dst->width, dst->height, dst->stride});
        if (static_cast<int>(self->tiles.size()) - 1 == self->failDisplayTile) return -1;
        const int w = source->bounds.right - source->bounds.left,
                  h = source->bounds.bottom - source->bounds.top;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Plane c is red, green, blue; the surface is blue-first and bottom-up.
                    const uint8_t v =
                        source
                            ->baseAddr[c * source->planeBytes + y * source->rowBytes + x * source->colBytes];
                    dst->bits[static_cast<size_t>(h - 1 - y) * dst->stride + x * 3 + (2 - c)] =
                        static_cast<uint8_t>(255 - v);
                }
        return VM_HOST_NO_ERR;
    }

    int width_, height_, depth_;
    std::vector<uint8_t> doc_, in_, out_, mask_, selection_;
    VmRect32 outRect_{};
    int outPlanes_ = 0, outLo_ = 0;
    VmBufferProcs procs_{};
    VmFilterRecord rec_{};
    VmBigDocument big_{};
    std::map<VmBufferID, Block> blocks_;
    uintptr_t nextId_ = 0;
};

}  // namespace vmtest
