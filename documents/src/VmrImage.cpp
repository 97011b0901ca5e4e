#include "documents/VmrImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QUndoStack>

namespace {

const QString kRawParamsText = QStringLiteral("RAWParams");
const QString kCropText = QStringLiteral("crop");
const QString kUberText = QStringLiteral("uber");

// Lets these values travel through queued connections; once per process.
void registerMetaTypes() {
    static const bool registered = [] {
        qRegisterMetaType<SharedVmrImageState>("SharedVmrImageState");
        qRegisterMetaType<QSharedPointer<Preset>>("QSharedPointer<Preset>");
        qRegisterMetaType<VMR_FACE>("VMR_FACE");
        // Registering the list also registers its converter to a sequential iterable.
        qRegisterMetaType<QList<VMR_FACE>>("QList<VMR_FACE>");
        // The loader receives these arguments through queued connections as well.
        qRegisterMetaType<StateProperties>("StateProperties");
        qRegisterMetaType<ImageTypes>("ImageTypes");
        qRegisterMetaType<LoadStatus>("LoadStatus");
        qRegisterMetaType<VisibilityStatus>("VisibilityStatus");
        qRegisterMetaType<PushOption>("PushOption");
        return true;
    }();
    Q_UNUSED(registered);
}

bool uberDiffers(const UberParams& a, const UberParams& b) {
    return !VMRParams::equals(a.base, b.base) || a.value != b.value || a.basePosition != b.basePosition;
}

bool rawDiffers(const QSharedPointer<VMRRAWParams>& a, const QSharedPointer<VMRRAWParams>& b) {
    if (a == b) return false;
    if (!a || !b) return true;
    return !a->equals(*b);
}

// The ImageTypes bits in the order renderings are read again.
const ImageType kReadOrder[] = {FullResOriginal, LowResOriginal, FullResCorrected, LowResCorrected};

}  // namespace

VmrImage::VmrImage(QString filePath, QObject* parent)
    : Undoable(parent), m_filePath(std::move(filePath)), m_state(VmrImageState::initial()) {
    registerMetaTypes();
    m_stackManager = new StackManager(this);
}

VmrImage::~VmrImage() {
    deleteCachedImages(AllImageTypes);
}

int VmrImage::slotOf(ImageType type) {
    switch (type) {
        case LowResOriginal:
            return 0;
        case FullResOriginal:
            return 1;
        case LowResCorrected:
            return 2;
        case FullResCorrected:
            return 3;
        default:
            return -1;
    }
}

QUndoStack* VmrImage::undoStack() const {
    return m_stackManager->undoStack();
}

// --- Undoable state ------------------------------------------------------------

void VmrImage::pushState(SharedVmrImageState newState, QString text, PushOption opt) {
    // Every state has a preset and a strength block; one without them cannot be shown.
    if (!newState || !newState->preset || !newState->uberParams) return;
    auto* cmd = new BaseCommand<VmrImageState>(this, newState, m_state, text, opt);
    emit stateChanged(cmd, opt);

    if (text != kUberText) {
        // The strength slider restarts from the new corrections.
        newState->uberParams->basePosition = newState->uberParams->value - 100;
        newState->uberParams->base = *newState->preset->layerParams(0);
        m_strengthSynced = false;
    }

    const SharedVmrImageState previous = m_state;
    m_state = newState;

    StateProperties props;
    if (previous->uberParams != newState->uberParams && uberDiffers(*previous->uberParams, *newState->uberParams))
        props |= UBER;
    if (rawDiffers(previous->rawParams, newState->rawParams)) props |= RAW;
    if (previous->preset != newState->preset && !previous->preset->equals(*newState->preset)) props |= CORRECTIONS;
    if (previous->cropSettings != newState->cropSettings) props |= CROP;
    emit requestStateChange(newState, props);
}

