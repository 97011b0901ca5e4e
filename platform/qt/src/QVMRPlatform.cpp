#include "vmplat/qt/QVMRPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "environment/environment.h"
#include "vmplat/core/DisplayFill.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/imageio/RawEngine.h"
#include "vmsys/threads.h"

// GDI+ and COM have no counterpart here: QImage needs no start-up and the decoders need
// no per-thread initialisation, so the facade starts nothing for its thread.

namespace {

using vmplat::PlatformImage;

// The records handed to the platform with `open` and `save`: ids, eyes and views of the
// given faces (the view says which eyes a profile hides), boxes from the eyes, no
// landmarks. Empty for an empty list.
std::vector<VMR_FACE> convertFaces(const QList<VMR_FACE>& faces) {
    std::vector<VMR_FACE> out;
    out.reserve(static_cast<std::size_t>(faces.size()));
    for (const VMR_FACE& f : faces) {
        VMR_FACE r{};
        r.id = f.id;
        r.eye1X = f.eye1X;
        r.eye1Y = f.eye1Y;
        r.eye2X = f.eye2X;
        r.eye2Y = f.eye2Y;
        r.yaw = f.yaw;
        QVMRPlatform::faceBoxFromEyes(r);
        out.push_back(r);
    }
    return out;
}

void attachFaces(ParamsView& view, std::vector<VMR_FACE>& faces) {
    view.faces = faces.empty() ? nullptr : faces.data();
    view.faceCount = static_cast<std::int32_t>(faces.size());
}

void freeRecord(void* info) {
    delete static_cast<PlatformImage*>(info);
}

// A QImage over the first plane of an 8-bit record, without copying.
QImage wrapPlane(const PlatformImage& im, QImage::Format format, QImageCleanupFunction cleanup = nullptr,
                 void* info = nullptr) {
    return QImage(im.planes[0], im.width, im.height, im.stride, format, cleanup, info);
}

// Rows [y0, y1) of a red-blue swapped copy: bytes 0 and 2 of every pixel trade places.
void swapRedBlueRows(const PlatformImage& im, std::uint8_t* outBits, std::ptrdiff_t outStride, int y0, int y1) {
    const int channels = im.hasAlpha ? 4 : 3;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* s = im.planes[0] + static_cast<std::ptrdiff_t>(y) * im.stride;
        std::uint8_t* d = outBits + y * outStride;
        if (channels == 4) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            for (int x = 0; x < im.width; ++x, s += 4, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
#else
            // Whole pixels as words (byte 0 lowest), so the loop runs on vector registers.
            for (int x = 0; x < im.width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, s + 4 * x, 4);
                v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                std::memcpy(d + 4 * x, &v, 4);
            }
#endif
        } else {
            for (int x = 0; x < im.width; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    }
}

// The red-blue swapped copy of a blue-first buffer, as Qt's own swap of the wrapped buffer
// gives it, made straight from the platform's rows. A full-resolution rendering (tens of
// megabytes, copied on the GUI thread) is shared out among a few threads by rows.
QImage swappedCopy(const PlatformImage& im, QImage::Format format) {
    QImage out(im.width, im.height, format);
    if (out.isNull()) return out;
    // Taken once here: the threads write rows, they do not call into the image.
    std::uint8_t* bits = out.bits();
    const std::ptrdiff_t outStride = out.bytesPerLine();
    constexpr std::int64_t kPixelsForThreads = 2 * 1024 * 1024;
    constexpr int kMaxBands = 4;
    int bands = 1;
    if (static_cast<std::int64_t>(im.width) * im.height >= kPixelsForThreads)
        bands = std::max(1, std::min<int>({kMaxBands, vmsys::processorCount(), im.height / 64}));
    vmsys::runBands(bands, [&](int b) {
        swapRedBlueRows(im, bits, outStride, static_cast<int>(static_cast<std::int64_t>(im.height) * b / bands),
                        static_cast<int>(static_cast<std::int64_t>(im.height) * (b + 1) / bands));
    });
    return out;
}

bool describesPixels(const PlatformImage& im) {
    return im.sampleType == 0 && im.width > 0 && im.height > 0 && im.planes[0] &&
           im.stride >= im.width * (im.hasAlpha ? 4 : 3);
}

QImage upright(const QImage& image, int orientation) {
    QTransform t;
    switch (orientation) {
        case 2:
            return image.mirrored(true, false);
        case 3:
            return image.transformed(t.rotate(180), Qt::FastTransformation);
        case 4:
            return image.mirrored(false, true);
        case 5:  // transpose: mirror left-right, then a quarter turn anticlockwise
            return image.mirrored(true, false).transformed(t.rotate(270), Qt::FastTransformation);
        case 6:
            return image.transformed(t.rotate(90), Qt::FastTransformation);
        case 7:  // transverse: mirror left-right, then a quarter turn clockwise
            return image.mirrored(true, false).transformed(t.rotate(90), Qt::FastTransformation);
        case 8:
            return image.transformed(t.rotate(270), Qt::FastTransformation);
        default:
            return image;
    }
}

}  // namespace

