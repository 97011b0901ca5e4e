/*
 * Keeps a mutex-guarded list of handed-out images and frees their pixels with the C allocator;
 * allocatePlane records nothing, so a plane is tracked only once an image holding it is passed to
 * add.
 */
#include "vmplat/core/AllocatedImages.h"

#include <algorithm>
#include <cstdlib>

namespace vmplat {

std::uint8_t* AllocatedImages::allocatePlane(std::int64_t bytes) {
    // On a 32-bit build a larger count would be cut short by the cast to size_t.
    if (bytes <= 0 || static_cast<std::uint64_t>(bytes) > SIZE_MAX) return nullptr;
    return static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(bytes), 1));
}

void AllocatedImages::add(const PlatformImage& image) {
    std::lock_guard<std::mutex> hold(m_);
    images_.push_back(image);
}

bool AllocatedImages::remove(const PlatformImage& image) {
    std::lock_guard<std::mutex> hold(m_);
    const auto end = std::remove(images_.begin(), images_.end(), image);
    // An image not on the list, such as one already removed, is left unfreed.
    if (end == images_.end()) return false;
    images_.erase(end, images_.end());
    // Equal records were all erased above, so their shared plane is freed once.
    std::free(image.planes[0]);
    return true;
}

void AllocatedImages::freeAll() {
    std::lock_guard<std::mutex> hold(m_);
    // A plane recorded under two records is freed once.
    std::vector<std::uint8_t*> freed;
    for (const PlatformImage& im : images_) {
        if (std::find(freed.begin(), freed.end(), im.planes[0]) != freed.end()) continue;
        freed.push_back(im.planes[0]);
        std::free(im.planes[0]);
    }
    images_.clear();
}

std::size_t AllocatedImages::size() const {
    std::lock_guard<std::mutex> hold(m_);
    return images_.size();
}

}  // namespace vmplat
