/*
 * Holds a stack of layer settings with their masks and one crop geometry, either in memory of its
 * own or wrapped around a caller's ParamsView. ownsStorage_ records which, and decides whether
 * release frees anything. extraLayers_ remembers whether layer 1 or 2 is in use, and toView acts
 * on it. Copying comes in two kinds: operator= takes the source's layer count but keeps its own
 * crop, while copyFrom keeps its own count and takes the crop. Defaults and comparison for a
 * separate set of RAW settings follow at the end.
 */
#include "model/QVMRParams.h"

#include <algorithm>
#include <cstring>
#include <utility>

QVMRParams::QVMRParams(NoStorage) {}

QVMRParams::QVMRParams(int layerCount) {
    // A negative count becomes 0, which gives empty arrays.
    layerCount_ = std::max(layerCount, 0);
    blocks_ = new VMRParams[layerCount_];
    masks_ = new LayerMask[layerCount_];
    geometry_ = new CropGeometry(CropGeometry::defaults());
    ownsStorage_ = 1;
    for (int i = 0; i < layerCount_; ++i) {
        std::memset(&blocks_[i], 0, sizeof(VMRParams));
        setDefaultParams(blocks_[i]);
        masks_[i] = LayerMask::defaults();
    }
    // Layer 0 covers everything; the other masks start as MaskNone, so extraLayers_ comes out as
    // 0.
    if (layerCount_ > 0) masks_[0].type = MaskAll;
    updateExtraLayersFromMasks();
}

// Allocates first, then copies through copyFrom, so the crop comes along and a copy of a wrapped
// view owns its memory.
QVMRParams::QVMRParams(const QVMRParams& other) : QVMRParams(other.layerCount_) {
    copyFrom(other);
}

// The source is left with null pointers and ownsStorage_ 0, so its destructor frees nothing.
QVMRParams::QVMRParams(QVMRParams&& other) noexcept
    : blocks_(std::exchange(other.blocks_, nullptr)),
      masks_(std::exchange(other.masks_, nullptr)),
      geometry_(std::exchange(other.geometry_, nullptr)),
      layerCount_(std::exchange(other.layerCount_, 0)),
      ownsStorage_(std::exchange(other.ownsStorage_, uint8_t{0})),
      extraLayers_(std::exchange(other.extraLayers_, uint8_t{0})) {}

QVMRParams::~QVMRParams() {
    release();
}

void QVMRParams::release() {
    // Wrapped memory belongs to the caller.
    if (!ownsStorage_) return;
    delete[] blocks_;
    delete[] masks_;
    delete geometry_;
    blocks_ = nullptr;
    masks_ = nullptr;
    geometry_ = nullptr;
}

QVMRParams& QVMRParams::operator=(const QVMRParams& other) {
    if (this == &other) return *this;
    // Allocate and copy before freeing, so that other may be a view onto this object's own arrays.
    auto* blocks = new VMRParams[other.layerCount_];
    auto* masks = new LayerMask[other.layerCount_];
    std::copy(other.blocks_, other.blocks_ + other.layerCount_, blocks);
    std::copy(other.masks_, other.masks_ + other.layerCount_, masks);
    // The target keeps its crop geometry's value. A non-owning target gets its own copy
    // of it, since from now on this object frees what it points to.
    CropGeometry* geometry = geometry_;
    if (!ownsStorage_) geometry = new CropGeometry(geometry_ ? *geometry_ : CropGeometry::defaults());
    // A non-owning target just drops its pointers; the caller's arrays are neither freed nor
    // written.
    if (ownsStorage_) {
        delete[] blocks_;
        delete[] masks_;
    }
    blocks_ = blocks;
    masks_ = masks;
    geometry_ = geometry;
    layerCount_ = other.layerCount_;
    ownsStorage_ = 1;
    extraLayers_ = other.extraLayers_;
    return *this;
}

QVMRParams QVMRParams::fromBlock(const VMRParams& block) {
    QVMRParams state(kDefaultLayerCount);
    state.blocks_[0] = block;
    return state;
}

// Copies no layer data, so changes made through the result reach the view's arrays, which must
// outlive it.
QVMRParams QVMRParams::fromView(const ParamsView& view) {
    QVMRParams state{NoStorage{}};
    state.blocks_ = view.blocks;
    state.masks_ = view.masks;
    state.geometry_ = view.geometry;
    state.layerCount_ = std::max(view.layerCount, 0);
    state.ownsStorage_ = 0;
    state.updateExtraLayersFromMasks();
    return state;
}

// Looks at layers 1 and 2 alone; a mask on layer 3 does not set the flag.
void QVMRParams::updateExtraLayersFromMasks() {
    extraLayers_ =
        (layerCount_ >= 3 && masks_ && (masks_[1].type != MaskNone || masks_[2].type != MaskNone)) ? 1 : 0;
}

// Writes into the existing arrays and keeps this object's layer count. With four layers here and
// three in the source, layers 0 to 2 are replaced. On a wrapped view this changes the caller's
// data.
void QVMRParams::copyFrom(const QVMRParams& source) {
    if (this == &source) return;
    // A smaller source fills only the layers it has; the rest keep their values.
    const int n = std::min(layerCount_, source.layerCount_);
    std::copy(source.blocks_, source.blocks_ + n, blocks_);
    std::copy(source.masks_, source.masks_ + n, masks_);
    if (geometry_ && source.geometry_) *geometry_ = *source.geometry_;
    extraLayers_ = source.extraLayers_;
}

