/*
 * Plays the part of an image editor for a filter plug-in, so that the plug-in can run without one.
 * An image is decoded into interleaved red-first samples, the plug-in is called through its
 * selectors in a fixed order, and it calls back for buffers, handles, descriptors, previews and
 * pixels. Pixels pass through advance, which first writes the previous output into the document
 * and then delivers the next rectangles; the last output is written after the finish call. Buffers
 * and handles are numbered blocks in maps guarded by one mutex. The finished document is encoded
 * beside its target and renamed over it.
 */
#include "vmhost/FilterHost.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "vmsys/codecs.h"
#include "vmsys/files.h"
#include "vmsys/metadata.h"
#include "vmsys/threads.h"

namespace vmhost {

namespace {

// The host's own block limit, raised for a document whose working set needs more: up to
// what the filter's prepare step works out for it (2 x width x height x planes).
constexpr std::int64_t kMinBlockLimit = 256 << 20;
// The expected-key list a reader hands over ends with 0 within this many keys.
constexpr std::size_t kMaxExpectedKeys = 1024;
// Continue calls before the host gives up on a plug-in that never finishes.
constexpr int kMaxContinueCalls = 1000;

// Rows per band when the host moves a whole image. The plan depends on the rows alone.
constexpr std::int64_t kRowsPerBand = 32;

template <typename Fn>
void inRowBands(std::int64_t rows, const Fn& fn) {
    // The function gets half-open ranges of rows, y0 up to but not including y1. The bodies passed
    // in here write only to the rows of their own range, which is what lets the bands be worked on
    // in any order; a new body must keep to that.
    vmsys::runRowBands(rows, kRowsPerBand, fn);
}

std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    // Copied byte by byte in effect, since plug-in buffers and rows need not be aligned for 16-bit
    // access. The value is in the machine's own byte order.
    std::memcpy(&v, p, 2);
    return v;
}
void store16(std::uint8_t* p, std::uint32_t v) {
    const auto w = static_cast<std::uint16_t>(v);
    std::memcpy(p, &w, 2);
}

// Some planes of each pixel between two interleaved layouts (`toStep` and `fromStep` samples a
// pixel), a sample at a time: moves of fixed size the compiler makes inline.
void copyPlanes(std::uint8_t* to, std::size_t toStep, const std::uint8_t* from, std::size_t fromStep,
                std::size_t pixels, int planes, int sampleBytes) {
    // The caller has already moved both pointers to the first plane wanted. Steps count samples,
    // so they are multiplied by the sample size, which is 1 or 2 bytes. With one plane, toStep 1
    // and fromStep 3, every third sample is packed into a dense row.
    for (std::size_t x = 0; x < pixels; ++x, to += toStep * sampleBytes, from += fromStep * sampleBytes)
        for (int p = 0; p < planes; ++p) {
            if (sampleBytes == 1)
                to[p] = from[p];
            else
                std::memcpy(to + 2 * p, from + 2 * p, 2);
        }
}

FilterHost* self(void* host) {
    return static_cast<FilterHost*>(host);
}

// The buffer, handle and descriptor values given to the plug-in are running numbers dressed as
// pointers. They serve only as map keys here and must never be followed as addresses.
std::uintptr_t idOf(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// Right and bottom are exclusive, so they may equal the width and height. A rectangle of no area
// passes as long as it is not inverted, because an empty request is a valid one.
bool insideDocument(const VmRect32& r, std::int32_t width, std::int32_t height) {
    return r.top >= 0 && r.left >= 0 && r.bottom <= height && r.right <= width && r.top <= r.bottom &&
           r.left <= r.right;
}

bool emptyRect(const VmRect32& r) {
    return r.bottom <= r.top || r.right <= r.left;
}

std::string lowerExtension(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    std::string e = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    // The parameter is an unsigned char because tolower is undefined for negative values, which
    // plain char can give for bytes above 127.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// Reads four bytes without a check: the caller must know that at + 4 is within the list.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The entry point's name from the plug-in's property list ('8664' property).
bool entryName(const std::vector<std::uint8_t>& list, std::string& name) {
    // The count sits at byte 6 and the first property at byte 10, so a shorter list cannot be read
    // at all.
    if (list.size() < 10) return false;
    const std::uint32_t count = le32(list, 6);
    std::size_t at = 10;
    // The first character is in the highest byte. Read least significant byte first, the key
    // therefore lies in the list as the characters 4, 6, 6, 8.
    const std::uint32_t wanted = static_cast<std::uint32_t>('8') << 24 | static_cast<std::uint32_t>('6') << 16 |
                                 static_cast<std::uint32_t>('6') << 8 | static_cast<std::uint32_t>('4');
    for (std::uint32_t i = 0; i < count && i < 256; ++i) {
        // The position never passes the end of the list, so this subtraction cannot wrap.
        // Comparing what is left, rather than adding to the position, also keeps a huge length
        // from overflowing the test.
        if (list.size() - at < 16) return false;
        // Each property has 16 bytes ahead of its data; the key is at byte 4 of them and the
        // data's length at byte 12.
        const std::uint32_t key = le32(list, at + 4), length = le32(list, at + 12);
        at += 16;
        if (length > list.size() - at) return false;
        if (key == wanted) {
            const auto* begin = list.data() + at;
            // The name has to end with a zero inside its own property, or it would run on into the
            // next one. Bytes after that zero are left out.
            const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, length));
            if (!end) return false;
            name.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
            return !name.empty();
        }
        at += length;
    }
    return false;
}

}  // namespace

std::uint32_t Document::sample(std::int32_t x, std::int32_t y, int s) const {
    // Three samples a pixel, rows without gaps. With a width of 10, sample 1 of the pixel at x 2,
    // y 1 is number (10 + 2) x 3 + 1 = 37, at byte 37 for depth 8 and byte 74 for depth 16.
    // Coordinates are not checked.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3 + s;
    if (depth == 16) {
        std::uint16_t v;
        std::memcpy(&v, &samples[at * 2], 2);
        return v;
    }
    return samples[at];
}

// The value is cut to the size of a sample, not clamped: at depth 8, 256 would be stored as 0.
void Document::setSample(std::int32_t x, std::int32_t y, int s, std::uint32_t v) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3 + s;
    if (depth == 16) {
        const std::uint16_t w = static_cast<std::uint16_t>(v);
        std::memcpy(&samples[at * 2], &w, 2);
    } else {
        samples[at] = static_cast<std::uint8_t>(v);
    }
}

Document Document::blank(std::int32_t width, std::int32_t height, std::int32_t depth) {
    Document d;
    d.width = width;
    d.height = height;
    d.depth = depth;
    // The depth is set before this line because sampleBytes depends on it. All samples start at 0,
    // which is black.
    d.samples.assign(static_cast<std::size_t>(width) * height * 3 * d.sampleBytes(), 0);
    return d;
}

