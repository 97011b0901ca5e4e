// The layered correction state of one image: blocks, masks and one crop geometry.
#pragma once

#include <cstdint>

#include "model/LayerMask.h"
#include "model/VMRParams.h"

struct VMR_FACE;

// Non-owning view handed to every platform call; valid while its state lives.
struct ParamsView {
    int32_t layerCount = 0;
    VMRParams* blocks = nullptr;
    LayerMask* masks = nullptr;
    CropGeometry* geometry = nullptr;
    VMR_FACE* faces = nullptr;
    int32_t faceCount = 0;
};

class QVMRParams {
public:
    static constexpr int kDefaultLayerCount = 4;

    // Owning state with default blocks, mask 0 covering the image and the default crop.
    explicit QVMRParams(int layerCount = kDefaultLayerCount);
    QVMRParams(const QVMRParams& other);
    // Moves keep the storage and its ownership (so fromView stays non-owning).
    QVMRParams(QVMRParams&& other) noexcept;
    // Keeps its own crop geometry: the crop travels in the image state separately.
    QVMRParams& operator=(const QVMRParams& other);
    ~QVMRParams();

    // Four-layer owning state whose layer 0 is a copy of `block`.
    static QVMRParams fromBlock(const VMRParams& block);
    // Non-owning state over someone else's arrays (the plug-in's parameter holder).
    static QVMRParams fromView(const ParamsView& view);

    // Copies blocks and masks (as many as this state has layers), the geometry and the
    // extra-layers flag into the existing storage.
    void copyFrom(const QVMRParams& source);
    bool equals(const QVMRParams& other) const;
    // Fills `view`; unused graduated-filter layers get mask type none in this state.
    void toView(ParamsView& view);

    int layerCount() const { return layerCount_; }
    bool ownsStorage() const { return ownsStorage_ != 0; }
    bool finishingEnabled() const;
    bool extraLayersUsed() const { return extraLayers_ != 0; }
    void setExtraLayersUsed(bool used) { extraLayers_ = used ? 1 : 0; }
    int activeLayerCount() const;
    void swapLayers(int first, int second);
    void disableV3Adjustments();

    VMRParams& block(int layer) { return blocks_[layer]; }
    const VMRParams& block(int layer) const { return blocks_[layer]; }
    LayerMask& mask(int layer) { return masks_[layer]; }
    const LayerMask& mask(int layer) const { return masks_[layer]; }
    CropGeometry& geometry() { return *geometry_; }
    const CropGeometry& geometry() const { return *geometry_; }
    VMRParams* blocks() { return blocks_; }
    const VMRParams* blocks() const { return blocks_; }
    LayerMask* masks() { return masks_; }
    const LayerMask* masks() const { return masks_; }

private:
    struct NoStorage {};
    explicit QVMRParams(NoStorage);
    void release();
    void updateExtraLayersFromMasks();

    VMRParams* blocks_ = nullptr;
    LayerMask* masks_ = nullptr;
    CropGeometry* geometry_ = nullptr;
    int32_t layerCount_ = 0;
    uint8_t ownsStorage_ = 0;
    uint8_t extraLayers_ = 0;
};

inline bool operator==(const QVMRParams& a, const QVMRParams& b) {
    return a.equals(b);
}
inline bool operator!=(const QVMRParams& a, const QVMRParams& b) {
    return !a.equals(b);
}

// RAW development settings of one image, shared by the document, the RAW panels and
// the platform.
struct VMRRAWParams {
    uint8_t adjustmentsEnabled;
    uint8_t lensCorrectionEnabled;
    double blacks;
    uint8_t exposureEnabled;
    float exposure;
    uint8_t highlightsEnabled;
    int32_t highlights;
    int32_t highlightRange;
    uint8_t fillLightEnabled;
    double fillLight;
    double fillRange;
    int32_t contrastAmount;
    int32_t sharpenAmount;
    uint8_t whiteBalanceEnabled;
    int32_t whiteBalanceMode;  // 128 custom (customWb1/2), 129 tint and temperature
    int32_t profile;
    int32_t customWb1;
    int32_t customWb2;
    int32_t tint;
    int32_t temperature;
    int32_t outputDepth;  // 1 = 16 bits per channel
    uint8_t previewForFinal;

    static constexpr int32_t kWhiteBalanceCustom = 128;
    static constexpr int32_t kWhiteBalanceTintTemperature = 129;

    static void setDefaults(VMRRAWParams& record);
    static void setDefaults(VMRRAWParams* record) {
        if (record) setDefaults(*record);
    }
    // Any shared pointer (std::shared_ptr, QSharedPointer) to a record.
    template <class SharedPtr>
    static auto setDefaults(const SharedPtr& record) -> decltype(record.get(), void()) {
        setDefaults(record.get());
    }
    void setDefaults() { setDefaults(*this); }

    static bool equals(const VMRRAWParams& a, const VMRRAWParams& b);
    static bool differs(const VMRRAWParams& a, const VMRRAWParams& b) { return !equals(a, b); }
    bool equals(const VMRRAWParams& other) const { return equals(*this, other); }
    bool differs(const VMRRAWParams& other) const { return !equals(*this, other); }
};

static_assert(std::is_trivially_copyable<VMRRAWParams>::value, "VMRRAWParams is a plain record");
