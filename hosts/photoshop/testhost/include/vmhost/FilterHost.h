// A filter host for running the plug-in without an image editor: an RGB document at
// depth 8 or 16, the handle and buffer suites (counted, able to fail), the transfer of
// the requested rectangles on each advance, a display procedure, scripting descriptors,
// and the selector sequence of a filter run.
//
// The buffer, display and progress procedures may be called from the platform's
// threads and take their own locks; everything else is called on the host's thread.
//
// The host moves whole images (loading, delivery, commit, saving) in bands of rows on the
// process's pool of helpers, and fills no block it is about to overwrite.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vmhost/Descriptor.h"
#include "vmsys/blocks.h"
#include "vmsys/filterhost.h"

namespace vmhost {

using PluginEntry = void (*)(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result);

// Interleaved red, green, blue samples as the host keeps them: bytes at depth 8,
// 0..32768 at depth 16.
struct Document {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 8;
    std::int16_t mode = VM_IMAGE_MODE_RGB;
    vmsys::blocks::PixelBytes samples;  // the decoded frame's own block when it could be

    std::int32_t sampleBytes() const { return depth == 16 ? 2 : 1; }
    std::uint32_t sample(std::int32_t x, std::int32_t y, int s) const;
    void setSample(std::int32_t x, std::int32_t y, int s, std::uint32_t v);
    static Document blank(std::int32_t width, std::int32_t height, std::int32_t depth);
};

// A photo as a document at depth 8 or 16, upright by its EXIF orientation; false with a
// message for unreadable files (and for anything but a regular file, never waited on). The
// decoded frame becomes the document where its layout allows (8-bit three-sample frames at
// depth 8, 16-bit ones at depth 16), converted in place.
bool loadDocument(const std::string& path, std::int32_t depth, Document& out, std::string* error);
// Turns the document by an EXIF orientation (1 to 8; others leave it as it is).
void orientDocument(Document& doc, int orientation);
// Whether an output can be written, before a run: a ".png" or ".jpg" name, not a folder,
// in a folder that takes new files; false with the reason.
bool checkOutput(const std::string& path, std::string* error);
// PNG (16 bits per sample at depth 16) or JPEG by the extension, through a new hidden
// temporary beside it that is synced and renamed over it.
bool saveDocument(const std::string& path, const Document& doc, std::string* error);

// Opens the plug-in, finds its entry point's name in the property list beside it and
// resolves it. The library stays open.
bool loadPlugin(const std::string& path, PluginEntry* entry, std::string* error);

class FilterHost {
public:
    explicit FilterHost(Document doc, bool bigDocument = false);
    ~FilterHost();
    FilterHost(const FilterHost&) = delete;
    FilterHost& operator=(const FilterHost&) = delete;

    VmFilterRecord* record() { return &rec_; }
    const Document& document() const { return doc_; }
    void setEntry(PluginEntry entry) { entry_ = entry; }

    // Host settings.
    void setWindow(std::uint64_t window);  // 0: the host has no window
    void setPlayInfo(std::int16_t playInfo) { descriptorParameters_.playInfo = playInfo; }
    void setDescriptor(const Descriptor& d);  // the descriptor handed to the next run
    void clearDescriptor();
    bool recordedDescriptor(Descriptor& out);  // what the last run recorded
    void setScripting(bool on);                // off: no descriptor procedures
    void setMask(const std::vector<std::uint8_t>& selection);  // one byte per pixel
    // Allocation number n (0-based, handles and buffers counted together) and every
    // later one fail; -1 lets every allocation succeed. A buffer served from the freed
    // blocks counts as an allocation like any other.
    void failAllocationsFrom(std::int64_t n) { failFrom_ = n; }
    // The largest block the host gives: the prepare step's need for the document (2 x
    // width x height x planes, a selection counted), at least 256 MiB, at most what a
    // 32-bit size can ask for.
    std::int32_t blockLimit() const;
    // The size of the last block refused for want of memory (over the limit, or the
    // machine's memory ran out); -1 when none was. Failures asked for by
    // failAllocationsFrom are not counted.
    std::int64_t refusedBlock() const { return refusedBlock_.load(); }
    // The advance-state procedure answers this error (0: it works).
    void refuseAdvance(VmHostErr error) { refuseAdvance_ = error; }