void VmrImage::setCorrectionParams(VMRParams params, QString cmdId, PushOption opt) {
    if (VMRParams::equals(params, *m_state->preset->layerParams(0))) return;
    SharedVmrImageState next = m_state->clone();
    *next->preset->layerParams(0) = params;
    next->preset->setOwnerGroup(nullptr);  // edited: no longer a persistent preset
    pushState(next, cmdId, opt);
}

void VmrImage::setCorrectionParamsGF(QVMRParams paramsStack, QString id, PushOption opt) {
    if (paramsStack.equals(*m_state->preset->params())) return;
    SharedVmrImageState next = m_state->clone();
    next->preset->params()->copyFrom(paramsStack);
    next->preset->setOwnerGroup(nullptr);
    pushState(next, id, opt);
}

void VmrImage::setCorrectionParamsRaw(QSharedPointer<VMRRAWParams> params) {
    const QSharedPointer<VMRRAWParams>& current = m_state->rawParams;
    if (!params && current) return;
    if (!rawDiffers(current, params)) return;
    SharedVmrImageState next = m_state->clone();
    next->rawParams = params;  // shared with the caller
    next->preset->setOwnerGroup(nullptr);
    pushState(next, kRawParamsText, SEPARATE);
}

void VmrImage::setCropSettings(CropSettings settings, PushOption opt) {
    if (settings == m_state->cropSettings) return;
    SharedVmrImageState next = m_state->clone();
    next->cropSettings = settings;
    pushState(next, kCropText, opt);
}

void VmrImage::setPreset(QSharedPointer<Preset> preset, QString cmdId, PushOption opt) {
    // By identity: the same object again does nothing, even with changed content. A
    // null preset would leave the state without corrections; it is ignored.
    if (!preset || preset == m_state->preset) return;
    SharedVmrImageState next = m_state->clone();
    next->preset = preset;  // shared with the caller
    next->presetTakenOver = true;
    const bool persistent = preset->hasGroup();
    if (persistent) next->uberParams->value = 100;
    pushState(next, cmdId, opt);
    if (persistent && preset != m_latestPersistentPreset) {
        m_latestPersistentPreset = preset;
        emit requestLatestPersistentPresetChange(preset);
    }
}

void VmrImage::setUberValue(int value, PushOption opt, bool reset) {
    auto uber = QSharedPointer<UberParams>::create(*m_state->uberParams);
    uber->value = value;
    if (reset) uber->basePosition = 0;
    const VMRParams effective = applyUberStrength(*uber);
    // Nothing is stored, the new value included, when the corrections stay the same.
    if (VMRParams::equals(effective, *m_state->preset->layerParams(0))) return;
    SharedVmrImageState next = m_state->clone();
    next->uberParams = uber;
    *next->preset->layerParams(0) = effective;
    next->preset->setOwnerGroup(nullptr);
    pushState(next, kUberText, opt);
}

int VmrImage::strength() const {
    const VMRParams& layer = *m_state->preset->layerParams(0);
    int result = layer.strength;
    if (layer.ASSOn && m_detector && m_detector->strengthReported) result = m_detector->reportedStrength;
    if (result == 0 && QCoreApplication::applicationName().contains(QLatin1String("Darrow"))) {
        result = (layer.bGroupFinishing ? 1 : 0) * (layer.bFinishExposure ? 1 : 0) * layer.iFinishExposure;
    }
    return result;
}

void VmrImage::syncStrength() {
    const int a = strength();
    // A preset taken over from a catalogue is shared with its group and with every other
    // photo it was applied to: this photo's level goes into a copy of its own (still of
    // that group, as nothing was edited), or the next save of the group writes it.
    if (m_state->presetTakenOver) {
        auto own = QSharedPointer<Preset>::create();
        own->copyFrom(*m_state->preset);
        m_state->preset = own;
        m_state->presetTakenOver = false;
    }
    VMRParams& layer = *m_state->preset->layerParams(0);
    layer.strength = a;
    if (!m_strengthSynced) {
        // The strength block scales the corrections of its base position: it takes the
        // strength only where the layer holds those corrections (or chooses its strength
        // itself), never one it has already scaled, which the next position would scale again.
        const UberParams& uber = *m_state->uberParams;
        if (layer.ASSOn || uber.value - 100 == uber.basePosition) m_state->uberParams->base.strength = a;
        m_strengthSynced = true;
    }
}

