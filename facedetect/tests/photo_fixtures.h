// The whole photos of held-out people under tests/regression/photos: JPEG files and their face
// squares (photos.tsv).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace fdphotos {

inline std::string photoDir() {
    const char* root = std::getenv("VM_SOURCE_DIR");
    return std::string(root ? root : ".") + "/facedetect/tests/regression/photos/";
}

// Three bytes a pixel, in the order asked for.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

enum class Order { Rgb, Bgr };

// The pixels of a JPEG file; empty when it cannot be read.
inline Pixels readJpeg(const std::string& path, Order order) {
    struct JpegError {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    };
    Pixels out;
    std::vector<unsigned char> bytes;
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) return out;
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (bytes.empty()) return out;
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
    };
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return Pixels{};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = order == Order::Bgr ? JCS_EXT_BGR : JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<size_t>(info.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// One row of photos.tsv: the file, its face square and the face's view.
struct Listed {
    std::string file, view;
    double x = 0, y = 0, w = 0, h = 0;
};

inline std::vector<Listed> readPhotoList() {
    std::ifstream in(photoDir() + "photos.tsv");
    std::vector<Listed> out;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        Listed f;
        row >> f.file >> f.x >> f.y >> f.w >> f.h >> f.view;
        if (row) out.push_back(f);
    }
    return out;
}

}  // namespace fdphotos