    // One selector; returns its result code.
    std::int16_t call(std::int16_t selector);
    // A filter run: parameters (only without a parameters handle), prepare, start,
    // continue until the rectangles are empty, finish. Stops at the first error (finish
    // still runs after a failed start). The transfer blocks and the kept buffer blocks go
    // when it ends.
    std::int16_t run();
    std::int16_t about();

    // What the plug-in did.
    std::int64_t allocations() const { return allocations_.load(); }
    std::size_t liveBuffers() const;
    std::size_t liveHandles() const;
    std::size_t lockedHandles() const;
    std::size_t lockedBuffers() const;
    // Buffer blocks are not zero-filled, and a freed one is kept for the next buffer of a
    // fitting size (at least the size asked, at most a quarter more), up to blockLimit()
    // bytes kept, the oldest going first. A buffer that no kept block fits first lets go of
    // the kept blocks smaller than it, which could never serve it. What the suite keeps, and
    // how many buffers it served from kept blocks.
    std::size_t keptBufferBlocks() const;
    std::int64_t keptBufferBytes() const;
    std::int64_t recycledBuffers() const { return recycled_.load(); }
    std::int32_t handleSize(VmHandle h) const;
    std::intptr_t dataSlot() const { return data_; }
    int advanceCalls() const { return advanceCalls_; }
    int continueCalls() const { return continueCalls_; }
    std::int64_t displayCalls() const { return displayCalls_.load(); }
    std::int64_t progressCalls() const { return progressCalls_.load(); }
    std::vector<std::uint32_t> lastExpectedKeys() const { return expectedKeys_; }
    // Commits a pending output into the document.
    void commit();

private:
    struct Block {
        std::vector<std::uint8_t> bytes;
        int locks = 0;
    };
    // A block of bytes that whoever receives it fills: made without filling. A large one is
    // mapped from the system on its own, so that letting it go gives the memory back at once
    // instead of leaving it in the heap.
    class Bytes {
    public:
        Bytes() = default;
        ~Bytes() { reset(); }
        Bytes(Bytes&& other) noexcept { *this = std::move(other); }
        Bytes& operator=(Bytes&& other) noexcept;
        Bytes(const Bytes&) = delete;
        Bytes& operator=(const Bytes&) = delete;
        // False (and no block) when the memory is not there.
        bool make(std::size_t size);
        void reset();
        std::uint8_t* data() const { return data_; }
        std::size_t capacity() const { return capacity_; }

    private:
        std::uint8_t* data_ = nullptr;
        std::size_t capacity_ = 0;
        bool mapped_ = false;
    };
    struct BufferBlock {
        Bytes bytes;
        std::int32_t size = 0;
        int locks = 0;
    };
    // Bytes handed to the plug-in on each advance: grown when too small, else reused.
    struct Transfer {
        Bytes bytes;
        std::size_t size = 0;
        std::uint8_t* data() { return bytes.data(); }
        bool empty() const { return size == 0; }
        void clear() { size = 0; }
        bool resize(std::size_t n);
    };
    bool allocationAllowed();
    VmHandle newHandle(std::int32_t size);
    bool makeBlock(std::map<std::uintptr_t, Block>& blocks, std::int32_t size, std::uintptr_t& key);
    bool makeBuffer(std::int32_t size, std::uintptr_t& key);
    // After a run: the transfer blocks and the kept buffer blocks go.
    void releaseRunMemory();
    std::int16_t runSelectors();

    static VmHostErr bufferAllocate(void* host, std::int32_t size, VmBufferID* id);
    static std::uint8_t* bufferLock(void* host, VmBufferID id, std::uint8_t moveHigh);
    static void bufferUnlock(void* host, VmBufferID id);
    static void bufferFree(void* host, VmBufferID id);
    static VmHandle handleNew(void* host, std::int32_t size);
    static void handleDispose(void* host, VmHandle h);
    static std::int32_t handleGetSize(void* host, VmHandle h);
    static std::uint8_t* handleLock(void* host, VmHandle h, std::uint8_t moveHigh);
    static void handleUnlock(void* host, VmHandle h);
    static void progress(void* host, std::int32_t done, std::int32_t total);
    static VmHostErr advance(void* host);
    static VmHostErr display(void* host, const VmPixelMap* source, const VmRect32* sourceRect, std::int32_t dstRow,
                             std::int32_t dstCol, VmDisplaySurface* destination);