// --- Renderings ------------------------------------------------------------------

QImage VmrImage::image(ImageTypes type) const {
    const int slot = slotOf(static_cast<ImageType>(int(type)));
    if (slot < 0) return QImage();
    return m_cachedImages[slot] ? *m_cachedImages[slot] : m_images[slot];
}

QImage VmrImage::screenImage(ImageTypes type) const {
    const int slot = slotOf(static_cast<ImageType>(int(type)));
    if (slot < 0) return QImage();
    return m_screenImages[slot].isNull() ? image(type) : m_screenImages[slot];
}

void VmrImage::setImages(ImageTypes changedImages) {
    // Stale copies go first, so the thumbnail below is drawn from the new pixels.
    deleteCachedImages(changedImages);
    for (ImageType type : kReadOrder) {
        if (!changedImages.testFlag(type)) continue;
        QImage& rendering = m_images[slotOf(type)];
        QImage& onScreen = m_screenImages[slotOf(type)];
        rendering = QImage();
        onScreen = QImage();
        if (m_platform) {
            const bool uncorrected = type == LowResOriginal || type == FullResOriginal;
            const bool full = type == FullResOriginal || type == FullResCorrected;
            m_platform->image(rendering, uncorrected, full);
            // Kept as the document's own copy: the views may draw it after the platform's
            // buffers are gone.
            if (m_platform->screenImage(onScreen, uncorrected, full) == 0 &&
                onScreen.text(QStringLiteral("owned")) == QLatin1String("platform"))
                onScreen = onScreen.copy();
            if (type == LowResCorrected) createAndCacheThumbnail();
        }
    }
    emit requestImageChange(changedImages);
}

void VmrImage::cacheImages() {
    bool copied = false;
    for (int slot = 0; slot < 4; ++slot) {
        QImage* kept = m_cachedImages[slot];
        m_cachedImages[slot] = nullptr;
        if (m_images[slot].text(QStringLiteral("owned")) == QLatin1String("platform")) {
            // A copy made earlier already holds these pixels, and the platform's buffer
            // may be gone by now: keep that copy rather than read the buffer again.
            if (!kept) {
                kept = new QImage(m_images[slot].copy());
                kept->setText(QStringLiteral("owned"), QStringLiteral("app"));
            }
            m_cachedImages[slot] = kept;
            copied = true;
        } else {
            delete kept;
        }
    }
    if (copied) emit requestImageChange(AllImageTypes);
}

void VmrImage::deleteCachedImages(ImageTypes imageTypes) {
    for (ImageType type : kReadOrder) {
        if (!imageTypes.testFlag(type)) continue;
        const int slot = slotOf(type);
        delete m_cachedImages[slot];
        m_cachedImages[slot] = nullptr;
    }
}

