// The RAW engine: one open file of the RAW development library, bound by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/QVMRParams.h"
#include "vmplat/imageio/ImageBuffer.h"

struct RovikFile;
struct RovikItem;

namespace vmplat::imageio {

// Loads the library by path and initialises it with its support and data folders;
// none when it does not load or refuses to start. Traces go to standard output.
void* loadRawSdk(const std::string& libraryPath, const std::u16string& supportFolder,
                 const std::u16string& dataFolder);
void unloadRawSdk(void* module);

std::u16string utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::u16string& text);

// Lens texts are kept in buffers of this size; longer texts are cut at a character
// boundary so that the last byte is always the terminator.
constexpr size_t kLensTextBytes = 1000;

struct LensInfo {
    char texts[3][kLensTextBytes];
    double numbers[4];
};

// An EXIF value of a RAW file, typed for writing into a saved image.
struct ExifEntry {
    enum Kind : int32_t { None = 0, Text = 1, Integer16 = 2, URational = 4, Byte = 6, SRational = 9 };
    int32_t kind = None;
    int32_t tag = 0;
    uint8_t byteValue = 0;
    std::string text;
    int32_t value = 0;
    uint32_t urNum = 0, urDen = 0;
    int32_t srNum = 0, srDen = 0;
    bool skip = false;
};

// The item as the library reports it (names and texts copied).
struct RawItemCopy {
    int32_t type = 0;
    std::string name;
    std::string text;
    int32_t value = 0;
    float number = 0;
};

ExifEntry toExifEntry(const RawItemCopy& item);
// The closest fraction with a denominator up to 1000 (see the continued-fraction rule).
void approximateRational(float x, int32_t& numerator, int32_t& denominator);
void rawDefaultSettings(VMRRAWParams& out);
int32_t effectiveRawSettings(VMRRAWParams& out, const VMRRAWParams& settings);

enum RenderKind : int32_t { RenderThumbnail = 0, RenderPreview = 1, RenderFinal = 2 };

class VMRRawEngine {
public:
    explicit VMRRawEngine(void* module) : module_(module) {}
    ~VMRRawEngine() { close(); }
    VMRRawEngine(const VMRRawEngine&) = delete;
    VMRRawEngine& operator=(const VMRRawEngine&) = delete;

    bool initWithFile(const std::u16string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }

    bool cameraText(std::string& out) const;
    bool lensTexts(std::string* first, std::string* second) const;
    int32_t finalWidth() const;
    int32_t finalHeight() const;
    int32_t imageWidth() const;
    int32_t imageHeight() const;
    bool shootingInfo(int32_t& iso, int32_t& flash, int32_t& orientation);
    int32_t exifCount();
    bool exifEntry(ExifEntry& out, int32_t index);
    // Renders into `image` (red-first, 8 or 16 bits by the settings' outputDepth);
    // writes the file's white balance back into `settings` as the RAW panels expect.
    bool render(int32_t kind, int32_t thumbnailSize, ImageBuffer& image, VMRRAWParams& settings);

private:
    template <typename F>
    F fn(const char* name) const;
    void loadExif();

    void* module_;
    RovikFile* handle_ = nullptr;
    std::unique_ptr<LensInfo> lens_;
    std::vector<RawItemCopy> items_;
    bool exifLoaded_ = false;
    int32_t exifCount_ = 0;
};

bool queryRawCamera(const std::u16string& path, std::string* camera, std::string* third, void* module);

// True for the file endings that go to the RAW engine first.
bool isRawPath(const std::string& path);

}  // namespace vmplat::imageio