QVMRPlatform::QVMRPlatform(const char* applicationName, const QString& pluginFolder,
                           const QString& tempFolder, const QString& looksFolder, int flags, QObject* parent)
    : QObject(parent) {
    platform_ =
        vmplat::createPlatform(applicationName ? applicationName : "", pluginFolder.toUtf8().constData(),
                               tempFolder.toUtf8().constData(), looksFolder.toUtf8().constData(),
                               (flags & kLowResolution) != 0, (flags & kSkipFullResolution) != 0);
}

QVMRPlatform::QVMRPlatform(int flags, QObject* parent)
    : QVMRPlatform(Environment::appNameRaw(), Environment::pluginFolder(), Environment::tempFolder(),
                   Environment::looksFolder(), flags, parent) {
    // A monitor profile named in the program's settings (a file path) wins over the one the
    // desktop puts on the screen; the platform reads it when it first fills a display buffer.
    const QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    vmplat::setDisplayProfileSetting(
        settings.value(QStringLiteral("sDisplayProfile")).toString().toStdString());
}

QVMRPlatform::QVMRPlatform(vmplat::IVMRPlatform* platform, Ownership ownership, QObject* parent)
    : QObject(parent), platform_(platform), owned_(ownership == Ownership::Adopt) {}

QVMRPlatform::~QVMRPlatform() {
    if (platform_ && owned_) platform_->release();
    platform_ = nullptr;
}

QVMRPlatform* QVMRPlatform::clone(int flags) const {
    vmplat::IVMRPlatform* copy = platform_ ? vmplat::clonePlatform(platform_, (flags & kLowResolution) != 0,
                                                                   (flags & kSkipFullResolution) != 0)
                                           : nullptr;
    return new QVMRPlatform(copy, Ownership::Adopt, nullptr);
}

int QVMRPlatform::open(const QString& path, int previewSize, void* rawModule, const VMRRAWParams* rawParams,
                       const QList<VMR_FACE>& faces) {
    if (!platform_) return -1;
    QVMRParams params;
    ParamsView view;
    params.toView(view);
    std::vector<VMR_FACE> converted = convertFaces(faces);
    attachFaces(view, converted);
    return platform_->openImage(QFile::encodeName(path).constData(), &view, previewSize, rawModule, rawParams);
}

int QVMRPlatform::apply(const QVMRParams& params, vmplat::ApplyResult* result, bool fullResolution) {
    if (!platform_) return -1;
    // The view points into a state of our own: filling it may adjust unused masks.
    QVMRParams copy(params);
    ParamsView view;
    copy.toView(view);
    return platform_->applyParams(&view, result, fullResolution);
}

int QVMRPlatform::applyAsync(const QVMRParams& params) {
    if (!platform_) return -1;
    QVMRParams copy(params);
    ParamsView view;
    copy.toView(view);
    // The platform converts the view before it returns: the copy may go right after.
    return platform_->applyParamsAsync(&view, &QVMRPlatform::progressCallback, this);
}

bool QVMRPlatform::progressCallback(std::int32_t current, std::int32_t total, void* context) {
    if (auto* facade = static_cast<QVMRPlatform*>(context)) emit facade->progress(current, total);
    return false;
}

