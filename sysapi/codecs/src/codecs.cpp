/*
 * Picks a codec for each image and carries bytes between files, readers and writers. Decoding goes
 * from a path through a size-limited read into memory, where the leading bytes, not the file name,
 * choose the reader; its header is read before its pixels. Encoding takes the format from the
 * caller and hands the frame to the matching writer. The size checks at the top are shared with
 * the codecs, which call them before allocating a frame.
 */
#include "vmsys/codecs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vmsys::codecs {

const char* statusText(Status s) {
    switch (s) {
        case Status::Ok:
            return "ok";
        case Status::CannotOpen:
            return "cannot open";
        case Status::NotRecognised:
            return "not recognised";
        case Status::Unsupported:
            return "unsupported pixel layout";
        case Status::TooLarge:
            return "image too large";
        case Status::Corrupt:
            return "damaged file";
        case Status::WriteFailed:
            return "write failed";
    }
    // Reached only by a value outside the enumeration; without a default, compilers can warn about
    // an unhandled status.
    return "?";
}

// Returns 0 both for an empty dimension and for a frame over the limit, so callers need a single
// test.
uint64_t checkedFrameBytes(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
    if (width == 0 || height == 0 || bytesPerPixel == 0) return 0;
    // Each factor is below 2^32, so the row cannot wrap; the full product is checked
    // against the limit before it is formed.
    const uint64_t row = width * bytesPerPixel;
    if (row > kMaxBufferBytes) return 0;
    // Dividing avoids forming a product that could wrap. With a limit of 100 and rows of 30 bytes,
    // 100 / 30 = 3, so a height of 4 is refused.
    if (height > kMaxBufferBytes / row) return 0;
    return row * height;
}

bool withinPixelLimit(uint64_t width, uint64_t height) {
    // Each side is below 2^32, so the product cannot wrap.
    return width * height <= kMaxPixels;
}

// Each length test comes before the bytes it guards, so short or empty input ends as Unknown
// without being read past its end.
ContainerFormat sniffFormat(const uint8_t* d, size_t n) {
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ContainerFormat::Jpeg;
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return ContainerFormat::Png;
    if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                   (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42)))
        return ContainerFormat::Tiff;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return ContainerFormat::Bmp;
    return ContainerFormat::Unknown;
}

// Returns null for an unknown signature. The data must stay alive as long as the reader, which may
// keep only the pointer.
std::unique_ptr<ImageReader> makeReader(const uint8_t* data, size_t size) {
    switch (sniffFormat(data, size)) {
        case ContainerFormat::Jpeg:
            return makeJpegReader(data, size);
        case ContainerFormat::Png:
            return makePngReader(data, size);
        case ContainerFormat::Tiff:
            return makeTiffReader(data, size);
        case ContainerFormat::Bmp:
            return makeBmpReader(data, size);
        case ContainerFormat::Unknown:
            break;
    }
    return nullptr;
}

std::unique_ptr<ImageWriter> makeWriter(ContainerFormat format) {
    switch (format) {
        case ContainerFormat::Jpeg:
            return makeJpegWriter();
        case ContainerFormat::Png:
            return makePngWriter();
        case ContainerFormat::Tiff:
            return makeTiffWriter();
        case ContainerFormat::Bmp:
            return makeBmpWriter();
        case ContainerFormat::Unknown:
            break;
    }
    return nullptr;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxBytes) {
    bytes.clear();
    // Opened without waiting: a pipe or a device would block the open (a FIFO without a
    // writer never returns), so only a regular file is read, and everything else is
    // refused like a file of unknown kind.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    // The size is checked on the open descriptor, before the buffer is allocated, so the file
    // tested is the file read even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              uint64_t(st.st_size) <= std::min<uint64_t>(maxBytes, kMaxBufferBytes);
    // Back to blocking reads for the file's data.
    const int flags = ok ? ::fcntl(fd, F_GETFL) : -1;
    ok = ok && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            // A read may be interrupted or return less than asked, so the loop goes on from what
            // has arrived; end of file or a real error leaves the count short.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        // A file that shrank while it was read is not taken as the smaller file.
        ok = done == bytes.size();
    }
    ::close(fd);
    // On failure the caller gets an empty buffer, never a partial one. An empty regular file also
    // gives an empty buffer, but with true.
    if (!ok) bytes.clear();
    return ok;
}

bool isRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

Status decodeMemory(const uint8_t* data, size_t size, Frame& frame, ImageInfo* info,
                    uint32_t minimumLongSide, const FrameLayout* layout) {
    frame = Frame{};
    auto reader = makeReader(data, size);
    if (!reader) return Status::NotRecognised;
    // Both settings go in before any reading, since a reader may use them to choose its output
    // size and row layout.
    reader->setMinimumLongSide(minimumLongSide);
    reader->setLayout(layout);
    ImageInfo local;
    Status s = reader->readInfo(local);
    // Copied before the status is tested, so a caller can see what the header gave even for a
    // refused image. Unrecognised data leaves the caller's info untouched.
    if (info) *info = local;
    if (s != Status::Ok) return s;
    s = reader->readFrame(frame);
    // A decode that fails midway may have filled part of the frame; it is reset so that no partial
    // picture gets out.
    if (s != Status::Ok) frame = Frame{};
    return s;
}

Status decodeFile(const std::string& path, Frame& frame, ImageInfo* info) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes)) {
        frame = Frame{};
        // Also the answer for a file that is not regular, is over the size limit or could not be
        // read in full.
        return Status::CannotOpen;
    }
    return decodeMemory(bytes.data(), bytes.size(), frame, info);
}

Status encodeFile(const std::string& path, ContainerFormat format, const FrameView& frame,
                  const WriteOptions& options, int* systemError) {
    if (systemError) *systemError = 0;
    auto writer = makeWriter(format);
    if (!writer) return Status::Unsupported;
    // Tested before the writer runs, because opening the target would truncate a file already
    // there.
    if (!frame.pixels || frame.width == 0 || frame.height == 0) return Status::WriteFailed;
    const Status s = writer->write(path, frame, options);
    // Stays 0 when the failure did not come from a system call the writer noted, and for the
    // refusals above.
    if (systemError && s != Status::Ok) *systemError = writer->systemError();
    return s;
}

}  // namespace vmsys::codecs