// Builds the document in a local object and moves it to out as the last step, so a failed load
// leaves out untouched. The frame's own block is reused when its layout and depth already match;
// other combinations are converted into a new block.
bool loadDocument(const std::string& path, std::int32_t depth, Document& out, std::string* error) {
    if (depth != 8 && depth != 16) {
        if (error) *error = "depth must be 8 or 16";
        return false;
    }
    vmsys::codecs::Frame frame;
    const vmsys::codecs::Status st = vmsys::codecs::decodeFile(path, frame);
    if (st != vmsys::codecs::Status::Ok) {
        if (error) *error = path + ": " + vmsys::codecs::statusText(st);
        return false;
    }
    // The bound also makes the narrowing of both sides to signed 32-bit values below lossless.
    if (frame.width > 100000 || frame.height > 100000) {
        if (error) *error = path + ": too large";
        return false;
    }
    Document d;
    d.width = static_cast<std::int32_t>(frame.width);
    d.height = static_cast<std::int32_t>(frame.height);
    d.depth = depth;
    const std::size_t w = frame.width;
    const std::size_t bpp = frame.bytesPerPixel(), stride = frame.stride();
    std::uint8_t* pixels = frame.pixels.data();
    // The moved block is later indexed with no gap between rows, so this path and the next rely on
    // a stride of exactly the width times the pixel size.
    if (frame.channels == 3 && frame.bitsPerSample == 8 && depth == 8) {
        // Blue-first pixels become red-first where they are.
        inRowBands(d.height, [&](std::int64_t y0, std::int64_t y1) {
            for (std::int64_t y = y0; y < y1; ++y) {
                std::uint8_t* px = pixels + static_cast<std::size_t>(y) * stride;
                for (std::size_t x = 0; x < w; ++x, px += 3) std::swap(px[0], px[2]);
            }
        });
        d.samples = std::move(frame.pixels);
    } else if (frame.channels == 3 && frame.bitsPerSample == 16 && depth == 16) {
        // 0..65535 becomes the host's 0..32768 where it is.
        inRowBands(d.height, [&](std::int64_t y0, std::int64_t y1) {
            for (std::int64_t y = y0; y < y1; ++y) {
                std::uint8_t* px = pixels + static_cast<std::size_t>(y) * stride;
                // Rounds to the nearest step: 65535 gives 32768, 1 gives 1 and 2 gives 1. The
                // largest sum, 65535 x 32768 + 32767, is 2147483647 and fits in 32 bits.
                for (std::size_t i = 0; i < w * 3; ++i, px += 2)
                    store16(px, (load16(px) * 32768u + 32767u) / 65535u);
            }
        });
        d.samples = std::move(frame.pixels);
    } else {
        const std::size_t sb = static_cast<std::size_t>(d.sampleBytes());
        d.samples.resize(w * frame.height * 3 * sb);
        std::uint8_t* samples = d.samples.data();
        const bool eight = frame.bitsPerSample == 8;
        inRowBands(d.height, [&](std::int64_t y0, std::int64_t y1) {
            for (std::int64_t y = y0; y < y1; ++y) {
                const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
                std::uint8_t* to = samples + static_cast<std::size_t>(y) * w * 3 * sb;
                for (std::size_t x = 0; x < w; ++x) {
                    const std::uint8_t* px = row + x * bpp;
                    for (int s = 0; s < 3; ++s, to += sb) {
                        std::uint32_t v;
                        if (eight) {
                            const std::uint32_t b = px[2 - s];  // 8-bit frames are blue-first
                            // Going up, 255 becomes 32768 and 128 becomes (128 x 32768 + 127) /
                            // 255 = 16448. Half of the divisor is added so that the division
                            // rounds instead of cutting.
                            v = depth == 8 ? b : (b * 32768u + 127u) / 255u;
                        } else {
                            // Frames of 16 bits are red-first already, so the sample index is used
                            // as it is, unlike the reversed one above.
                            const std::uint32_t v16 = load16(px + 2 * s);
                            // Full scale maps to full scale on both ways: 65535 becomes 255 or
                            // 32768. In between, 32896 becomes 128 at depth 8.
                            v = depth == 8 ? (v16 * 255u + 32767u) / 65535u : (v16 * 32768u + 32767u) / 65535u;
                        }
                        if (depth == 16)
                            store16(to, v);
                        else
                            *to = static_cast<std::uint8_t>(v);
                    }
                }
            }
        });
    }
    // Upright as the platform decodes it: turned by the photo's EXIF orientation.
    vmsys::metadata::SourceMetadata md;
    // Done after the conversion, because orientDocument expects the dense layout of a document. A
    // file without metadata or orientation keeps its pixels as decoded.
    if (vmsys::metadata::readSourceMetadata(path, md) && md.hasOrientation) orientDocument(d, md.orientation);
    out = std::move(d);
    return true;
}

void orientDocument(Document& d, int orientation) {
    // Orientation 1 is upright already, and values outside 1 to 8 have no meaning, so the document
    // stays as it is.
    if (orientation <= 1 || orientation > 8 || d.samples.empty()) return;
    // Orientations 5 to 8 exchange rows and columns, so width and height change places.
    const bool swap = orientation >= 5;
    const std::int64_t W = d.width, H = d.height;
    const std::int64_t outW = swap ? H : W, outH = swap ? W : H;
    const std::size_t pixel = 3 * static_cast<std::size_t>(d.sampleBytes());
    // A second block is needed: an output row draws on source pixels from other rows, which a turn
    // in place would already have overwritten.
    vmsys::blocks::PixelBytes turned;
    turned.resize(d.samples.size());
    const std::uint8_t* from = d.samples.data();
    std::uint8_t* to = turned.data();
    inRowBands(outH, [&](std::int64_t y0, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = 0; x < outW; ++x) {
                // Works backwards from each output pixel to its source, so every output pixel is
                // written exactly once. For orientation 6 and a source 4 wide and 2 high, the
                // output is 2 wide and 4 high; its top left pixel comes from x 0, y 1, the bottom
                // left of the source, which is a quarter turn clockwise.
                std::int64_t sx = x, sy = y;
                switch (orientation) {
                    case 2: sx = W - 1 - x; break;
                    case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                    case 4: sy = H - 1 - y; break;
                    case 5: sx = y; sy = x; break;
                    case 6: sx = y; sy = H - 1 - x; break;
                    case 7: sx = W - 1 - y; sy = H - 1 - x; break;
                    case 8: sx = W - 1 - y; sy = x; break;
                    default: break;
                }
                std::memcpy(to + (static_cast<std::size_t>(y) * outW + x) * pixel,
                            from + (static_cast<std::size_t>(sy) * W + sx) * pixel, pixel);
            }
    });
    // The size changes only now, together with the samples, as the bands above still use the old
    // width for the source.
    d.samples = std::move(turned);
    d.width = static_cast<std::int32_t>(outW);
    d.height = static_cast<std::int32_t>(outH);
}

namespace {

// An empty string means that the name is acceptable, here and for the problem text in checkOutput.
std::string extensionError(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext != "png" && ext != "jpg" && ext != "jpeg") return path + ": write .png or .jpg";
    return std::string();
}

// Some failures carry no usable system error; these are reported as a general input/output error
// instead of a misleading success text.
std::string reason(const std::string& path, int error) {
    return path + ": " + std::strerror(error > 0 ? error : EIO);
}

}  // namespace

// Finds out before a long run whether its result can be stored. It applies the same extension rule
// as saveDocument and leaves the output itself alone.
bool checkOutput(const std::string& path, std::string* error) {
    std::string problem = extensionError(path);
    struct stat st {};
    // An output that does not exist yet is no problem. A folder of that name is, since a file
    // cannot be renamed over it and that would show only after the run.
    if (problem.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) problem = reason(path, EISDIR);
    if (problem.empty()) {
        // A hidden temporary beside the output, made and removed: the folder exists and
        // takes new files, as the write after the run will need.
        vmsys::files::Failure failure;
        const std::string probe = vmsys::files::createTemporaryBeside(path, &failure);
        if (probe.empty())
            problem = reason(path, failure.error);
        else
            ::unlink(probe.c_str());
    }
    if (!problem.empty() && error) *error = problem;
    return problem.empty();
}