    static VmWriteDescriptor openWrite(void* host);
    static VmHostErr closeWrite(void* host, VmWriteDescriptor d, VmHandle* out);
    static VmHostErr putInteger(void* host, VmWriteDescriptor d, VmKey key, std::int32_t v);
    static VmHostErr putFloat(void* host, VmWriteDescriptor d, VmKey key, double v);
    static VmHostErr putBoolean(void* host, VmWriteDescriptor d, VmKey key, std::uint8_t v);
    static VmHostErr putCount(void* host, VmWriteDescriptor d, VmKey key, std::int32_t v);
    static VmHostErr putString(void* host, VmWriteDescriptor d, VmKey key, const std::uint8_t* text);
    static VmReadDescriptor openRead(void* host, VmHandle h, const VmKey* keys);
    static VmHostErr closeRead(void* host, VmReadDescriptor d);
    static std::uint8_t getKey(void* host, VmReadDescriptor d, VmKey* key, std::uint32_t* type, std::int32_t* flags);
    static VmHostErr getInteger(void* host, VmReadDescriptor d, std::int32_t* v);
    static VmHostErr getFloat(void* host, VmReadDescriptor d, double* v);
    static VmHostErr getBoolean(void* host, VmReadDescriptor d, std::uint8_t* v);
    static VmHostErr getCount(void* host, VmReadDescriptor d, std::int32_t* v);
    static VmHostErr getString(void* host, VmReadDescriptor d, std::uint8_t* text, std::int32_t capacity);
    void put(VmWriteDescriptor d, VmKey key, DescriptorValue v);
    const DescriptorValue* next(VmReadDescriptor d, std::uint32_t type);

    Document doc_;
    PluginEntry entry_ = nullptr;
    VmFilterRecord rec_{};
    VmBigDocument big_{};
    VmBufferProcs bufferProcs_{};
    VmHandleProcs handleProcs_{};
    VmWriteDescriptorProcs writeProcs_{};
    VmReadDescriptorProcs readProcs_{};
    VmDescriptorParameters descriptorParameters_{};
    VmPlatformData platformData_{};
    VmAboutRecord aboutRecord_{};
    std::intptr_t data_ = 0;

    mutable std::mutex suiteMutex_;  // buffers and handles
    std::map<std::uintptr_t, BufferBlock> buffers_;
    std::map<std::uintptr_t, Block> handles_;
    std::vector<Bytes> keptBlocks_;  // freed buffer blocks, oldest first
    std::size_t keptBytes_ = 0;
    std::atomic<std::int64_t> recycled_{0};
    std::uintptr_t nextId_ = 0;
    std::atomic<std::int64_t> allocations_{0};
    std::atomic<std::int64_t> failFrom_{-1};
    std::atomic<std::int64_t> refusedBlock_{-1};

    std::mutex displayMutex_;
    std::atomic<std::int64_t> displayCalls_{0};
    std::atomic<std::int64_t> progressCalls_{0};

    // Transfer state.
    Transfer in_, out_, mask_;
    // What the input of the last advance holds: the rectangle and planes of the document as
    // it was at this version (a commit makes a new one).
    struct InputRequest {
        VmRect32 rect{};
        std::int32_t lo = 0, hi = -1;
        std::uint64_t version = 0;
        bool operator==(const InputRequest& o) const {
            return rect.top == o.rect.top && rect.left == o.rect.left && rect.bottom == o.rect.bottom &&
                   rect.right == o.rect.right && lo == o.lo && hi == o.hi && version == o.version;
        }
    };
    InputRequest lastInput_;
    std::int32_t lastInputRowBytes_ = 0;
    std::uint64_t documentVersion_ = 0;
    std::vector<std::uint8_t> selection_;
    VmRect32 outRect_{};
    int outLo_ = 0, outPlanes_ = 0;
    int advanceCalls_ = 0, continueCalls_ = 0;
    VmHostErr refuseAdvance_ = 0;

    // Descriptors being written or read.
    std::map<std::uintptr_t, Descriptor> writing_;
    struct ReadState {
        Descriptor d;
        std::size_t entry = 0;   // one past the current key
        std::size_t value = 0;   // next value of the current key
        bool started = false;
    };
    std::map<std::uintptr_t, ReadState> reading_;
    std::vector<std::uint32_t> expectedKeys_;
};

}  // namespace vmhost