int QVMRPlatform::prepareHostDisplay(bool fullResolution) {
    return platform_ ? platform_->prepareHostDisplay(fullResolution) : -1;
}

void QVMRPlatform::faceFrame(std::int32_t* full, std::int32_t* frame) {
    std::int32_t w = 0, h = 0, side = 0;
    if (platform_) platform_->imageInfo(nullptr, nullptr, nullptr, &w, &h);
    *full = std::max(w, h);
    *frame = platform_ && *full > 0 && platform_->faceFrameSide(&side) == 0 && side > 0 ? side : *full;
}

int QVMRPlatform::updateFace(const VMR_FACE* face) {
    if (!platform_) return -1;
    if (!face) return platform_->updateFace(face);
    std::int32_t full = 0, frame = 0;
    faceFrame(&full, &frame);
    VMR_FACE measured = *face;
    scaleFaceRecord(measured, frame, full);
    return platform_->updateFace(&measured);
}

int QVMRPlatform::resetFaces() {
    return platform_ ? platform_->resetFaces() : -1;
}

int QVMRPlatform::imageInfo(bool* isRaw, QString* camera, QString* second, int* width, int* height) {
    if (!platform_) return -1;
    std::string cameraText, secondText;
    std::int32_t w = 0, h = 0;
    const int status =
        platform_->imageInfo(isRaw, camera ? &cameraText : nullptr, second ? &secondText : nullptr, &w, &h);
    if (camera) camera->append(QString::fromStdString(cameraText));
    if (second) second->append(QString::fromStdString(secondText));
    // The platform writes the size only when it knows it.
    if (w >= 1) {
        if (width) *width = w;
        if (height) *height = h;
    }
    return status;
}

int QVMRPlatform::rawWhiteBalance(int* tint, int* temperature) {
    if (!platform_) return -1;
    std::int32_t t = 0, k = 0;
    const int status = platform_->rawWhiteBalance(&t, &k);
    if (status == 0) {
        if (tint) *tint = t;
        if (temperature) *temperature = k;
    }
    return status;
}

int QVMRPlatform::faces(VMR_FACE** out, int* count) {
    if (!hasImage()) return kNoImage;
    std::int32_t n = 0;
    VMR_FACE* list = nullptr;
    const int status = platform_->faces(&list, &n);
    std::int32_t full = 0, frame = 0;
    faceFrame(&full, &frame);
    if (status == 0 && list && n > 0 && full != frame) {
        scaledFaces_.assign(list, list + n);
        for (VMR_FACE& f : scaledFaces_) scaleFaceRecord(f, full, frame);
        list = scaledFaces_.data();
    }
    if (out) *out = list;
    if (count) *count = n;
    return status;
}

int QVMRPlatform::engineFaceRects(const void** out, int* count) {
    if (!hasImage()) return kNoImage;
    std::int32_t n = 0;
    const void* list = nullptr;
    const int status = platform_->engineFaceRects(&list, &n);
    std::int32_t full = 0, frame = 0;
    faceFrame(&full, &frame);
    if (status == 0 && list && n > 0 && full != frame) {
        const auto* rects = static_cast<const vmplat::EngineFaceRect*>(list);
        scaledEngineRects_.assign(rects, rects + n);
        const double s = double(full) / double(frame);
        for (vmplat::EngineFaceRect& r : scaledEngineRects_)
            for (std::int32_t* box : {r.face, r.eye1, r.eye2})
                for (int i = 0; i < 4; ++i) box[i] = std::int32_t(std::lround(box[i] * s));
        list = scaledEngineRects_.data();
    }
    if (out) *out = list;
    if (count) *count = n;
    return status;
}

int QVMRPlatform::histogram(std::uint8_t* out, const CropGeometry* region, bool uncorrected) {
    if (!hasImage()) return kNoImage;
    return platform_->histogram(out, region, uncorrected, 0);
}