bool saveDocument(const std::string& path, const Document& doc, std::string* error) {
    const bool png = lowerExtension(path) == "png";
    if (const std::string problem = extensionError(path); !problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    // Only a PNG keeps 16 bits; a JPEG of a 16-bit document is reduced to 8 bits a sample.
    const bool sixteen = png && doc.depth == 16;
    vmsys::codecs::FrameView view;
    view.width = static_cast<std::uint32_t>(doc.width);
    view.height = static_cast<std::uint32_t>(doc.height);
    view.channels = 3;
    view.bitsPerSample = sixteen ? 16 : 8;
    view.stride = static_cast<std::size_t>(doc.width) * 3 * (sixteen ? 2 : 1);
    // Every byte is written below: the block is not filled first.
    std::unique_ptr<std::uint8_t[]> pixels;
    try {
        // At least one byte is asked for, so that an empty document still has a block. The plain
        // array form leaves the bytes unset, where a vector would clear them first.
        pixels.reset(new std::uint8_t[std::max<std::size_t>(1, view.stride * static_cast<std::size_t>(doc.height))]);
    } catch (const std::bad_alloc&) {
        if (error) *error = path + ": out of memory";
        return false;
    }
    const std::size_t width = static_cast<std::size_t>(doc.width);
    const std::size_t sb = static_cast<std::size_t>(doc.sampleBytes());
    const std::uint8_t* samples = doc.samples.data();
    std::uint8_t* to = pixels.get();
    inRowBands(doc.height, [&](std::int64_t y0, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y) {
            const std::uint8_t* from = samples + static_cast<std::size_t>(y) * width * 3 * sb;
            std::uint8_t* row = to + static_cast<std::size_t>(y) * view.stride;
            // Depth 8 always means an 8-bit output, so only the order of the colours changes here.
            if (doc.depth == 8) {
                for (std::size_t x = 0; x < width; ++x, from += 3, row += 3) {  // blue-first
                    row[0] = from[2];
                    row[1] = from[1];
                    row[2] = from[0];
                }
                continue;
            }
            for (std::size_t x = 0; x < width; ++x, row += 3 * (sixteen ? 2 : 1))
                for (int s = 0; s < 3; ++s, from += 2) {
                    // The host's range ends at 32768, but a plug-in can leave larger values in a
                    // 16-bit sample; those are capped at full scale. 16384 becomes (16384 x 255 +
                    // 16384) / 32768 = 128 for 8 bits. Even a sample of 65535 times 65535, plus
                    // the rounding term, fits in 32 bits.
                    const std::uint32_t v = load16(from);
                    if (sixteen)
                        store16(row + 2 * s, std::min<std::uint32_t>(65535u, (v * 65535u + 16384u) / 32768u));
                    else
                        row[2 - s] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, (v * 255u + 16384u) / 32768u));
                }
        }
    });
    // The view only borrows the block, so pixels has to live until the encoder has returned.
    view.pixels = pixels.get();
    // A new hidden temporary of its own beside the output (never a fixed name that a
    // link planted there could turn elsewhere), synced before it is renamed over the
    // output: a failure anywhere leaves an existing output as it was.
    vmsys::files::Failure failure;
    const std::string temporary = vmsys::files::createTemporaryBeside(path, &failure);
    if (temporary.empty()) {
        if (error) *error = reason(path, failure.error);
        return false;
    }
    int systemError = 0;
    const vmsys::codecs::Status st = vmsys::codecs::encodeFile(
        temporary, png ? vmsys::codecs::ContainerFormat::Png : vmsys::codecs::ContainerFormat::Jpeg, view,
        vmsys::codecs::WriteOptions{}, &systemError);
    if (st != vmsys::codecs::Status::Ok) {
        ::unlink(temporary.c_str());
        // The system's reason where a call failed (a full disk, a lost share), so that the
        // user knows what to mend; the encoder's word otherwise.
        if (error)
            *error = systemError ? reason(path, systemError) + " (" + vmsys::codecs::statusText(st) + ")"
                                 : path + ": " + vmsys::codecs::statusText(st);
        return false;
    }
    if (!vmsys::files::commitTemporary(temporary, path, &failure)) {
        if (error) *error = reason(path, failure.error);
        return false;
    }
    return true;
}

bool loadPlugin(const std::string& path, PluginEntry* entry, std::string* error) {
    *entry = nullptr;
    const std::size_t slash = path.find_last_of('/');
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // A bare file name is given "./" for its folder. For "/a/b.so" the property list is looked for
    // at "/a/b.pipl".
    const std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
    std::vector<std::uint8_t> list;
    // The property list comes first because it alone names the function to look up, so a plug-in
    // without a usable one is refused before any of its code is loaded.
    if (!vmsys::codecs::readWholeFile(folder + base + ".pipl", list) || list.size() > (1u << 20)) {
        if (error) *error = "no property list " + folder + base + ".pipl beside the plug-in";
        return false;
    }
    std::string name;
    if (!entryName(list, name)) {
        if (error) *error = "the property list names no entry point";
        return false;
    }
    // All symbols are resolved at once, so a missing one fails here and not in the middle of a
    // run. The library stays open on success, because the entry point returned must remain
    // callable.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        if (error) *error = std::string("cannot load the plug-in: ") + dlerror();
        return false;
    }
    *entry = reinterpret_cast<PluginEntry>(dlsym(lib, name.c_str()));
    if (!*entry) {
        if (error) *error = "the plug-in does not export " + name;
        return false;
    }
    return true;
}

// The procedure tables carry this object's address and the record points at its members, so the
// host must stay at one address for as long as the plug-in uses them. Every callback gets that
// address back as its first argument and turns it into the object with self.
FilterHost::FilterHost(Document doc, bool bigDocument) : doc_(std::move(doc)) {
    bufferProcs_ = VmBufferProcs{sizeof(VmBufferProcs), VM_BUFFER_PROCS_VERSION, this, &bufferAllocate, &bufferLock,
                                 &bufferUnlock, &bufferFree};
    handleProcs_ = VmHandleProcs{sizeof(VmHandleProcs), VM_HANDLE_PROCS_VERSION, this, &handleNew, &handleDispose,
                                 &handleGetSize, &handleLock, &handleUnlock};
    writeProcs_ = VmWriteDescriptorProcs{sizeof(VmWriteDescriptorProcs), VM_DESCRIPTOR_PROCS_VERSION, this,
                                         &openWrite, &closeWrite, &putInteger, &putFloat, &putBoolean, &putCount,
                                         &putString};
    readProcs_ = VmReadDescriptorProcs{sizeof(VmReadDescriptorProcs), VM_DESCRIPTOR_PROCS_VERSION, this, &openRead,
                                       &closeRead, &getKey, &getInteger, &getFloat, &getBoolean, &getCount,
                                       &getString};
    descriptorParameters_.structSize = sizeof descriptorParameters_;
    descriptorParameters_.version = VM_DESCRIPTOR_PROCS_VERSION;
    descriptorParameters_.playInfo = VM_PLAY_DONT_DISPLAY;
    descriptorParameters_.writeProcs = &writeProcs_;
    descriptorParameters_.readProcs = &readProcs_;

    rec_.structSize = sizeof rec_;
    rec_.version = VM_FILTER_RECORD_VERSION;
    rec_.bufferProcs = &bufferProcs_;
    rec_.depth = doc_.depth;
    rec_.hostData = this;
    rec_.progressProc = &progress;
    rec_.advanceStateProc = &advance;
    rec_.displayPixelsProc = &display;
    rec_.handleProcs = &handleProcs_;
    rec_.basicSuite = &aboutRecord_;  // any address: the plug-in hands it on unread
    rec_.imageSize = VmPoint16{vmsys::narrowCoord(doc_.height), vmsys::narrowCoord(doc_.width)};
    rec_.planes = 3;
    rec_.imageMode = doc_.mode;
    rec_.maxSpace = 1 << 30;
    rec_.descriptorParameters = &descriptorParameters_;
    // A side the 16-bit rectangles cannot hold comes with 32-bit coordinates, as an editor
    // offers them for such a document.
    if (bigDocument || doc_.width > INT16_MAX || doc_.height > INT16_MAX) {
        big_.structSize = sizeof big_;
        // Rectangles are top, left, bottom, right and points are vertical first. A document 40000
        // wide and 3000 high gives 0, 0, 3000, 40000.
        big_.filterRect32 = VmRect32{0, 0, doc_.height, doc_.width};
        big_.imageSize32 = VmPoint32{doc_.height, doc_.width};
        rec_.bigDocument = &big_;
    }
    // The 16-bit rectangle is filled in either case, so a plug-in that knows only the short form
    // finds it too.
    rec_.filterRect = vmsys::narrowRect(VmRect32{0, 0, doc_.height, doc_.width});
    aboutRecord_.basicSuite = &aboutRecord_;
}

