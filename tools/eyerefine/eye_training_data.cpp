/*
 * Builds one list of grey faces with four eye coordinates each from two sources of the data
 * folder: first the crops of faces.bin, then the photos listed in photos.tsv. Both paths drop
 * unwanted people and faces whose tested eye coordinates are not finite before a face joins the
 * list. Only then does a last pass send some faces through JPEG in place, so the list keeps its
 * order and length and the labels stay as read. That choice rests on a hash of each face alone,
 * with no random generator or shared state.
 */
#include "eye_training_data.h"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "facedata.h"
#include "person_photos.h"

namespace eyerefine {

namespace {

// Empty fields in the middle are kept, but one after a final tab is lost, since getline finds
// nothing more to read: "a\t\tb" gives three fields, "a\tb\t" gives two.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t')) out.push_back(f);
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The face's grey pixels saved as a JPEG of this quality and read back, as a photo saved again
// by another camera or program would be.
void recompress(vmplat::EyeTrainingFace& face, int quality) {
    JpegError error{};
    error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct out{};
    out.err = jpeg_std_error(&error.mgr);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&out);
        std::free(bytes);
        throw facetrain::DataError("cannot recompress a face of " + face.person);
    }
    jpeg_create_compress(&out);
    // Given a null buffer, the library allocates its own, growing it as needed, and sets bytes and
    // size when compression finishes. The memory is then the caller's to free, after the decoder
    // has read it.
    jpeg_mem_dest(&out, &bytes, &size);
    out.image_width = static_cast<JDIMENSION>(face.width);
    out.image_height = static_cast<JDIMENSION>(face.height);
    out.input_components = 1;
    out.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set first; they also set a quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&out);
    jpeg_set_quality(&out, quality, TRUE);
    jpeg_start_compress(&out, TRUE);
    while (out.next_scanline < out.image_height) {
        JSAMPROW row = face.grey.data() + static_cast<std::size_t>(out.next_scanline) * face.width;
        jpeg_write_scanlines(&out, &row, 1);
    }
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    jpeg_decompress_struct in{};
    in.err = jpeg_std_error(&error.mgr);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&in);
        std::free(bytes);
        throw facetrain::DataError("cannot read back a face of " + face.person);
    }
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, bytes, size);
    jpeg_read_header(&in, TRUE);
    in.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&in);
    while (in.output_scanline < in.output_height) {
        // The decoded rows overwrite the source pixels. They fit without a resize because the JPEG
        // was written with the same width, height and single channel, so the eye coordinates still
        // hold too.
        JSAMPROW row = face.grey.data() + static_cast<std::size_t>(in.output_scanline) * face.width;
        jpeg_read_scanlines(&in, &row, 1);
    }
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    std::free(bytes);
}

// Half the faces, drawn from each face's own person and eye labels (so a face is drawn alike
// whichever other people are read with it), recompressed at a quality from 30 to 90.
void recompressSome(std::vector<vmplat::EyeTrainingFace>& faces) {
    for (vmplat::EyeTrainingFace& f : faces) {
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : f.person) h = (h ^ c) * 1099511628211ull;
        for (double e : f.eyes) {
            std::uint64_t bits;
            // Hashes the exact bit pattern of the double, so any change in a label, even 0.0 to
            // -0.0, changes the input.
            std::memcpy(&bits, &e, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
        // Multiplication carries only upwards, so the low bits of h depend only on the low bits of
        // its inputs, which are zero in round doubles such as 12.5. These shifts bring high bits
        // down before bit 0 is used.
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        // Bit 0 makes the choice and the bits from 8 up give the quality, so the two don't share
        // bits. A remainder of 0 gives 30 and one of 60 gives 90.
        if (h & 1) recompress(f, 30 + static_cast<int>((h >> 8) % 61));
    }
}

}  // namespace

std::vector<vmplat::EyeTrainingFace> bundleEyeFaces(const std::string& dataDir,
                                                    const std::function<bool(const std::string&)>& wanted) {
    auto keep = [&](const std::string& person) { return !wanted || wanted(person); };
    std::vector<vmplat::EyeTrainingFace> out;
    std::vector<facetrain::FaceSample> crops = facetrain::readFaceBin(dataDir + "/faces.bin");
    facetrain::attachPersons(crops, dataDir + "/faces.tsv");
    for (const facetrain::FaceSample& c : crops) {
        // Labelled eyes, frontal and half-profile (a profile has none), the clean crops only.
        if (!(c.head.flags & 1) || (c.head.flags & 2) || c.head.viewBin == facetrain::kViewProfile) continue;
        if (!keep(c.person)) continue;
        vmplat::EyeTrainingFace f;
        f.grey = c.unaligned;
        f.width = f.height = facetrain::kUnalignedSide;
        for (int k = 0; k < 4; ++k) f.eyes[k] = c.head.unalignedEyes[k];
        f.person = c.person;
        if (std::isfinite(f.eyes[0]) && std::isfinite(f.eyes[2])) out.push_back(std::move(f));
    }
    const std::string tsv = dataDir + "/photos.tsv";
    std::ifstream in(tsv);
    if (!in) throw facetrain::DataError("cannot read " + tsv);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = fields(line);
    // Columns are found by name, so their order in the file is free and extra ones do no harm. An
    // empty file fails here as well, on the first name looked up.
    auto column = [&](const char* name) {
        for (size_t i = 0; i < head.size(); ++i)
            if (head[i] == name) return i;
        throw facetrain::DataError(tsv + " has no column " + name);
    };
    const size_t photo = column("photo"), person = column("person"), ex[4] = {column("eyeL_x"), column("eyeL_y"),
                                                                              column("eyeR_x"), column("eyeR_y")};
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = fields(line);
        // Makes every column index valid for this row. Longer rows pass, but a row whose last
        // field is empty counts as short, because fields() drops that field.
        if (f.size() < head.size()) throw facetrain::DataError(tsv + ": a short row");
        if (!keep(f[person])) continue;
        vmplat::EyeTrainingFace face;
        bool finite = true;
        for (int k = 0; k < 4; ++k) {
            face.eyes[k] = std::strtod(f[ex[k]].c_str(), nullptr);
            finite = finite && std::isfinite(face.eyes[k]);
        }
        if (!finite) continue;  // profiles carry no eye labels
        // Decoding waits until the person and labels are accepted, so skipped rows cost no image
        // read.
        facetrain::GreyImage grey = facetrain::readJpegGrey(dataDir + "/photos/" + f[photo] + ".jpg");
        face.grey = std::move(grey.pixels);
        face.width = grey.width, face.height = grey.height;
        face.person = f[person];
        out.push_back(std::move(face));
    }
    recompressSome(out);
    return out;
}

}  // namespace eyerefine