int QVMRPlatform::addFace(VMR_FACE* face, int count) {
    if (count != 1 || !face || !platform_) return -1;
    std::int32_t id = 1;
    VMR_FACE* current = nullptr;
    std::int32_t n = 0;
    if (platform_->faces(&current, &n) == 0) {
        std::int32_t largest = 1;
        for (std::int32_t i = 0; current && i < n; ++i) largest = std::max(largest, current[i].id);
        id = largest + 1;
    }
    face->id = id;
    faceBoxFromEyes(*face);
    std::int32_t full = 0, frame = 0;
    faceFrame(&full, &frame);
    VMR_FACE measured = *face;
    scaleFaceRecord(measured, frame, full);
    return platform_->addFaces(&measured, 1);
}

QString QVMRPlatform::saveTargetFor(const QString& target) {
    // The extension is taken from the file's name: a full stop in a folder name is no
    // extension, and the file stays in its folder.
    const int slash = std::max(target.lastIndexOf(QLatin1Char('/')), target.lastIndexOf(QLatin1Char('\\')));
    const int dot = target.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > slash;
    const QString extension = hasExtension ? target.mid(dot + 1).toLower() : QString();
    static const QStringList kept = {"jpg", "jpeg", "tif", "tiff", "png"};
    if (hasExtension && kept.contains(extension)) return target;
    return (hasExtension ? target.left(dot) : target) + QStringLiteral(".jpg");
}

int QVMRPlatform::save(const QString& source, const QString& target, const QVMRParams& params,
                       const vmplat::SaveImageOptions* options, vmplat::PlatformProgress progress,
                       void* context, void* rawModule, const VMRRAWParams* rawParams,
                       const QList<VMR_FACE>& faces) {
    return saveExactly(source, saveTargetFor(target), params, options, progress, context, rawModule, rawParams,
                       faces);
}

int QVMRPlatform::saveExactly(const QString& source, const QString& target, const QVMRParams& params,
                              const vmplat::SaveImageOptions* options, vmplat::PlatformProgress progress,
                              void* context, void* rawModule, const VMRRAWParams* rawParams,
                              const QList<VMR_FACE>& faces) {
    if (!platform_) return -1;
    const QString written = QDir::toNativeSeparators(target);
    QVMRParams copy(params);
    ParamsView view;
    copy.toView(view);
    std::vector<VMR_FACE> converted = convertFaces(faces);
    attachFaces(view, converted);
    return platform_->saveImage(QFile::encodeName(source).constData(), QFile::encodeName(written).constData(), &view, options,
                                progress, context, rawModule, rawParams);
}

QSize QVMRPlatform::describedSize(bool fullResolution) const {
    if (!platform_) return QSize(0, 0);
    PlatformImage im;
    if (platform_->describeImage(&im, true, fullResolution) != 0) return QSize(0, 0);
    return QSize(std::max(im.width, 0), std::max(im.height, 0));
}

bool QVMRPlatform::hasImage() const {
    const QSize s = describedSize(true);
    return s.width() >= 1 && s.height() >= 1;
}

QSize QVMRPlatform::fullImageSize() const {
    return describedSize(true);
}

QSize QVMRPlatform::lowResImageSize() const {
    return describedSize(false);
}

namespace {

// The QImage of a described buffer. Blue-first buffers come back as a copy, others wrap
// the platform's buffer (the record is freed with the image).
QImage imageOf(PlatformImage* record) {
    const QImage::Format format =
        record->hasAlpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGB888;
    if (record->bgrOrder) {
        QImage out = swappedCopy(*record, format);
        delete record;
        out.setText(QStringLiteral("owned"), QStringLiteral("app"));
        return out;
    }
    QImage out = wrapPlane(*record, format, &freeRecord, record);
    // The only reference, so the text goes on without a copy of the pixels.
    out.setText(QStringLiteral("owned"), QStringLiteral("platform"));
    return out;
}

using Describe = std::int32_t (vmplat::IVMRPlatform::*)(PlatformImage*, bool, bool);

// One described buffer as a QImage: the platform's answer when it describes none.
int fetchImage(vmplat::IVMRPlatform* platform, Describe describe, QImage& out, bool uncorrected,
               bool fullResolution) {
    out = QImage();
    if (!platform) return -1;
    auto* record = new PlatformImage;
    const int status = (platform->*describe)(record, uncorrected, fullResolution);
    // An empty buffer (no image open) is a failure, not an empty success.
    if (status != 0 || !describesPixels(*record)) {
        delete record;
        return status != 0 ? status : -1;
    }
    out = imageOf(record);
    return 0;
}

}  // namespace

