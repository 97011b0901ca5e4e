/*
 * Prepares what goes into the RAW engine's render and what comes out as metadata.
 * effectiveRawSettings resolves the caller's switches into the values sent to the library, with
 * rawDefaultSettings as the neutral starting set. toExifEntry looks up a copied item by name in a
 * fixed table and makes a typed EXIF entry of it, calling approximateRational for tags stored as
 * fractions. Nothing is kept between calls.
 */
#include <cmath>
#include <cstring>

#include "vmplat/imageio/RawEngine.h"

namespace vmplat::imageio {

void rawDefaultSettings(VMRRAWParams& s) {
    // The switches for exposure, highlights, fill light and white balance stay off through these
    // zeros. The struct has to remain trivially copyable for memset.
    std::memset(&s, 0, sizeof s);
    s.adjustmentsEnabled = 1;
    s.lensCorrectionEnabled = 1;
    s.highlightRange = 25;
    s.fillRange = 0.25;
    s.sharpenAmount = 3;
    s.profile = 1;
    s.temperature = 6500;
}

// out must not be the same object as s: the second branch clears out before reading s.outputDepth.
int32_t effectiveRawSettings(VMRRAWParams& out, const VMRRAWParams& s) {
    if (s.adjustmentsEnabled) {
        out = s;
        if (!s.exposureEnabled) out.exposure = 0;
        if (!s.highlightsEnabled) out.highlights = 0;
        if (!s.fillLightEnabled) out.fillLight = 0;
        if (!s.whiteBalanceEnabled) out.whiteBalanceMode = 0;
    } else {
        std::memset(&out, 0, sizeof out);
        // These repeat rawDefaultSettings, so adjustments switched off render like the defaults;
        // change both together. Output depth is carried over because it decides the pixel format.
        out.adjustmentsEnabled = 1;
        out.lensCorrectionEnabled = 1;
        out.highlightRange = 25;
        out.fillRange = 0.25;
        out.sharpenAmount = 3;
        out.profile = 1;
        out.temperature = 6500;
        out.outputDepth = s.outputDepth;
    }
    return s.outputDepth;
}

void approximateRational(float value, int32_t& numerator, int32_t& denominator) {
    const double x = value;
    // The negated comparison also catches NaN, which fails every ordering test.
    if (x == 0 || !(x >= -2147483648.0) || !std::isfinite(x)) {
        numerator = 0;
        denominator = 1;
        return;
    }
    // Convergents h/k of the continued fraction; h1/k1 the latest, h2/k2 the one before.
    int64_t h1 = 1, k1 = 0, h2 = 0, k2 = 1;
    double r = x;
    for (int step = 0; step < 64; ++step) {
        const double a = std::trunc(r);
        if (std::fabs(a) > 2147483647.0) break;
        const int64_t ai = int64_t(a);
        const int64_t h = ai * h1 + h2;
        const int64_t k = ai * k1 + k2;
        // Tested before the state moves on, so a positive value keeps a denominator of at most
        // 1000. For 2.8f the whole parts 2, 1, 3, 1 give 2/1, 3/1, 11/4 and 14/5; the next
        // denominator is far too large, so 14/5 stays.
        if (k > 1000) break;
        h2 = h1;
        k2 = k1;
        h1 = h;
        k1 = k;
        // An exact hit has to stop here, before the division by r - a, which would be zero.
        if (r == a) break;
        const double inv = 1.0 / (r - a);
        if (inv > 2147483647.0) break;
        r = inv;
    }
    if (k1 == 0) {  // no convergent was accepted
        numerator = 0;
        denominator = 1;
        return;
    }
    int64_t bestH = h1, bestK = k1;
    if (k1 != 0) {
        // m gives the largest intermediate fraction whose denominator still fits. For 2.8f it is
        // (1000 - 4) / 5 = 199, making 2797/999, which lies further off than 14/5 and loses.
        const int64_t m = (1000 - k2) / k1;
        const int64_t sh = h2 + h1 * m, sk = k2 + k1 * m;
        if (sk != 0) {
            const double e1 = x - double(h1) / double(k1);
            const double e2 = x - double(sh) / double(sk);
            if (e2 * e2 < e1 * e1) {
                bestH = sh;
                bestK = sk;
            }
        }
    }
    numerator = int32_t(bestH);
    denominator = int32_t(bestK);
}

namespace {

struct TagName {
    const char* name;
    int32_t kind;
    int32_t tag;
};

// Names are compared exactly, so "correcting" a spelling such as TIFFTAG_EXPOSEURETIME would stop
// it matching that name. Some names share a tag, as TIFFTAG_FLASH and TIFFTAG_FLASHMODE do with
// 37385, so one file can yield two entries for it.
const TagName kTags[] = {
    {"TIFFTAG_MAKE", ExifEntry::Text, 271},
    {"TIFFTAG_DATETIME", ExifEntry::Text, 306},
    {"TIFFTAG_ORIGINALDATETIME", ExifEntry::Text, 36867},
    {"TIFFTAG_DIGITZEDDATETIME", ExifEntry::Text, 36868},
    {"TIFFTAG_COPYRIGHT", ExifEntry::Text, 33432},
    {"TIFFTAG_IMAGEDESCRIPTION", ExifEntry::Text, 270},
    {"TIFFTAG_SOFTWARE", ExifEntry::Text, 305},
    {"TIFFTAG_SUBSECTIME", ExifEntry::Text, 37520},
    {"TIFFTAG_SUBSECTIMEORIGINAL", ExifEntry::Text, 37521},
    {"TIFFTAG_SUBSECTIMEDIGITIZED", ExifEntry::Text, 37522},
    {"TIFFTAG_IMAGEWIDTH", ExifEntry::Integer16, 256},
    {"TIFFTAG_IMAGELENGTH", ExifEntry::Integer16, 257},
    {"TIFFTAG_FLASH", ExifEntry::Integer16, 37385},
    {"TIFFTAG_RESOLUTIONUNIT", ExifEntry::Integer16, 296},
    {"TIFFTAG_ORIENTATION", ExifEntry::Integer16, 274},
    {"TIFFTAG_LIGHT", ExifEntry::Integer16, 37384},
    {"TIFFTAG_SCENECAPTURETYPE", ExifEntry::Integer16, 41990},
    {"TIFFTAG_EXPMODE", ExifEntry::Integer16, 41986},
    {"TIFFTAG_WBMODE", ExifEntry::Integer16, 41987},
    {"TIFFTAG_FL35", ExifEntry::Integer16, 41989},
    {"TIFFTAG_CONT", ExifEntry::Integer16, 41992},
    {"TIFFTAG_SAT", ExifEntry::Integer16, 41993},
    {"TIFFTAG_DIST", ExifEntry::Integer16, 41996},
    {"TIFFTAG_EXPOSUREPROGRAM", ExifEntry::Integer16, 34850},
    {"TIFFTAG_FLASHMODE", ExifEntry::Integer16, 37385},
    {"TIFFTAG_METERINGMODE", ExifEntry::Integer16, 37383},
    {"TIFFTAG_OCONTRAST", ExifEntry::Integer16, 41992},
    {"TIFFTAG_SATURATION", ExifEntry::Integer16, 41993},
    {"TIFFTAG_ISO", ExifEntry::Integer16, 34855},
    {"TIFFTAG_XRESOLUTION", ExifEntry::URational, 282},
    {"TIFFTAG_YRESOLUTION", ExifEntry::URational, 283},
    {"TIFFTAG_EXPOSEURETIME", ExifEntry::URational, 33434},
    {"TIFFTAG_FNUMBER", ExifEntry::URational, 33437},
    {"TIFFTAG_APERTURE", ExifEntry::URational, 37378},
    {"TIFFTAG_MAXAPERTURE", ExifEntry::URational, 37381},
    {"TIFFTAG_FOCALLENGTH", ExifEntry::URational, 37386},
    {"TIFFTAG_EXPOSUREINDEX", ExifEntry::URational, 41493},
    {"TIFFTAG_SCENETYPE", ExifEntry::Byte, 41729},
    {"TIFFTAG_SHUTTER", ExifEntry::SRational, 37377},
    {"TIFFTAG_EXPOSUREBIAS", ExifEntry::SRational, 37380},
    {"TIFFTAG_BRIGHTNESS", ExifEntry::SRational, 37379},
};

}  // namespace

// The table's kind decides which field of the entry is filled, so readers have to check kind
// before taking a value.
ExifEntry toExifEntry(const RawItemCopy& item) {
    ExifEntry e;
    for (const TagName& t : kTags) {
        if (item.name != t.name) continue;
        e.kind = t.kind;
        e.tag = t.tag;
        switch (t.kind) {
            case ExifEntry::Text:
                e.text = item.text;
                break;
            case ExifEntry::Integer16:
                e.value = item.value;
                break;
            case ExifEntry::Byte:
                e.byteValue = uint8_t(item.value & 0xFF);
                break;
            case ExifEntry::URational: {
                // An exposure time of 0.008f becomes 1/125 here.
                int32_t n = 0, d = 1;
                approximateRational(item.number, n, d);
                e.urNum = uint32_t(n);
                e.urDen = uint32_t(d);
                break;
            }
            case ExifEntry::SRational:
                approximateRational(item.number, e.srNum, e.srDen);
                break;
            default:
                break;
        }
        return e;
    }
    e.skip = true;  // every other name, "EL_FILETYPE" and the "...RAT" companions included
    return e;
}

}  // namespace vmplat::imageio
