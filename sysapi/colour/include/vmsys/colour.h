// Colour management over lcms2: the working profiles, the test that decides whether
// an embedded profile is our sRGB, pixel transforms and the display profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vmsys::colour {

using ProfileBytes = std::vector<uint8_t>;

enum class StandardProfile { Srgb = 0, ProPhoto = 1, AdobeCompatible = 2 };

// The file name under "supportfiles/Profiles" of the plug-in folder.
const char* profileFileName(StandardProfile which);
// The plug-in folder followed by the profile's file; any other type gives the folder.
std::string profilePath(const std::string& pluginFolder, int type);
// Builds the profile with lcms2 (used by the build-time generator and the tests).
ProfileBytes buildProfile(StandardProfile which);

// Empties `out`, then reads the whole file; a missing, empty or short file leaves it empty.
bool readProfileFile(ProfileBytes& out, const std::string& path);
bool writeProfileFile(const ProfileBytes& bytes, const std::string& path);

// True when the two profiles agree after the header and tag count (bytes 132 on), so
// that one profile saved at another time or by another creator still matches.
bool sameProfileBody(const ProfileBytes& a, const ProfileBytes& b);
// True when lcms2 accepts the bytes as an RGB profile that can be a transform end.
bool isUsableRgbProfile(const ProfileBytes& bytes);
// True when the bytes describe sRGB: our own profile, or any RGB matrix-and-curves profile
// whose three colourants and three tone curves match sRGB's within a small tolerance (the
// sRGB IEC61966-2.1 profiles of cameras and other makers, tabulated or parametric), so that
// their pixels are taken as they are.
bool isSrgbProfile(const ProfileBytes& bytes);

enum class PixelLayout { Bgr8, Bgra8, Rgb16, Rgba16 };

// A colour transform between two profiles; empty bytes stand for sRGB.
class Transform {
public:
    ~Transform();
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    // None when either profile cannot be opened or no transform can be built.
    static std::unique_ptr<Transform> create(const ProfileBytes& source, const ProfileBytes& target,
                                             PixelLayout layout);
    // Converts rows in place; extra (alpha) samples are left as they are.
    void apply(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride) const;
    // Converts rows into another buffer of the same layout (extra samples copied). A
    // transform is never changed by converting: threads may share one.
    void convert(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride, uint32_t width,
                 uint32_t height) const;

private:
    explicit Transform(void* handle) : handle_(handle) {}
    void* handle_;
};

// Colours for the screen: blue-first 8-bit sRGB rows converted into the display
// profile as 32-bit rows (B, G, R and an ignored fourth byte, stride width x 4). An
// empty or unusable display profile leaves the colours as they are.
void toDisplay(const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride,
               const ProfileBytes& display, std::vector<uint8_t>& bgrx);

// The display profile: the file named by the user's setting when it reads, else the
// X11 root window's _ICC_PROFILE property, else empty (show sRGB values unchanged).
ProfileBytes displayProfile(const std::string& settingPath);

// Whether sRGB pixels pass through the profile unchanged, within one level: sRGB saved by
// another maker, or a screen that needs no correction.
bool leavesSrgbAsItIs(const ProfileBytes& profile);
// The transform from 4-byte blue-first sRGB pixels (the fourth byte copied) into a screen
// profile; none when the profile is empty, unusable or leaves sRGB as it is.
std::shared_ptr<const Transform> screenTransform(const ProfileBytes& display);

}  // namespace vmsys::colour