FilterHost::~FilterHost() = default;

// Window 0 means none: the plug-in then finds a null pointer instead of a structure with an empty
// window. Both records get the same pointer, so the about call and the filter calls agree.
void FilterHost::setWindow(std::uint64_t window) {
    platformData_.window = window;
    rec_.platformData = window ? &platformData_ : nullptr;
    aboutRecord_.platformData = rec_.platformData;
}

// Without scripting the plug-in sees a null pointer and so has neither a descriptor nor the
// procedures to read or write one. The stored descriptor is kept and comes back when scripting is
// turned on again.
void FilterHost::setScripting(bool on) {
    rec_.descriptorParameters = on ? &descriptorParameters_ : nullptr;
}

// One byte a pixel in rows of the document's width, for the whole document, as advance reads it.
// An empty selection means no mask at all, not a mask that selects nothing.
void FilterHost::setMask(const std::vector<std::uint8_t>& selection) {
    selection_ = selection;
    rec_.haveMask = selection_.empty() ? 0 : 1;
}

void FilterHost::setDescriptor(const Descriptor& d) {
    // Drops the old handle before the mutex is taken, because disposing takes the same mutex and
    // it cannot be locked twice by one thread.
    clearDescriptor();
    const std::vector<std::uint8_t> bytes = serializeDescriptor(d);
    std::lock_guard<std::mutex> hold(suiteMutex_);
    const std::uintptr_t id = ++nextId_;
    // Entered directly and not through newHandle, so that a descriptor set by the host does not
    // count as an allocation of the plug-in and cannot be made to fail.
    handles_[id] = Block{bytes, 0};
    descriptorParameters_.descriptor = reinterpret_cast<VmHandle>(id);
}

void FilterHost::clearDescriptor() {
    if (descriptorParameters_.descriptor) handleDispose(this, descriptorParameters_.descriptor);
    descriptorParameters_.descriptor = nullptr;
}

// Reads whatever handle the record holds now, so after a run it finds the one a plug-in put there.
// The result is false when that handle is not live or its bytes do not parse.
bool FilterHost::recordedDescriptor(Descriptor& out) {
    std::lock_guard<std::mutex> hold(suiteMutex_);
    auto it = handles_.find(idOf(descriptorParameters_.descriptor));
    if (it == handles_.end()) return false;
    return parseDescriptor(it->second.bytes.data(), it->second.bytes.size(), out);
}

bool FilterHost::allocationAllowed() {
    // The count before this call decides, and refused calls are counted too. With failFrom_ at 2,
    // allocations 0 and 1 succeed and all from 2 on fail; a negative value refuses none. This lets
    // each allocation of a run be made to fail in turn.
    const std::int64_t n = allocations_.fetch_add(1);
    const std::int64_t from = failFrom_.load();
    return from < 0 || n < from;
}

// Counts what the plug-in has allocated and not yet freed. Freed blocks kept for reuse are not in
// this number; keptBufferBlocks has those.
std::size_t FilterHost::liveBuffers() const {
    std::lock_guard<std::mutex> hold(suiteMutex_);
    return buffers_.size();
}
std::size_t FilterHost::liveHandles() const {
    std::lock_guard<std::mutex> hold(suiteMutex_);
    return handles_.size();
}
std::size_t FilterHost::lockedHandles() const {
    std::lock_guard<std::mutex> hold(suiteMutex_);
    return static_cast<std::size_t>(
        std::count_if(handles_.begin(), handles_.end(), [](const auto& h) { return h.second.locks > 0; }));
}
std::size_t FilterHost::lockedBuffers() const {
    std::lock_guard<std::mutex> hold(suiteMutex_);
    return static_cast<std::size_t>(
        std::count_if(buffers_.begin(), buffers_.end(), [](const auto& h) { return h.second.locks > 0; }));
}
std::size_t FilterHost::keptBufferBlocks() const {
    std::lock_guard<std::mutex> hold(suiteMutex_);
    return keptBlocks_.size();
}
std::int64_t FilterHost::keptBufferBytes() const {
    std::lock_guard<std::mutex> hold(suiteMutex_);
    return static_cast<std::int64_t>(keptBytes_);
}
std::int32_t FilterHost::handleSize(VmHandle h) const {
    std::lock_guard<std::mutex> hold(suiteMutex_);
    auto it = handles_.find(idOf(h));
    // An unknown handle gives -1, so that it differs from a live handle of size 0.
    return it == handles_.end() ? -1 : static_cast<std::int32_t>(it->second.bytes.size());
}

std::int32_t FilterHost::blockLimit() const {
    const std::int64_t planes = rec_.planes + (rec_.haveMask ? 1 : 0);
    // Worked out in 64 bits, since large documents pass the 32-bit range. A document of 20000 x
    // 10000 with three planes needs 1200000000 bytes, above the minimum of 268435456; with a mask
    // it is 1600000000. The result is capped at the largest 32-bit value, as sizes in the
    // plug-in's calls are 32-bit.
    const std::int64_t need = 2 * static_cast<std::int64_t>(doc_.width) * doc_.height * planes;
    return static_cast<std::int32_t>(std::min<std::int64_t>(INT32_MAX, std::max(kMinBlockLimit, need)));
}

// Makes a zero-filled block for a handle. Refusal for size and lack of memory both leave the size
// in refusedBlock_, so a caller can tell which request failed.
bool FilterHost::makeBlock(std::map<std::uintptr_t, Block>& blocks, std::int32_t size, std::uintptr_t& key) {
    if (size > blockLimit()) {
        refusedBlock_.store(size);
        return false;
    }
    try {
        // Filled before the mutex is taken, so that other threads do not wait for the clearing of
        // a large block.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        std::lock_guard<std::mutex> hold(suiteMutex_);
        key = ++nextId_;
        blocks[key] = Block{std::move(bytes), 0};
        return true;
    } catch (const std::bad_alloc&) {
        refusedBlock_.store(size);
        return false;
    }
}

