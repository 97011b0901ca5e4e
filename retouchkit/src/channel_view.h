// The samples of one channel (0 Y, 1 Cb, 2 Cr) of an apply-layout image, whatever the layout:
// base, row stride, bytes between samples, size in samples and which axes are halved.
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {
namespace {

struct ChannelView {
    uint8_t* base;
    int32_t stride;
    int32_t step;
    int32_t width, height;
    int32_t halfX, halfY;
};

// The channel's samples for every layout the correction takes; false for any other.
inline bool channelView(ImageDescriptor* t, int32_t channel, ChannelView* v) {
    if (channel < 0 || channel > 2) return false;
    const int32_t W = int32_t(t->width), H = int32_t(t->height);
    switch (t->format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420: {
            const int32_t hx = channel && t->format != kFmtPlanar444, hy = channel && t->format == kFmtPlanar420;
            *v = {t->planes[channel].data, t->planes[channel].stride, 1, W >> hx, H >> hy, hx, hy};
            return v->base != nullptr;
        }
        case kFmtSemiPlanar420:
            if (!t->planes[0].data || (channel && !t->planes[1].data)) return false;
            if (channel == 0) *v = {t->planes[0].data, t->planes[0].stride, 1, W, H, 0, 0};
            else *v = {t->planes[1].data + (channel - 1), t->planes[1].stride, 2, W >> 1, H >> 1, 1, 1};
            return v->base != nullptr;
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: {
            const bool cbFirst = t->format == kFmtPacked422CbYCrY;
            if (!t->planes[0].data) return false;
            if (channel == 0) *v = {t->planes[0].data + (cbFirst ? 1 : 0), t->planes[0].stride, 2, W, H, 0, 0};
            else *v = {t->planes[0].data + (cbFirst ? 0 : 1) + 2 * (channel - 1), t->planes[0].stride, 4, W >> 1, H, 1, 0};
            return t->planes[0].data != nullptr;
        }
        default: return false;
    }
}

}  // namespace
}  // namespace vmrk