bool VmrImage::createAndCacheThumbnail() {
    // The cached copy when there is one: the rendering may point into a released buffer.
    const QImage source = image(LowResCorrected);
    if (source.isNull() || !m_imageModel || m_filePath.isEmpty()) return false;

    const QTransform display = m_imageModel->transform();
    const QRectF bounds = display.mapRect(QRectF(source.rect()));
    const QRectF crop = m_imageModel->lowResCropRect();
    // Without a crop area (sizes not set yet, or a crop of zero width or height) there
    // is no aspect ratio to fit.
    if (!(crop.width() > 0.0 && crop.height() > 0.0)) return false;

    const float aspect = static_cast<float>(crop.width()) / static_cast<float>(crop.height());
    const QSize size = aspect < 1.0f ? QSize(static_cast<int>(kThumbnailBox * aspect), kThumbnailBox)
                                     : QSize(kThumbnailBox, static_cast<int>(kThumbnailBox / aspect));
    if (size.isEmpty()) return false;  // a sliver too thin for one pixel

    QPixmap drawing(size);
    drawing.fill(Qt::transparent);
    {
        QPainter painter(&drawing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const QSizeF fitted = crop.size().scaled(QSizeF(size), Qt::KeepAspectRatio);
        const qreal s = fitted.width() / crop.width();
        const QRectF scaledCrop(crop.topLeft() * s, crop.size() * s);
        painter.translate(QRectF(QPointF(0, 0), QSizeF(size)).center() - scaledCrop.center());
        painter.scale(s, s);
        painter.setClipRect(crop);
        painter.translate(-bounds.topLeft());
        painter.setTransform(display, true);
        painter.drawImage(QPointF(0, 0), source);
    }
    const QPixmap thumb = drawing.scaledToWidth(drawing.width() * kThumbnailWidth / kThumbnailBox,
                                                Qt::SmoothTransformation);
    if (QPixmapCache::insert(QDir::toNativeSeparators(m_filePath), thumb)) emit requestThumbChanged(m_filePath);
    return true;
}

// --- Plain members -----------------------------------------------------------------

void VmrImage::setIndex(int index) {
    if (index == m_index) return;
    m_index = index;
    emit requestIndexChange(index);
}

void VmrImage::setPlatform(QVMRPlatform* platform) {
    m_platform = platform;
}

void VmrImage::setLoadStatus(LoadStatus status) {
    if (status == m_loadStatus) return;
    m_loadStatus = status;
    emit requestLoadStatusChange(status);
}

void VmrImage::setImageSizes(QSize fullRes, QSize lowRes) {
    if (fullRes == m_fullResSize && lowRes == m_lowResSize) return;
    m_fullResSize = fullRes;
    m_lowResSize = lowRes;
    emit requestImageSizeChange();
}

void VmrImage::setDetector(VMRDetector* detector) {
    m_detector = detector;
    m_strengthSynced = false;
}

void VmrImage::setImageModel(ImageModel* model) {
    if (model == m_imageModel) return;
    m_imageModel = model;
    if (model) {
        connect(model, &ImageModel::requestCropChange, this, &VmrImage::createAndCacheThumbnail,
                Qt::UniqueConnection);
        connect(model, &ImageModel::requestTransformChange, this, &VmrImage::createAndCacheThumbnail,
                Qt::UniqueConnection);
    }
    emit requestImageModelChange(model);
}

void VmrImage::setSFBFacesModel(SFBFacesModel* model) {
    if (model == m_sfbFacesModel) return;
    m_sfbFacesModel = model;
    emit requestSFBFacesModelChange(model);
}

void VmrImage::setSFBFaces(QList<VMR_FACE> sfbFaces) {
    m_sfbFaces = sfbFaces;
    emit requestSfbFacesChange(m_sfbFaces);
}

void VmrImage::setShouldComputeFullRes(bool shouldCompute) {
    if (shouldCompute == m_shouldComputeFullRes) return;
    m_shouldComputeFullRes = shouldCompute;
    emit requestShouldComputeFullResChange(shouldCompute);
}

void VmrImage::setAvailableImages(ImageTypes availableImages) {
    if (availableImages == m_availableImages) return;
    m_availableImages = availableImages;
    emit requestAvailableImagesChange(availableImages);
}

void VmrImage::setVisibilityStatus(VisibilityStatus status) {
    if (status == m_visibilityStatus) return;
    m_visibilityStatus = status;
    emit requestVisibilityStatusChange(status);
}

void VmrImage::setLoadPriority(int iLoadPriority) {
    m_loadPriority = iLoadPriority;
}