// Gives a buffer from the kept blocks when one fits and makes a new one otherwise. Unlike a
// handle's block, its contents are not cleared: a reused block still holds what was written to it
// before.
bool FilterHost::makeBuffer(std::int32_t size, std::uintptr_t& key) {
    if (size > blockLimit()) {
        refusedBlock_.store(size);
        return false;
    }
    const auto want = static_cast<std::size_t>(size);
    Bytes bytes;
    std::vector<Bytes> dropped;  // freed once the mutex is let go, before any new block
    {
        std::lock_guard<std::mutex> hold(suiteMutex_);
        // The smallest kept block that holds the size without wasting more than a quarter
        // of it, the oldest of equals. The kept blocks too small for this buffer belong to
        // an earlier step of the plug-in's work: they go; so do all of them when none fits,
        // before a new block is made, so that kept blocks never add to what a step holds.
        std::size_t best = keptBlocks_.size();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < keptBlocks_.size(); ++i) {
            Bytes& b = keptBlocks_[i];
            // For 100 bytes wanted and kept blocks of 90, 120 and 130, the first is too small and
            // goes, the second wastes 20 and fits, and the third wastes 30, more than the 25
            // allowed, and stays in the list unused.
            if (b.capacity() < want) {
                keptBytes_ -= b.capacity();
                dropped.push_back(std::move(b));
                continue;
            }
            if (b.capacity() - want <= want / 4 &&
                (best == keptBlocks_.size() || b.capacity() < keptBlocks_[best].capacity()))
                best = kept;
            // Closes the gaps left by dropped blocks, keeping the order from oldest to newest.
            // This is why best records the new position and not i.
            if (kept != i) keptBlocks_[kept] = std::move(b);
            ++kept;
        }
        keptBlocks_.resize(kept);
        if (best < kept) {
            bytes = std::move(keptBlocks_[best]);
            keptBlocks_.erase(keptBlocks_.begin() + static_cast<std::ptrdiff_t>(best));
            keptBytes_ -= bytes.capacity();
            key = ++nextId_;
            // The block keeps its full capacity while the requested size is stored beside it, so
            // later reuse still knows how large it really is.
            buffers_[key] = BufferBlock{std::move(bytes), size, 0};
            recycled_.fetch_add(1);
            return true;
        }
        for (Bytes& b : keptBlocks_) dropped.push_back(std::move(b));
        keptBlocks_.clear();
        keptBytes_ = 0;
    }
    // Freed here and not at the end of the function: the old blocks must be gone before the new
    // one is made, or both would take up memory together.
    dropped.clear();
    // A new block, made outside the mutex and not filled: the plug-in writes its buffers.
    if (!bytes.make(want)) {
        refusedBlock_.store(size);
        return false;
    }
    std::lock_guard<std::mutex> hold(suiteMutex_);
    key = ++nextId_;
    buffers_[key] = BufferBlock{std::move(bytes), size, 0};
    return true;
}