int QVMRPlatform::image(QImage& out, bool uncorrected, bool fullResolution) const {
    return fetchImage(platform_, &vmplat::IVMRPlatform::describeImage, out, uncorrected, fullResolution);
}

int QVMRPlatform::screenImage(QImage& out, bool uncorrected, bool fullResolution) const {
    return fetchImage(platform_, &vmplat::IVMRPlatform::describeScreenImage, out, uncorrected,
                      fullResolution);
}

int QVMRPlatform::layerMaskImages(QImage& a, QImage& b, int layerA, int layerB, const QSize& size,
                                  const QVMRParams& params) const {
    a = QImage();
    b = QImage();
    if (!platform_) return -1;
    // The aspect ratio is width / height: an empty size has none.
    if (size.width() <= 0 || size.height() <= 0) return -1;
    QVMRParams copy(params);
    ParamsView view;
    copy.toView(view);
    PlatformImage ra, rb;
    const float aspect = static_cast<float>(size.width()) / static_cast<float>(size.height());
    const int status = platform_->renderLayerMasks(&ra, &rb, &view, layerA, layerB, aspect, 128, 1);
    if (status != 0) return status;
    for (auto pair : {std::make_pair(&ra, &a), std::make_pair(&rb, &b)}) {
        if (describesPixels(*pair.first))
            *pair.second = wrapPlane(*pair.first, QImage::Format_ARGB32_Premultiplied).copy();
        pair.second->setText(QStringLiteral("owned"), QStringLiteral("app"));
    }
    platform_->releaseImage(&ra);
    platform_->releaseImage(&rb);
    return 0;
}

int QVMRPlatform::thumbnail(QImage& out, const QString& path, const QSize& size) const {
    out = QImage();
    if (!platform_) return -1;
    const int s = std::max(size.width(), size.height());
    std::int32_t orientation = 1;
    PlatformImage record;
    // The result is scaled into the box anyway: a decode that merely covers it is
    // enough, and for a large JPEG several times cheaper than the preview-size one.
    const int status = platform_->loadThumbnailWithin(QFile::encodeName(path).constData(), s, &record, &orientation,
                                                      Environment::rawSdkHandle());
    if (status != 0) return status;
    if (!describesPixels(record)) {
        platform_->releaseImage(&record);
        return -1;
    }
    QImage wrapped =
        wrapPlane(record, record.hasAlpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGB888);
    // Every step below copies, so the platform's block can go at the end.
    QImage turned = upright(record.bgrOrder ? wrapped.rgbSwapped() : wrapped.copy(), orientation);
    out = turned.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation);
    out.setText(QStringLiteral("owned"), QStringLiteral("app"));
    platform_->releaseImage(&record);
    return 0;
}

bool QVMRPlatform::readRawCameraInfo(const QString& path, QString* camera, QString* second) {
    std::string cameraText, thirdText;
    if (!vmplat::imageio::queryRawCamera(vmplat::imageio::utf8ToWide(path.toUtf8().toStdString()),
                                         &cameraText, &thirdText, Environment::rawSdkHandle()))
        return false;
    if (camera) *camera = QString::fromStdString(cameraText);
    if (second) *second = QString::fromStdString(thirdText);
    return true;
}

SharedRawParams QVMRPlatform::makeRawParams() {
    SharedRawParams record(new VMRRAWParams);
    VMRRAWParams::setDefaults(record);
    return record;
}

void QVMRPlatform::faceBoxFromEyes(VMR_FACE& face) {
    // One rule for the editors and the face context: the records share the kit's layout.
    vmplat::FaceContext::faceBoxFromEyes(*reinterpret_cast<vmrk::VMR_FACE*>(&face));
}
