/*
 * Loads labelled photos as grey images with their face squares attached. The tab-separated table
 * is parsed first and its faces grouped by photo, so a photo is decoded once however many chosen
 * faces it holds. Each image is then optionally shrunk, with its squares scaled to match, and
 * optionally followed by its mirror image. Unreadable files, bad rows and failed decodes end the
 * load with a DataError.
 */
#include "person_photos.h"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "boost.h"

namespace facetrain {

namespace {

// An empty last field yields no entry, so such a row comes out one short of the header's count.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) out.push_back(f);
    return out;
}

// mgr must stay the first member: the error handler gets a pointer to it and casts that back to
// the whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

}  // namespace

// Columns are found by header name, so their order is free and extra ones are ignored.
std::vector<PhotoRow> parsePhotoRows(const std::string& text) {
    std::stringstream in(text);
    std::string line;
    if (!std::getline(in, line)) throw DataError("photos.tsv: empty");
    const std::vector<std::string> head = fields(line);
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < head.size(); ++i) column[head[i]] = i;
    for (const char* name : {"photo", "status", "x", "y", "w", "h", "person"})
        if (!column.count(name)) throw DataError(std::string("photos.tsv: no column ") + name);
    std::vector<PhotoRow> rows;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = fields(line);
        if (f.size() != head.size()) throw DataError("photos.tsv: row of " + std::to_string(f.size()) + " fields");
        // Tested before the numbers are parsed, so rows of another status may hold anything in
        // their box fields.
        if (f[column["status"]] != "face") continue;
        PhotoRow r;
        r.photo = f[column["photo"]];
        r.person = f[column["person"]];
        try {
            r.face.x = std::stod(f[column["x"]]);
            r.face.y = std::stod(f[column["y"]]);
            // The square's side comes from the width alone.
            r.face.side = std::stod(f[column["w"]]);
        } catch (const std::exception&) {
            throw DataError("photos.tsv: bad box of " + r.photo);
        }
        // Written as a negation so that NaN, which stod accepts, is rejected too.
        if (!(r.face.side > 0)) throw DataError("photos.tsv: empty box of " + r.photo);
        rows.push_back(r);
    }
    return rows;
}

GreyImage readJpegGrey(const std::string& path) {
    std::vector<unsigned char> bytes;
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw DataError("cannot read " + path);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (bytes.empty()) throw DataError("empty file " + path);
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    // libjpeg requires that error_exit not return, and its default ends the process; the jump
    // turns a decode error into an exception instead.
    error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    GreyImage out;
    // Set before the decompressor is created, since that call can already fail; the zeroed info
    // lets the destroy call cope with that.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        throw DataError("cannot decode " + path);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Must stand between reading the header, which sets a default colour space, and starting the
    // decompression, which uses it.
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    // jpeg_read_scanlines advances output_scanline, which ends the loop and picks the row to fill.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(info.output_scanline) * size_t(out.width);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

GreyImage mirrored(const GreyImage& image) {
    GreyImage out = image;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            out.pixels[size_t(y) * size_t(image.width) + size_t(x)] = image.at(image.width - 1 - x, y);
    // The old right edge becomes the new left one: at width 100, x 10 and side 30 give x 60.
    for (FaceSquare& f : out.faces) f.x = image.width - f.x - f.side;
    return out;
}

std::vector<GreyImage> readPersonPhotos(const std::string& dataDir, const std::set<std::string>& people,
                                        double shrinkBy, bool mirror, uint32_t firstIndex) {
    std::ifstream tsv(dataDir + "/photos.tsv", std::ios::binary);
    if (!tsv) throw DataError("cannot read " + dataDir + "/photos.tsv");
    std::stringstream text;
    text << tsv.rdbuf();
    std::vector<std::string> order;
    std::map<std::string, std::vector<FaceSquare>> facesOf;
    for (const PhotoRow& r : parsePhotoRows(text.str())) {
        if (!people.count(r.person)) continue;
        // Keeps the table's order of first appearance, which the map, sorted by name, would lose.
        if (!facesOf.count(r.photo)) order.push_back(r.photo);
        facesOf[r.photo].push_back(r.face);
    }
    std::vector<GreyImage> out;
    for (const std::string& name : order) {
        GreyImage g = readJpegGrey(dataDir + "/photos/" + name + ".jpg");
        const int fullWidth = g.width, fullHeight = g.height;
        if (shrinkBy > 1) g = shrink(g, shrinkBy);
        // Measured from the real sizes, so rounding in the shrunken image carries into the
        // squares; the side takes the geometric mean of both ratios to stay square.
        const double sx = double(g.width) / fullWidth, sy = double(g.height) / fullHeight;
        for (FaceSquare f : facesOf[name]) {
            f.x *= sx, f.y *= sy, f.side *= std::sqrt(sx * sy);
            g.faces.push_back(f);
        }
        // Indices follow output positions: with firstIndex 10 and mirroring, the first photo gets
        // 10, its mirror 11, the next photo 12.
        g.index = firstIndex + uint32_t(out.size());
        out.push_back(g);
        if (mirror) {
            GreyImage m = mirrored(out.back());
            m.index = firstIndex + uint32_t(out.size());
            out.push_back(std::move(m));
        }
    }
    return out;
}

}  // namespace facetrain
