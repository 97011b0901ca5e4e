// Feeds arbitrary bytes as a source photo to the metadata reader, and copies what it holds
// into a small JPEG as a save does: neither may fault, whatever the source's container.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vmsys/codecs.h"
#include "vmsys/metadata.h"

namespace {

// A folder of this run's own under TMPDIR, removed with its two files at exit.
struct Scratch {
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/vm_metadata_fuzz_XXXXXX";
        if (!mkdtemp(name.data())) {
            std::fprintf(stderr, "cannot make a temporary folder %s\n", name.c_str());
            std::abort();
        }
        folder = name;
    }
    ~Scratch() {
        std::remove((folder + "/source").c_str());
        std::remove((folder + "/target.jpg").c_str());
        ::rmdir(folder.c_str());
    }
    std::string folder;
};

std::string scratchFolder() {
    static const Scratch scratch;
    return scratch.folder;
}

bool writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// A fresh 8 x 8 JPEG written by our own encoder, as a save's target.
bool freshTarget(const std::string& path) {
    std::vector<std::uint8_t> pixels(8 * 8 * 3, 128);
    vmsys::codecs::FrameView v;
    v.width = 8, v.height = 8, v.channels = 3, v.bitsPerSample = 8, v.stride = 24, v.pixels = pixels.data();
    return vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Jpeg, v, {}) ==
           vmsys::codecs::Status::Ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string source = scratchFolder() + "/source";
    const std::string target = scratchFolder() + "/target.jpg";
    if (!writeBytes(source, data, size) || !freshTarget(target)) return 0;
    vmsys::metadata::SourceMetadata meta;
    vmsys::metadata::readSourceMetadata(source, meta);
    vmsys::metadata::MetadataEdit edit;
    edit.sourcePath = source;
    edit.software = "fuzz";
    edit.orientation = meta.hasOrientation ? meta.orientation : 1;
    edit.width = 8;
    edit.height = 8;
    std::string error;
    vmsys::metadata::writeTargetMetadata(target, edit, &error);
    vmsys::metadata::SourceMetadata written;
    vmsys::metadata::readSourceMetadata(target, written);
    return 0;
}
