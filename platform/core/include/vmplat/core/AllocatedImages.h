// The images a platform allocated for its callers (thumbnails, mask previews): their
// first plane is the platform's block until the caller hands the record back.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "vmplat/core/PlatformImage.h"

namespace vmplat {

class AllocatedImages {
public:
    AllocatedImages() = default;
    ~AllocatedImages() { freeAll(); }
    AllocatedImages(const AllocatedImages&) = delete;
    AllocatedImages& operator=(const AllocatedImages&) = delete;

    // A zeroed block for an image's first plane; none when it cannot be had.
    static std::uint8_t* allocatePlane(std::int64_t bytes);

    void add(const PlatformImage& image);
    // Removes every entry equal to the record and frees its first plane once when at
    // least one was there. False for a record never added (nothing changes).
    bool remove(const PlatformImage& image);
    void freeAll();
    std::size_t size() const;

private:
    mutable std::mutex m_;
    std::vector<PlatformImage> images_;
};

}  // namespace vmplat
