// The kit's compressed grey templates (under-eye crescent, eyeshadow strokes, eyeliner styles,
// lash rows, catchlight pictures), their LZW decoder and the access that turns one template
// into a grey image.
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {

// One stored template: a length word and a kit array {int32 2, int32 byte count n, n code bytes}.
struct StoredTemplate {
    uint64_t lengthWord;   // byte count of the code stream; not read by the decoder
    const uint8_t* stream; // the kit array's header; the code bytes start 8 bytes further
};
static_assert(sizeof(StoredTemplate) == 16);
static_assert(offsetof(StoredTemplate, stream) == 8);

// A counted set of stored templates.
struct TemplateSet {
    uint64_t count;
    const StoredTemplate* const* items;
};
static_assert(sizeof(TemplateSet) == 16);
static_assert(offsetof(TemplateSet, items) == 8);

// Header of a decoded template; the planes follow it (first, then second, each W x H when
// present).
struct DecodedTemplateHeader {
    uint32_t width;
    uint32_t height;
    uint32_t firstPlane;   // 1 when the first plane (a catchlight's light picture) is present
    uint32_t secondPlane;  // 1 when the second plane (shape or coverage) is present
};
static_assert(sizeof(DecodedTemplateHeader) == 16);

// The template sets, drawn and encoded at build time.
extern const TemplateSet underEyeTemplates;    // 1 x 150 x 100
extern const TemplateSet eyeshadowTemplates;   // 12 x 150 x 102 (triples lid, crease, corner)
extern const TemplateSet eyelinerTemplates;    // 6 x 415 x 310
extern const TemplateSet mascaraTemplates;     // 12 x 415 x 310 (0-5 upper rows, 6-11 lower rows)
extern const StoredTemplate* const catchlightTemplates[5];  // one per catchlight mode 1..5

// The code bytes of a stored template (just after its kit array header).
inline const uint8_t* templateCodeBytes(const StoredTemplate* t) {
    return t->stream + 8;
}

// Decodes the LZW code bytes whose byte count is the int32 just before them. Returns the
// decoded bytes as a kit array ({int32 1, int32 length} stands 8 bytes before the returned
// pointer; free that address through the allocator with freeKitArray), or null for an empty
// or corrupt stream (including one without end code) or when memory runs out.
uint8_t* lzwDecodeTemplate(RetouchAllocator* allocator, const uint8_t* codeBytes);
// The element count stored in a kit array's header.
inline int32_t kitArrayCount(const uint8_t* data) {
    return reinterpret_cast<const int32_t*>(data)[-1];
}
inline void freeKitArray(RetouchAllocator* allocator, uint8_t* data) {
    if (data) kitFree(allocator, data - 8);
}

// Decodes template index of set into a grey image holding its second plane. 0; -4 for an index
// past the set's count (nothing decoded); -3 when decoding fails; 97 when out already holds an
// image (left as it is), when the template has no second plane (out zeroed) or when out is
// null; else the status of the grey image's allocation. The decoded bytes are always freed.
int32_t decodeTemplateToGrey(RetouchAllocator* allocator, const TemplateSet* set, uint32_t index,
                             ImageDescriptor* out);

}  // namespace vmrk