int QVMRParams::activeLayerCount() const {
    // Layer 0 counts as active whatever its mask type, so the result is at least 1.
    int count = 1;
    for (int i = 1; i < layerCount_; ++i) {
        if (masks_[i].type != MaskNone) ++count;
    }
    return count;
}

bool QVMRParams::finishingEnabled() const {
    return layerCount_ >= 4 && blocks_[3].bGroupFinishing != 0;
}

bool QVMRParams::equals(const QVMRParams& other) const {
    const int active = activeLayerCount();
    if (active != other.activeLayerCount()) return false;
    if (layerCount_ != other.layerCount_) return false;
    if (extraLayers_ != other.extraLayers_) return false;
    for (int i = 0; i < layerCount_; ++i) {
        if (!VMRParams::equals(blocks_[i], other.blocks_[i])) return false;
        if (!LayerMask::equals(masks_[i], other.masks_[i])) return false;
    }
    // The crop takes part only when a further layer is active.
    if (active > 1) return CropGeometry::equals(*geometry_, *other.geometry_);
    return true;
}

// Lends out this object's pointers, so the view is valid only until they are freed or replaced.
void QVMRParams::toView(ParamsView& view) {
    view.layerCount = layerCount_;
    view.blocks = blocks_;
    view.masks = masks_;
    view.geometry = geometry_;
    // view.masks is the same array, so this clearing shows in the view and stays in this object.
    // Only the type is lost; the mask geometry remains.
    if (!extraLayers_ && layerCount_ >= 3) {
        masks_[1].type = MaskNone;
        masks_[2].type = MaskNone;
    }
    view.faces = nullptr;
    view.faceCount = 0;
}

// Only the settings change places. Masks stay at their index, so each block then works with the
// other layer's mask. An index out of range leaves everything as it was.
void QVMRParams::swapLayers(int first, int second) {
    if (first == second) return;
    if (first < 0 || second < 0 || first >= layerCount_ || second >= layerCount_) return;
    std::swap(blocks_[first], blocks_[second]);
}

// Clears the switches but not the values behind them. Layer 0 keeps its mask, while the further
// layers become inactive.
void QVMRParams::disableV3Adjustments() {
    for (int i = 0; i < layerCount_; ++i) {
        VMRParams& p = blocks_[i];
        p.bPreprocessEV = 0;
        p.bNeutralDensity = 0;
        p.binLUT = 0;
        p.bBuiltinOutLutVibrancy = 0;
        p.bBuiltinInLutSky = 0;
        p.bBuiltinInLutFoliage = 0;
        p.bGroupLooks = 0;
        if (i >= 1) masks_[i].type = MaskNone;
    }
}

void VMRRAWParams::setDefaults(VMRRAWParams& r) {
    // Zero the whole struct first, so padding and fields not listed below start at 0 too.
    std::memset(&r, 0, sizeof r);
    r.adjustmentsEnabled = 0;
    r.lensCorrectionEnabled = 1;
    r.blacks = 0.0;
    r.exposureEnabled = 1;
    r.exposure = 0.0f;
    r.highlightsEnabled = 1;
    r.highlights = 0;
    r.highlightRange = 25;
    r.fillLightEnabled = 1;
    r.fillLight = 0.0;
    r.fillRange = 0.25;
    r.contrastAmount = 0;
    r.sharpenAmount = 3;
    r.whiteBalanceEnabled = 1;
    r.whiteBalanceMode = 0;
    r.profile = 1;
    r.customWb1 = 0;
    r.customWb2 = 0;
    r.tint = 0;
    r.temperature = 6500;
    r.outputDepth = 0;
    r.previewForFinal = 0;
}

bool VMRRAWParams::equals(const VMRRAWParams& a, const VMRRAWParams& b) {
    const bool common =
        a.adjustmentsEnabled == b.adjustmentsEnabled && a.lensCorrectionEnabled == b.lensCorrectionEnabled &&
        a.blacks == b.blacks && a.exposureEnabled == b.exposureEnabled && a.exposure == b.exposure &&
        a.highlightsEnabled == b.highlightsEnabled && a.highlights == b.highlights &&
        a.highlightRange == b.highlightRange && a.fillLightEnabled == b.fillLightEnabled &&
        a.fillLight == b.fillLight && a.fillRange == b.fillRange && a.contrastAmount == b.contrastAmount &&
        a.sharpenAmount == b.sharpenAmount && a.whiteBalanceEnabled == b.whiteBalanceEnabled &&
        a.whiteBalanceMode == b.whiteBalanceMode && a.profile == b.profile &&
        a.previewForFinal == b.previewForFinal;
    if (!common) return false;
    // White balance numbers count only in the mode that uses them: in custom mode a different
    // temperature is ignored, and in modes other than these two all four values are.
    if (a.whiteBalanceMode == kWhiteBalanceCustom)
        return a.customWb1 == b.customWb1 && a.customWb2 == b.customWb2;
    if (a.whiteBalanceMode == kWhiteBalanceTintTemperature)
        return a.tint == b.tint && a.temperature == b.temperature;
    return true;
}