VmHostErr FilterHost::bufferAllocate(void* host, std::int32_t size, VmBufferID* id) {
    FilterHost* h = self(host);
    std::uintptr_t key = 0;
    // The tests run in this order so that a request with no id or a size below 1 is refused before
    // it counts as an allocation. On failure the caller's id is not written.
    if (!id || size <= 0 || !h->allocationAllowed() || !h->makeBuffer(size, key)) return VM_HOST_MEM_FULL;
    *id = reinterpret_cast<VmBufferID>(key);
    return VM_HOST_NO_ERR;
}
std::uint8_t* FilterHost::bufferLock(void* host, VmBufferID id, std::uint8_t) {
    FilterHost* h = self(host);
    std::lock_guard<std::mutex> hold(h->suiteMutex_);
    auto it = h->buffers_.find(idOf(id));
    if (it == h->buffers_.end()) return nullptr;
    // Locks are only counted. The block stays at its address whether locked or not, and repeated
    // locks give the same pointer.
    ++it->second.locks;
    return it->second.bytes.data();
}
void FilterHost::bufferUnlock(void* host, VmBufferID id) {
    FilterHost* h = self(host);
    std::lock_guard<std::mutex> hold(h->suiteMutex_);
    auto it = h->buffers_.find(idOf(id));
    // An unlock too many is ignored, so the count does not fall below zero.
    if (it != h->buffers_.end() && it->second.locks > 0) --it->second.locks;
}
// The block is not given back to the system but moved to the end of the kept list, ready for
// makeBuffer. An unknown id does nothing, and the lock count is not asked for.
void FilterHost::bufferFree(void* host, VmBufferID id) {
    FilterHost* h = self(host);
    std::vector<Bytes> dropped;  // freed after the mutex is let go
    {
        std::lock_guard<std::mutex> hold(h->suiteMutex_);
        auto it = h->buffers_.find(idOf(id));
        if (it == h->buffers_.end()) return;
        h->keptBytes_ += it->second.bytes.capacity();
        h->keptBlocks_.push_back(std::move(it->second.bytes));
        h->buffers_.erase(it);
        const auto limit = static_cast<std::size_t>(h->blockLimit());
        // The oldest blocks are at the front and go first, until the rest is within the limit.
        // With a limit of 100 and kept blocks of 40, 50 and 30, dropping the 40 is enough: 80
        // remain.
        std::size_t drop = 0;
        while (h->keptBytes_ > limit && drop < h->keptBlocks_.size()) h->keptBytes_ -= h->keptBlocks_[drop++].capacity();
        for (std::size_t i = 0; i < drop; ++i) dropped.push_back(std::move(h->keptBlocks_[i]));
        h->keptBlocks_.erase(h->keptBlocks_.begin(), h->keptBlocks_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

VmHandle FilterHost::newHandle(std::int32_t size) {
    std::uintptr_t key = 0;
    // A size of 0 is allowed here, unlike for buffers. makeBlock takes the mutex itself, so no
    // caller may hold it.
    if (size < 0 || !allocationAllowed() || !makeBlock(handles_, size, key)) return nullptr;
    return reinterpret_cast<VmHandle>(key);
}
VmHandle FilterHost::handleNew(void* host, std::int32_t size) {
    return self(host)->newHandle(size);
}
void FilterHost::handleDispose(void* host, VmHandle handle) {
    FilterHost* h = self(host);
    std::lock_guard<std::mutex> hold(h->suiteMutex_);
    h->handles_.erase(idOf(handle));
}
std::int32_t FilterHost::handleGetSize(void* host, VmHandle handle) {
    return self(host)->handleSize(handle);
}
std::uint8_t* FilterHost::handleLock(void* host, VmHandle handle, std::uint8_t) {
    FilterHost* h = self(host);
    std::lock_guard<std::mutex> hold(h->suiteMutex_);
    auto it = h->handles_.find(idOf(handle));
    if (it == h->handles_.end()) return nullptr;
    // The pointer is good until the handle is disposed of or its bytes are replaced; the lock
    // count does not hold either back.
    ++it->second.locks;
    // A block of no bytes still has an address.
    if (it->second.bytes.empty()) it->second.bytes.reserve(1);
    return it->second.bytes.data();
}
void FilterHost::handleUnlock(void* host, VmHandle handle) {
    FilterHost* h = self(host);
    std::lock_guard<std::mutex> hold(h->suiteMutex_);
    auto it = h->handles_.find(idOf(handle));
    if (it != h->handles_.end() && it->second.locks > 0) --it->second.locks;
}

void FilterHost::progress(void* host, std::int32_t, std::int32_t) {
    self(host)->progressCalls_.fetch_add(1);
}

// Blocks from this size on are mapped on their own.
constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 20;

FilterHost::Bytes& FilterHost::Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        // The own block is released before the other's is taken. The source is left empty, so each
        // block has one owner and is freed once.
        reset();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

bool FilterHost::Bytes::make(std::size_t size) {
    // The old block goes first, so after a failed call the object is empty and does not hold the
    // earlier block. Contents never carry over.
    reset();
    if (size >= kMappedBlockBytes) {
        // A mapping of its own goes back to the system as soon as it is unmapped, so a freed large
        // block does not linger in the heap.
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        data_ = static_cast<std::uint8_t*>(p);
        mapped_ = true;
    } else {
        // An array of at least one byte gives a size of 0 a real address too, while the capacity
        // still says 0.
        data_ = new (std::nothrow) std::uint8_t[std::max<std::size_t>(1, size)];
        if (!data_) return false;
    }
    capacity_ = size;
    return true;
}

void FilterHost::Bytes::reset() {
    // A mapping and an array need different calls to free them. For an empty object this is a
    // delete of a null pointer, which does nothing.
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

bool FilterHost::Transfer::resize(std::size_t n) {
    // A block that is large enough is used again, so advances of similar size do not allocate each
    // time. When it has to grow, the old contents are lost, which is fine as deliver writes every
    // byte.
    if (n > bytes.capacity() && !bytes.make(n)) {
        size = 0;
        return false;
    }
    size = n;
    return true;
}

void FilterHost::releaseRunMemory() {
    // The record's pointers lead into the transfers below, so they are cleared before those are
    // freed. The next run starts with no input to reuse.
    rec_.inData = rec_.outData = nullptr;
    rec_.maskData = nullptr;
    in_ = Transfer{};
    out_ = Transfer{};
    mask_ = Transfer{};
    // Swapped out under the mutex and freed when this function ends, after the lock is gone.
    // Buffers the plug-in still holds are not touched.
    std::vector<Bytes> kept;
    {
        std::lock_guard<std::mutex> hold(suiteMutex_);
        kept.swap(keptBlocks_);
        keptBytes_ = 0;
    }
}

// Writes the pending output into the document. The rectangle and planes are those remembered by
// advance, because by now the plug-in may have put its next request into the record.
void FilterHost::commit() {
    if (out_.empty()) return;
    // A new version makes the input held by advance stale, so that the next one is read from the
    // changed pixels.
    ++documentVersion_;
    const int sb = doc_.sampleBytes();
    const std::size_t rowBytes = static_cast<std::size_t>(rec_.outRowBytes);
    const std::size_t span = static_cast<std::size_t>(outRect_.right - outRect_.left);
    const std::uint8_t* outData = out_.data();
    std::uint8_t* samples = doc_.samples.data();
    const std::size_t docWidth = static_cast<std::size_t>(doc_.width);
    const std::int32_t top = outRect_.top, left = outRect_.left;
    const int planes = outPlanes_, lo = outLo_;
    inRowBands(outRect_.bottom - top, [&](std::int64_t y0, std::int64_t y1) {
        for (std::int64_t r = y0; r < y1; ++r) {
            std::uint8_t* doc = samples + ((static_cast<std::size_t>(top + r)) * docWidth + left) * 3 * sb;
            const std::uint8_t* out = outData + static_cast<std::size_t>(r) * rowBytes;
            // Three planes can only be planes 0 to 2, as advance refuses a plane above 2, so lo is
            // 0 here and need not be added.
            if (planes == 3) {  // whole pixels: the row at once
                std::memcpy(doc, out, span * 3 * sb);
                continue;
            }
            // Only the requested planes are written and the others keep their values. For green
            // alone, lo is 1 and one sample goes into every third place of the row.
            copyPlanes(doc + static_cast<std::size_t>(lo) * sb, 3, out, static_cast<std::size_t>(planes), span, planes, sb);
        }
    });
    // The same output must not be written twice: the next call finds nothing pending and returns
    // at once.
    out_.clear();
}

// Commits the output of the previous advance, then delivers the requested input,
// output (starting as the document's pixels) and selection. Rows carry spare bytes, so
// that a reader that ignores the row bytes shows.
VmHostErr FilterHost::advance(void* host) {
    FilterHost* h = self(host);
    ++h->advanceCalls_;
    // Tested before the commit, so a refused advance leaves the previous output pending and the
    // document unchanged.
    if (h->refuseAdvance_ != 0) return h->refuseAdvance_;
    h->commit();
    VmFilterRecord& r = h->rec_;
    const Document& doc = h->doc_;
    const int sb = doc.sampleBytes();
    const VmRect32 in = vmsys::hostRect(&r, vmsys::HostRect::Input);
    const VmRect32 out = vmsys::hostRect(&r, vmsys::HostRect::Output);
    const VmRect32 mask = vmsys::hostRect(&r, vmsys::HostRect::Mask);
    // Planes run from 0 to 2, both ends included. By this point the previous output has been
    // committed, so a bad request loses only itself.
    if (!insideDocument(in, doc.width, doc.height) || !insideDocument(out, doc.width, doc.height) ||
        !insideDocument(mask, doc.width, doc.height) || r.inLoPlane < 0 || r.inHiPlane > 2 ||
        r.inLoPlane > r.inHiPlane || r.outLoPlane < 0 || r.outHiPlane > 2 || r.outLoPlane > r.outHiPlane)
        return VM_HOST_BAD_PARAMETERS;

    // Each row moves at once; its spare bytes are zero.
    bool delivered = true;
    // Copies one rectangle and range of planes out of the document into a transfer block and sets
    // the row bytes to match. An empty rectangle gives a null pointer and row bytes of 0 and is
    // not a failure; lack of memory is reported through delivered.
    auto deliver = [&](const VmRect32& rect, int lo, int planes, Transfer& buffer, std::int32_t& rowBytes) -> void* {
        buffer.clear();
        if (emptyRect(rect)) {
            rowBytes = 0;
            return nullptr;
        }
        // For 100 pixels of three planes at 16 bits this is 100 x 3 x 2 + 8 = 608 bytes a row.
        rowBytes = (rect.right - rect.left) * planes * sb + 8;
        const std::size_t bytesPerRow = static_cast<std::size_t>(rowBytes);
        if (!buffer.resize(bytesPerRow * static_cast<std::size_t>(rect.bottom - rect.top))) {
            delivered = false;
            return nullptr;
        }
        const std::size_t span = static_cast<std::size_t>(rect.right - rect.left);
        const std::size_t used = span * static_cast<std::size_t>(planes * sb);
        std::uint8_t* data = buffer.data();
        inRowBands(rect.bottom - rect.top, [&](std::int64_t y0, std::int64_t y1) {
            for (std::int64_t row = y0; row < y1; ++row) {
                std::uint8_t* to = data + static_cast<std::size_t>(row) * bytesPerRow;
                const std::uint8_t* from =
                    &doc.samples[(static_cast<std::size_t>(rect.top + row) * doc.width + rect.left) * 3 * sb];
                if (planes == 3) {  // whole pixels: the row at once
                    std::memcpy(to, from, used);
                } else {
                    copyPlanes(to, static_cast<std::size_t>(planes), from + static_cast<std::size_t>(lo) * sb, 3, span,
                               planes, sb);
                }
                std::memset(to + used, 0, bytesPerRow - used);
            }
        });
        return data;
    };
    // The input of the last advance is delivered again only when the request or the
    // document changed since.
    const InputRequest wanted{in, r.inLoPlane, r.inHiPlane, h->documentVersion_};
    // The commit above raises the version whenever output was pending, so this can only hit when
    // the last advance delivered no output, as when a plug-in reads the image before it writes.
    if (!h->in_.empty() && h->lastInput_ == wanted) {
        r.inRowBytes = h->lastInputRowBytes_;
        r.inData = h->in_.data();
    } else {
        r.inData = deliver(in, r.inLoPlane, r.inHiPlane - r.inLoPlane + 1, h->in_, r.inRowBytes);
        // Remembered even if the delivery failed; the block is empty then, so the test above does
        // not take it for valid.
        h->lastInput_ = wanted;
        h->lastInputRowBytes_ = r.inRowBytes;
    }
    // Pixels the plug-in does not touch are committed with the values they came with, so it may
    // write just a part of the rectangle.
    r.outData = deliver(out, r.outLoPlane, r.outHiPlane - r.outLoPlane + 1, h->out_, r.outRowBytes);
    h->outRect_ = out;
    h->outLo_ = r.outLoPlane;
    h->outPlanes_ = r.outHiPlane - r.outLoPlane + 1;
    r.maskData = nullptr;
    if (r.haveMask && !emptyRect(mask)) {
        // The selection has one byte a pixel at either depth: 50 pixels take 58 bytes with the
        // spare ones.
        r.maskRowBytes = (mask.right - mask.left) + 8;
        const std::size_t bytesPerRow = static_cast<std::size_t>(r.maskRowBytes);
        const std::size_t span = static_cast<std::size_t>(mask.right - mask.left);
        if (h->mask_.resize(bytesPerRow * static_cast<std::size_t>(mask.bottom - mask.top))) {
            std::uint8_t* data = h->mask_.data();
            const std::uint8_t* selection = h->selection_.data();
            inRowBands(mask.bottom - mask.top, [&](std::int64_t y0, std::int64_t y1) {
                for (std::int64_t row = y0; row < y1; ++row) {
                    std::uint8_t* to = data + static_cast<std::size_t>(row) * bytesPerRow;
                    std::memcpy(to, selection + static_cast<std::size_t>(mask.top + row) * doc.width + mask.left, span);
                    std::memset(to + span, 0, bytesPerRow - span);
                }
            });
            r.maskData = data;
        } else {
            delivered = false;
        }
    }
    if (!delivered) {
        // The machine's memory ran out: nothing half delivered stays, nothing is committed.
        r.inData = r.outData = nullptr;
        r.maskData = nullptr;
        // Without this, a later commit would write an output the plug-in was never given.
        h->out_.clear();
        return VM_HOST_MEM_FULL;
    }
    return VM_HOST_NO_ERR;
}

// Draws the planar source as it is into the bottom-up, blue-first surface.
VmHostErr FilterHost::display(void* host, const VmPixelMap* source, const VmRect32* sourceRect, std::int32_t dstRow,
                              std::int32_t dstCol, VmDisplaySurface* dst) {
    FilterHost* h = self(host);
    // Previews are drawn one at a time, so calls from several threads cannot mix their rows on a
    // shared surface.
    std::lock_guard<std::mutex> hold(h->displayMutex_);
    h->displayCalls_.fetch_add(1);
    if (!source || !sourceRect || !dst || !dst->bits || !source->baseAddr) return VM_HOST_BAD_PARAMETERS;
    const VmRect32& s = *sourceRect;
    const std::int32_t w = s.right - s.left, ht = s.bottom - s.top;
    // Nothing is clipped: a rectangle that leaves the source bounds or the surface at any side is
    // refused as a whole, before a byte is written.
    if (w <= 0 || ht <= 0 || s.left < source->bounds.left || s.top < source->bounds.top ||
        s.right > source->bounds.right || s.bottom > source->bounds.bottom || dstRow < 0 || dstCol < 0 ||
        dstRow + ht > dst->height || dstCol + w > dst->width)
        return VM_HOST_BAD_PARAMETERS;
    const std::size_t planeBytes = static_cast<std::size_t>(source->planeBytes);
    const std::size_t colBytes = static_cast<std::size_t>(source->colBytes);
    for (std::int32_t y = 0; y < ht; ++y) {
        const std::uint8_t* red = source->baseAddr + static_cast<std::size_t>(s.top + y) * source->rowBytes +
                                  static_cast<std::size_t>(s.left) * colBytes;
        // The planes follow each other in the order red, green, blue, planeBytes apart, so one
        // offset serves for all three.
        const std::uint8_t* green = red + planeBytes;
        const std::uint8_t* blue = green + planeBytes;
        // The first row in memory is the lowest on screen. On a surface 10 high, row 0 of the
        // picture goes to row 9 in memory.
        std::uint8_t* to = dst->bits + static_cast<std::size_t>(dst->height - 1 - (dstRow + y)) * dst->stride +
                           static_cast<std::size_t>(dstCol) * 3;
        for (std::int32_t x = 0; x < w; ++x, to += 3) {
            const std::size_t at = static_cast<std::size_t>(x) * colBytes;
            to[0] = blue[at];
            to[1] = green[at];
            to[2] = red[at];
        }
    }
    return VM_HOST_NO_ERR;
}

VmWriteDescriptor FilterHost::openWrite(void* host) {
    FilterHost* h = self(host);
    std::uintptr_t id;
    {
        std::lock_guard<std::mutex> hold(h->suiteMutex_);  // ids are shared with the suites
        id = ++h->nextId_;
    }
    // The descriptor lives in writing_ under this id: the put calls add to it, and closeWrite
    // turns it into a handle and removes it.
    h->writing_[id] = Descriptor{};
    return reinterpret_cast<VmWriteDescriptor>(id);
}

VmHostErr FilterHost::closeWrite(void* host, VmWriteDescriptor d, VmHandle* out) {
    FilterHost* h = self(host);
    // Cleared first, so that the caller finds null after any failure.
    if (out) *out = nullptr;
    auto it = h->writing_.find(idOf(d));
    if (it == h->writing_.end()) return VM_HOST_BAD_PARAMETERS;
    const std::vector<std::uint8_t> bytes = serializeDescriptor(it->second);
    // The writer is used up even when the handle cannot be made, so a failed close must not be
    // tried again.
    h->writing_.erase(it);
    // Going through newHandle makes this count as an allocation, so it can be refused like those
    // the plug-in asks for itself.
    VmHandle handle = h->newHandle(static_cast<std::int32_t>(bytes.size()));
    if (!handle) return VM_HOST_MEM_FULL;
    {
        std::lock_guard<std::mutex> hold(h->suiteMutex_);
        h->handles_[idOf(handle)].bytes = bytes;
    }
    if (out)
        *out = handle;
    else
        handleDispose(host, handle);
    return VM_HOST_NO_ERR;
}

void FilterHost::put(VmWriteDescriptor d, VmKey key, DescriptorValue v) {
    auto it = writing_.find(idOf(d));
    if (it == writing_.end()) return;
    std::vector<DescriptorEntry>& e = it->second.entries;
    // Values put one after another under the same key become one entry with several values. Keys
    // A, A, B, A give three entries: A with two values, B, and A again. A count put first under
    // the same key thus sits ahead of the values it belongs to.
    if (e.empty() || e.back().key != key) e.push_back(DescriptorEntry{key, {}});
    e.back().values.push_back(std::move(v));
}

VmHostErr FilterHost::putInteger(void* host, VmWriteDescriptor d, VmKey key, std::int32_t v) {
    DescriptorValue value;
    value.type = VM_TYPE_INTEGER;
    value.integer = v;
    self(host)->put(d, key, value);
    return VM_HOST_NO_ERR;
}
VmHostErr FilterHost::putFloat(void* host, VmWriteDescriptor d, VmKey key, double v) {
    DescriptorValue value;
    value.type = VM_TYPE_FLOAT;
    value.real = v;
    self(host)->put(d, key, value);
    return VM_HOST_NO_ERR;
}
VmHostErr FilterHost::putBoolean(void* host, VmWriteDescriptor d, VmKey key, std::uint8_t v) {
    DescriptorValue value;
    value.type = VM_TYPE_BOOLEAN;
    // Any nonzero byte is stored as 1, so equal truth values always give equal bytes.
    value.integer = v ? 1 : 0;
    self(host)->put(d, key, value);
    return VM_HOST_NO_ERR;
}
VmHostErr FilterHost::putCount(void* host, VmWriteDescriptor d, VmKey key, std::int32_t v) {
    DescriptorValue value;
    value.type = VM_TYPE_COUNT;
    value.integer = v;
    self(host)->put(d, key, value);
    return VM_HOST_NO_ERR;
}
VmHostErr FilterHost::putString(void* host, VmWriteDescriptor d, VmKey key, const std::uint8_t* text) {
    if (!text) return VM_HOST_BAD_PARAMETERS;
    DescriptorValue value;
    value.type = VM_TYPE_TEXT;
    // The text is a length byte followed by that many characters, with no zero at the end. At most
    // 255 characters come in, which is also what the single length byte of the stored form can
    // hold.
    value.text.assign(reinterpret_cast<const char*>(text + 1), text[0]);
    self(host)->put(d, key, value);
    return VM_HOST_NO_ERR;
}

VmReadDescriptor FilterHost::openRead(void* host, VmHandle handle, const VmKey* keys) {
    FilterHost* h = self(host);
    // The list is replaced even when the handle then turns out to be unreadable. Without a list of
    // keys it is left empty.
    h->expectedKeys_.clear();
    if (keys) {
        std::size_t n = 0;
        while (n < kMaxExpectedKeys && keys[n] != 0) ++n;
        if (n == kMaxExpectedKeys) return nullptr;  // no end to the list
        h->expectedKeys_.assign(keys, keys + n);
    }
    ReadState state;
    std::uintptr_t id;
    {
        std::lock_guard<std::mutex> hold(h->suiteMutex_);
        auto it = h->handles_.find(idOf(handle));
        // The reader works on its own parsed copy, so the handle can be disposed of while reading
        // goes on.
        if (it == h->handles_.end() || !parseDescriptor(it->second.bytes.data(), it->second.bytes.size(), state.d))
            return nullptr;
        id = ++h->nextId_;
    }
    h->reading_[id] = std::move(state);
    return reinterpret_cast<VmReadDescriptor>(id);
}

VmHostErr FilterHost::closeRead(void* host, VmReadDescriptor d) {
    // Removing the reader is the test as well: a second close of the same one finds nothing and
    // reports bad parameters.
    return self(host)->reading_.erase(idOf(d)) ? static_cast<VmHostErr>(VM_HOST_NO_ERR)
                                                : static_cast<VmHostErr>(VM_HOST_BAD_PARAMETERS);
}

std::uint8_t FilterHost::getKey(void* host, VmReadDescriptor d, VmKey* key, std::uint32_t* type, std::int32_t* flags) {
    FilterHost* h = self(host);
    auto it = h->reading_.find(idOf(d));
    if (it == h->reading_.end()) return 0;
    ReadState& s = it->second;
    if (s.entry >= s.d.entries.size()) return 0;
    // Steps past the entry it reports, so entry is always one ahead of the current one. Values of
    // the previous entry that were not read are skipped, and value reading starts again at 0.
    const DescriptorEntry& e = s.d.entries[s.entry++];
    s.value = 0;
    if (key) *key = e.key;
    // An entry may mix types; the one reported is that of its first value.
    if (type) *type = e.values.empty() ? 0 : e.values.front().type;
    if (flags) *flags = 0;
    return 1;
}

const DescriptorValue* FilterHost::next(VmReadDescriptor d, std::uint32_t type) {
    auto it = reading_.find(idOf(d));
    // An entry position of 0 means that getKey has not been called yet, so there is no current
    // entry to read from.
    if (it == reading_.end() || it->second.entry == 0) return nullptr;
    ReadState& s = it->second;
    const DescriptorEntry& e = s.d.entries[s.entry - 1];
    // A value of another type is not consumed, so the caller can ask again with the right one.
    // Each successful call moves on by one value within the entry, never into the next.
    if (s.value >= e.values.size() || e.values[s.value].type != type) return nullptr;
    return &e.values[s.value++];
}

VmHostErr FilterHost::getInteger(void* host, VmReadDescriptor d, std::int32_t* v) {
    const DescriptorValue* x = self(host)->next(d, VM_TYPE_INTEGER);
    if (!x || !v) return VM_HOST_WRONG_TYPE;
    *v = x->integer;
    return VM_HOST_NO_ERR;
}
VmHostErr FilterHost::getFloat(void* host, VmReadDescriptor d, double* v) {
    const DescriptorValue* x = self(host)->next(d, VM_TYPE_FLOAT);
    if (!x || !v) return VM_HOST_WRONG_TYPE;
    *v = x->real;
    return VM_HOST_NO_ERR;
}
VmHostErr FilterHost::getBoolean(void* host, VmReadDescriptor d, std::uint8_t* v) {
    const DescriptorValue* x = self(host)->next(d, VM_TYPE_BOOLEAN);
    if (!x || !v) return VM_HOST_WRONG_TYPE;
    *v = x->integer ? 1 : 0;
    return VM_HOST_NO_ERR;
}
VmHostErr FilterHost::getCount(void* host, VmReadDescriptor d, std::int32_t* v) {
    const DescriptorValue* x = self(host)->next(d, VM_TYPE_COUNT);
    if (!x || !v) return VM_HOST_WRONG_TYPE;
    *v = x->integer;
    return VM_HOST_NO_ERR;
}
VmHostErr FilterHost::getString(void* host, VmReadDescriptor d, std::uint8_t* text, std::int32_t capacity) {
    if (!text || capacity < 1) return VM_HOST_BAD_PARAMETERS;
    const DescriptorValue* x = self(host)->next(d, VM_TYPE_TEXT);
    if (!x) return VM_HOST_WRONG_TYPE;
    // The capacity includes the length byte: with a capacity of 10, a text of 20 characters is cut
    // to 9. The text came through the parser, so its length always fits in that byte.
    const std::size_t n = std::min<std::size_t>(x->text.size(), static_cast<std::size_t>(capacity - 1));
    text[0] = static_cast<std::uint8_t>(n);
    std::memcpy(text + 1, x->text.data(), n);
    return VM_HOST_NO_ERR;
}

std::int16_t FilterHost::call(std::int16_t selector) {
    // Starts at success, so a plug-in that reports nothing counts as having succeeded.
    std::int16_t result = 0;
    if (!entry_) return VM_HOST_BAD_PARAMETERS;
    if (selector == VM_SELECTOR_CONTINUE) ++continueCalls_;
    // The about call gets its own small record, all others the filter record. The address of data_
    // is the same each time, so what the plug-in stores there lasts from one call to the next.
    entry_(selector, selector == VM_SELECTOR_ABOUT ? static_cast<void*>(&aboutRecord_) : static_cast<void*>(&rec_),
           &data_, &result);
    return result;
}

std::int16_t FilterHost::about() {
    return call(VM_SELECTOR_ABOUT);
}

std::int16_t FilterHost::run() {
    // The memory of the run is released whatever the result. This has to come after runSelectors,
    // whose last commit still needs the output block.
    const std::int16_t r = runSelectors();
    releaseRunMemory();
    return r;
}

std::int16_t FilterHost::runSelectors() {
    std::int16_t r = 0;
    // Asked for only while the record has no parameters, so a repeated run goes on with those from
    // before.
    if (!rec_.parameters) {
        r = call(VM_SELECTOR_PARAMETERS);
        if (r != 0) return r;
    }
    r = call(VM_SELECTOR_PREPARE);
    // An error up to here ends the run without a finish call; from the start call on, finish is
    // always called, even after an error.
    if (r != 0) return r;
    r = call(VM_SELECTOR_START);
    for (int i = 0; r == 0 && i < kMaxContinueCalls; ++i) {
        // The plug-in says that it is done by leaving all three rectangles empty. The loop
        // delivers no pixels itself: those come only when the plug-in calls advance from within a
        // selector.
        if (emptyRect(vmsys::hostRect(&rec_, vmsys::HostRect::Input)) &&
            emptyRect(vmsys::hostRect(&rec_, vmsys::HostRect::Output)) &&
            emptyRect(vmsys::hostRect(&rec_, vmsys::HostRect::Mask)))
            break;
        r = call(VM_SELECTOR_CONTINUE);
    }
    const std::int16_t finished = call(VM_SELECTOR_FINISH);
    // No further advance will come to write the last output, so it is done here, once finish has
    // succeeded as well.
    if (r == 0 && finished == 0)
        commit();
    else
        out_.clear();  // a failed run leaves the document as it was
    // The first error is the one reported; that of the finish call shows only when all before it
    // went well.
    return r != 0 ? r : finished;
}

}  // namespace vmhost
