// LZW decoding of the stored templates and their access as grey images.
#include "retouchkit/templates.h"

#include <cstring>

namespace vmrk {

namespace {

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFree = 258;
constexpr int32_t kWidestCode = 16;

// Dictionary entry: where its string starts in the output, and its length. An entry is the
// string of one code followed by the first byte of the next, and the next code's output follows
// at once: the entry's bytes lie in the output from the start of that one code's string.
struct DictEntry {
    uint32_t offset;
    uint32_t length;
};

// A growable byte block behind an 8-byte kit array header.
struct OutBuffer {
    RetouchAllocator* allocator;
    uint8_t* block;  // header + capacity bytes
    uint32_t capacity;
    uint32_t length;
};

bool reserveOut(OutBuffer* out, uint32_t extra) {
    if (extra > UINT32_MAX - 8 - out->length) return false;
    const uint32_t need = out->length + extra;
    if (need <= out->capacity) return true;
    uint32_t cap = out->capacity;
    while (cap < need) {
        if (cap > (UINT32_MAX - 8) / 2) return false;
        cap *= 2;
    }
    uint8_t* grown = static_cast<uint8_t*>(kitAlloc(out->allocator, cap + 8));
    if (!grown) return false;
    std::memcpy(grown, out->block, size_t(out->length) + 8);
    kitFree(out->allocator, out->block);
    out->block = grown;
    out->capacity = cap;
    return true;
}

bool growDictionary(RetouchAllocator* allocator, DictEntry** dict, uint32_t* size) {
    const uint32_t bigger = *size * 2;
    DictEntry* d = static_cast<DictEntry*>(kitAlloc(allocator, bigger * uint32_t(sizeof(DictEntry))));
    if (!d) return false;
    std::memcpy(d, *dict, size_t(*size) * sizeof(DictEntry));
    kitFree(allocator, *dict);
    *dict = d;
    *size = bigger;
    return true;
}

}  // namespace

uint8_t* lzwDecodeTemplate(RetouchAllocator* allocator, const uint8_t* codeBytes) {
    if (!allocator || !codeBytes) return nullptr;
    int32_t byteCount;
    std::memcpy(&byteCount, codeBytes - 4, 4);
    if (byteCount <= 0) return nullptr;

    uint32_t dictSize = 512;
    DictEntry* dict = static_cast<DictEntry*>(kitAlloc(allocator, dictSize * uint32_t(sizeof(DictEntry))));
    if (!dict) return nullptr;
    OutBuffer out{allocator, static_cast<uint8_t*>(kitAlloc(allocator, 4 + 8)), 4, 0};
    if (!out.block) {
        kitFree(allocator, dict);
        return nullptr;
    }

    const uint32_t totalBits = uint32_t(byteCount) * 8u;
    uint32_t bitPos = 0;
    int32_t width = 9;
    uint32_t next = kFirstFree;
    bool ok = false;
    for (;;) {
        // Read one code, most significant bit first; missing bits past the end are 0. A code
        // of up to 16 bits lies within the three bytes from its first bit's byte.
        const uint32_t at = bitPos >> 3;
        uint32_t window = 0;
        for (uint32_t k = 0; k < 3; ++k)
            window = (window << 8) | (at + k < uint32_t(byteCount) ? codeBytes[at + k] : 0u);
        const uint32_t code = ((window << (8 + (bitPos & 7))) & 0xFFFFFFFFu) >> (32 - width);
        bitPos += uint32_t(width);
        if (code == kEndCode) {
            ok = true;
            break;
        }
        if (code == kClearCode) {
            width = 9;
            next = kFirstFree;
        } else {
            if (code >= next) break;
            // This code's string, copied from where it last appeared. The entry made for the
            // previous code ends with this code's first byte, which is the byte written first here.
            const uint32_t start = out.length;
            const uint32_t len = code < 256 ? 1u : dict[code].length;
            if (!reserveOut(&out, len)) break;
            uint8_t* base = out.block + 8;
            if (code < 256) {
                base[start] = uint8_t(code);
            } else {
                const uint32_t from = dict[code].offset;
                if (from + len <= start) {
                    std::memcpy(base + start, base + from, len);
                } else if (from + len == start + 1) {
                    // The newest entry: the previous string, then its own first byte again.
                    std::memcpy(base + start, base + from, len - 1);
                    base[start + len - 1] = base[start];
                } else {
                    // The newest entry, whose last byte is the first one copied: forward, byte by byte.
                    for (uint32_t k = 0; k < len; ++k) base[start + k] = base[from + k];
                }
            }
            out.length += len;
            // A new entry for every code: this code's string plus the next code's first byte.
            if (next >= dictSize && !growDictionary(allocator, &dict, &dictSize)) break;
            dict[next].offset = start;
            dict[next].length = len + 1;
            ++next;
            if (next == (uint32_t(1) << width)) {
                if (width == kWidestCode) break;
                ++width;
            }
        }
        // A data or clear code that used up the last byte leaves no room for the end code.
        if (bitPos >= totalBits) break;
    }
    kitFree(allocator, dict);
    if (!ok) {
        kitFree(allocator, out.block);
        return nullptr;
    }
    // Cut to the exact length.
    uint8_t* exact = static_cast<uint8_t*>(kitAlloc(allocator, out.length + 8));
    if (!exact) {
        kitFree(allocator, out.block);
        return nullptr;
    }
    const int32_t header[2] = {1, int32_t(out.length)};
    std::memcpy(exact, header, 8);
    std::memcpy(exact + 8, out.block + 8, out.length);
    kitFree(allocator, out.block);
    return exact + 8;
}

int32_t decodeTemplateToGrey(RetouchAllocator* allocator, const TemplateSet* set, uint32_t index,
                             ImageDescriptor* out) {
    if (!allocator || !set || index >= set->count) return kKitBadArgument;
    uint8_t* data = lzwDecodeTemplate(allocator, templateCodeBytes(set->items[index]));
    if (!data) return kKitNoMemory;
    int32_t status = kKitNothingDone;
    const int32_t length = kitArrayCount(data);
    DecodedTemplateHeader h{};
    if (length >= int32_t(sizeof h)) std::memcpy(&h, data, sizeof h);
    const uint64_t area = uint64_t(h.width) * h.height;
    const uint64_t expected = 16 + area * ((h.firstPlane ? 1 : 0) + (h.secondPlane ? 1 : 0));
    if (length < 16 || expected != uint64_t(length)) {
        status = kKitNoMemory;  // a stream that does not hold what its header says is corrupt
    } else if (!out) {
        status = kKitNothingDone;
    } else if (out->width && out->height && out->format && out->planes[0].data && out->planes[0].stride) {
        status = kKitNothingDone;
    } else if (!h.secondPlane || area == 0) {
        std::memset(out, 0, sizeof *out);
        status = kKitNothingDone;
    } else {
        status = RetouchAllocator::allocGreyImage(allocator, out, h.width, h.height);
        if (status == kKitOk) {
            const uint8_t* plane = data + 16 + (h.firstPlane ? area : 0);
            std::memcpy(out->planes[0].data, plane, size_t(area));
        }
    }
    freeKitArray(allocator, data);
    return status;
}

}  // namespace vmrk
