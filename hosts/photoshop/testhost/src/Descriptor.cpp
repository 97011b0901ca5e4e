/*
 * Turns a list of keyed, typed values into a compact byte form and back, and stores that form in
 * files. The writer and the reader mirror each other: four magic bytes, an entry count, then for
 * each entry its key, its value count and its values, each led by its type. The file functions are
 * thin layers over this pair, so a change to the layout has to be made on both sides at once.
 * Parsing trusts no count or length before checking it, and hands a result over only when every
 * byte fits.
 */
#include "vmhost/Descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vmsys/codecs.h"
#include "vmsys/files.h"

namespace vmhost {

namespace {

// Far above any recorded descriptor (its entries and values are bounded).
constexpr std::uint64_t kMaxDescriptorFileBytes = 64u << 20;

const std::uint8_t kMagic[4] = {'V', 'M', 'D', '1'};

// Least significant byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02
// 01, which u32 below puts together again.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Reader {
    const std::uint8_t* p;
    std::size_t left;
    // All or nothing: a read longer than what is left fails and moves neither the pointer nor the
    // count.
    bool take(void* out, std::size_t n) {
        if (n > left) return false;
        std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::uint8_t b[4];
        if (!take(b, 4)) return false;
        v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
        return true;
    }
};

}  // namespace

// The first entry with the key wins where a key occurs twice. The pointer leads into entries, so
// it holds only until that list changes.
const DescriptorEntry* Descriptor::find(VmKey key) const {
    for (const DescriptorEntry& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

// The highest byte comes first, so 0x41424344 reads "ABCD".
std::string keyText(VmKey key) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(key >> (24 - 8 * i));
    return s;
}

std::vector<std::uint8_t> serializeDescriptor(const Descriptor& d) {
    std::vector<std::uint8_t> b(kMagic, kMagic + 4);
    put32(b, static_cast<std::uint32_t>(d.entries.size()));
    for (const DescriptorEntry& e : d.entries) {
        put32(b, e.key);
        put32(b, static_cast<std::uint32_t>(e.values.size()));
        for (const DescriptorValue& v : e.values) {
            put32(b, v.type);
            if (v.type == VM_TYPE_FLOAT) {
                // The bits travel as they are, low half first, so that a real number comes back
                // exactly, with no rounding through text.
                std::uint64_t bits;
                std::memcpy(&bits, &v.real, 8);
                put32(b, static_cast<std::uint32_t>(bits));
                put32(b, static_cast<std::uint32_t>(bits >> 32));
            } else if (v.type == VM_TYPE_TEXT) {
                b.push_back(static_cast<std::uint8_t>(v.text.size()));
                b.insert(b.end(), v.text.begin(), v.text.end());
            } else {
                put32(b, static_cast<std::uint32_t>(v.integer));
            }
        }
    }
    return b;
}

// Whatever was in out is gone even on failure; it is filled only at the end, from a local copy.
bool parseDescriptor(const std::uint8_t* data, std::size_t size, Descriptor& out) {
    out.entries.clear();
    if (!data) return false;
    Reader r{data, size};
    std::uint8_t magic[4];
    std::uint32_t count = 0;
    if (!r.take(magic, 4) || std::memcmp(magic, kMagic, 4) != 0 || !r.u32(count) || count > kMaxDescriptorEntries)
        return false;
    std::size_t total = 0;
    Descriptor d;
    for (std::uint32_t i = 0; i < count; ++i) {
        DescriptorEntry e;
        std::uint32_t n = 0;
        if (!r.u32(e.key) || !r.u32(n)) return false;
        // The sum over all entries is bounded as well as each count. A value takes more than one
        // byte, so a count above the bytes left cannot be true and is refused before the loop
        // starts.
        total += n;
        if (n > kMaxDescriptorValues || total > kMaxDescriptorValues || n > r.left) return false;
        for (std::uint32_t j = 0; j < n; ++j) {
            DescriptorValue v;
            if (!r.u32(v.type)) return false;
            if (v.type == VM_TYPE_FLOAT) {
                std::uint32_t lo, hi;
                if (!r.u32(lo) || !r.u32(hi)) return false;
                const std::uint64_t bits = static_cast<std::uint64_t>(hi) << 32 | lo;
                std::memcpy(&v.real, &bits, 8);
            } else if (v.type == VM_TYPE_TEXT) {
                std::uint8_t length = 0;
                if (!r.take(&length, 1)) return false;
                v.text.resize(length);
                if (!r.take(&v.text[0], length)) return false;
            } else if (v.type == VM_TYPE_INTEGER || v.type == VM_TYPE_BOOLEAN || v.type == VM_TYPE_COUNT) {
                std::uint32_t x;
                if (!r.u32(x)) return false;
                v.integer = static_cast<std::int32_t>(x);
            } else {
                // The length of an unknown type is not known either, so it cannot be skipped.
                return false;
            }
            e.values.push_back(std::move(v));
        }
        d.entries.push_back(std::move(e));
    }
    // Bytes after the last entry mean that the data is not what the counts say.
    if (r.left != 0) return false;
    out = std::move(d);
    return true;
}

bool saveDescriptorFile(const std::string& path, const Descriptor& d, std::string* error) {
    const std::vector<std::uint8_t> bytes = serializeDescriptor(d);
    // Through a new hidden temporary beside it, synced and renamed over it.
    vmsys::files::Failure failure;
    const std::string temporary = vmsys::files::createTemporaryBeside(path, &failure);
    bool written = !temporary.empty();
    if (written) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        std::size_t done = 0;
        // A write may take only part of the bytes, so the loop goes on from where it stopped. An
        // interrupted call is repeated; any other failure, or no progress, ends it.
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        written = fd >= 0 && done == bytes.size();
        if (!written) failure.error = errno ? errno : EIO;
        // Closing can report a write that failed late. Its error counts only when no earlier one
        // is already held.
        if (fd >= 0 && ::close(fd) != 0 && written) {
            failure.error = errno;
            written = false;
        }
        if (written)
            written = vmsys::files::commitTemporary(temporary, path, &failure);
        else
            ::unlink(temporary.c_str());
    }
    if (!written && error) *error = "cannot write " + path + ": " + std::strerror(failure.error > 0 ? failure.error : EIO);
    return written;
}

bool loadDescriptorFile(const std::string& path, Descriptor& d, std::string* error) {
    // A regular file only, opened without waiting: a pipe is refused, never waited on.
    std::vector<std::uint8_t> bytes;
    if (!vmsys::codecs::readWholeFile(path, bytes, kMaxDescriptorFileBytes)) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    if (!parseDescriptor(bytes.data(), bytes.size(), d)) {
        if (error) *error = path + " is not a recorded descriptor";
        return false;
    }
    return true;
}

}  // namespace vmhost
