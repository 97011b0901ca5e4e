#include "lzw_encoder.h"

#include <unordered_map>

namespace vmkt {

namespace {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
    void put(uint32_t code, int width) {
        acc_ = (acc_ << width) | code;
        bits_ += width;
        while (bits_ >= 8) {
            bits_ -= 8;
            out_->push_back(uint8_t(acc_ >> bits_));
        }
        acc_ &= (uint64_t(1) << bits_) - 1;
    }
    void flush() {
        if (bits_ > 0) out_->push_back(uint8_t(acc_ << (8 - bits_)));
        bits_ = 0;
        acc_ = 0;
    }

private:
    std::vector<uint8_t>* out_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;

}  // namespace

std::vector<uint8_t> lzwEncodeWithStats(const uint8_t* data, size_t size, int maxWidth, LzwStats* stats) {
    if (maxWidth < 9) maxWidth = 9;
    if (maxWidth > 16) maxWidth = 16;
    // The decoder grows the width when its next free code reaches 2^width; it must never need
    // 2^16 codes, so the dictionary is cleared one code before the cap's last one.
    const uint32_t clearAt = (uint32_t(1) << maxWidth) - 1;
    std::vector<uint8_t> out;
    BitWriter bw(&out);
    LzwStats local;
    std::unordered_map<uint32_t, uint32_t> dict;  // (prefix << 8 | byte) -> code
    int width = 9;
    uint32_t next = kFirstFree;
    auto emit = [&](uint32_t code) {
        bw.put(code, width);
        if (width > local.widestCode) local.widestCode = width;
    };
    emit(kClear);
    ++local.clearCodes;
    if (size > 0) {
        uint32_t w = data[0];
        for (size_t i = 1; i < size; ++i) {
            const uint32_t key = (w << 8) | data[i];
            auto it = dict.find(key);
            if (it != dict.end()) {
                w = it->second;
                continue;
            }
            emit(w);
            dict.emplace(key, next);
            ++next;
            if (next == (uint32_t(1) << width)) ++width;
            if (next == clearAt) {
                emit(kClear);
                ++local.clearCodes;
                dict.clear();
                width = 9;
                next = kFirstFree;
            }
            w = data[i];
        }
        emit(w);
        // The decoder makes an entry for this last code too, which may widen the end code.
        ++next;
        if (next == (uint32_t(1) << width)) ++width;
    }
    emit(kEnd);
    bw.flush();
    if (stats) *stats = local;
    return out;
}

std::vector<uint8_t> lzwEncode(const uint8_t* data, size_t size, int maxWidth) {
    return lzwEncodeWithStats(data, size, maxWidth, nullptr);
}

}  // namespace vmkt
