/*
 * Turns colour table text in four formats into a LookupTable, and makes the identifiers that
 * tables are stored under. A file or a string is wrapped as a LineSource, dispatch picks the
 * parser by type name, and the parser sizes the grid and fills it row by row. Parsers may leave a
 * half-filled table when they fail, because dispatch empties it before returning. The caller of
 * readLookupTable sets the table's path first. lutTypeOfPath gives the type name that dispatch
 * expects.
 */
#include "vmplat/lut/lookup_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vmplat {

// Earlier entries are discarded, not rescaled, so parsers call this before storing their first
// row.
void LookupTable::resize(int n) {
    gridSize = n;
    entries.assign(gridEntryCount(n), LutRgb{});
}

// Needs n of at least 2, because the step divides by n - 1. With n = 17 the step is 1/16, so entry
// (8, 0, 16) holds (0.5, 0, 1).
void LookupTable::makeIdentity(int n) {
    resize(n);
    const float step = 1.0f / static_cast<float>(n - 1);
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) at(r, g, b) = LutRgb{r * step, g * step, b * step};
}

namespace {

// Table files are read line by line into a 512-byte buffer, so a longer line arrives as
// several lines, exactly as the files were always read; the memory reader keeps that.
constexpr int kLineBuffer = 512;

class LineSource {
public:
    virtual ~LineSource() = default;
    // Reads the next line into buf (NUL-terminated); false at the end of the input.
    virtual bool next(char* buf) = 0;
};

// Borrows the FILE; closing it stays with the unique_ptr in readLookupTable.
class FileLines : public LineSource {
public:
    explicit FileLines(std::FILE* f) : f_(f) {}
    bool next(char* buf) override { return std::fgets(buf, kLineBuffer, f_) != nullptr; }

private:
    std::FILE* f_;
};

// Keeps a reference, so the string must outlive the reader. Like fgets, it leaves the newline in
// the buffer.
class TextLines : public LineSource {
public:
    explicit TextLines(const std::string& text) : text_(text) {}
    bool next(char* buf) override {
        if (pos_ >= text_.size()) return false;
        int n = 0;
        // Stops at 511 characters to leave room for the NUL; a 600-character line arrives as 511
        // characters and then the rest.
        while (n < kLineBuffer - 1 && pos_ < text_.size()) {
            char c = text_[pos_++];
            buf[n++] = c;
            if (c == '\n') break;
        }
        buf[n] = '\0';
        return true;
    }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
};

// Codes 9 to 13 include tab, newline and carriage return, so a line holding only CR LF counts as
// blank.
bool isSpaceChar(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

const char* skipSpace(const char* p) {
    while (*p != '\0' && isSpaceChar(*p)) ++p;
    return p;
}

bool isBlank(const char* line) {
    return *skipSpace(line) == '\0';
}
bool isComment(const char* line) {
    return *skipSpace(line) == '#';
}
bool isBlankOrComment(const char* line) {
    return isBlank(line) || isComment(line);
}

// Matches at column 0 only: an indented keyword is not recognised.
bool startsWith(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// Reads lines until one is neither blank nor a comment.
bool nextDataLine(LineSource& src, char* buf) {
    while (src.next(buf)) {
        if (!isBlankOrComment(buf)) return true;
    }
    return false;
}

// A value that is not a number, or an infinite one, makes no colour: such a table would
// turn every pixel it touches black or flat, so it is refused like a malformed one.
bool readTriple(const char* line, float& a, float& b, float& c) {
    // The %f conversion also accepts "nan" and "inf", hence the finite checks. Text after the
    // third number is ignored.
    return std::sscanf(line, "%f %f %f", &a, &b, &c) == 3 && std::isfinite(a) && std::isfinite(b) &&
           std::isfinite(c);
}

// Out-of-range values saturate in strtol, and the callers' range checks reject them.
long parseLong(const char* p, int base) {
    return std::strtol(p, nullptr, base);
}

// The grid is fixed at 17, with blue changing fastest. Integers are divided by 4096, so 2048
// becomes 0.5 and 4095 becomes about 0.9998.
std::int32_t parse3dl(LineSource& src, LookupTable& t) {
    char line[kLineBuffer];
    const int n = 17;
    if (!nextDataLine(src, line)) return kLutReadFailed;  // the input-range header
    t.resize(n);
    const float scale = 1.0f / 4096.0f;
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                if (!nextDataLine(src, line)) return kLutReadFailed;
                int x, y, z;
                if (std::sscanf(line, "%d %d %d", &x, &y, &z) != 3) return kLutReadFailed;
                t.at(r, g, b) = LutRgb{x * scale, y * scale, z * scale};
            }
    return kLutOk;
}

// Without a size line the loop simply ends with kLutOk and an empty grid, which dispatch turns
// into a failure. After a complete grid the search goes on, and a further size line would replace
// the table.
std::int32_t parseCube(LineSource& src, LookupTable& t) {
    char line[kLineBuffer];
    while (src.next(line)) {
        if (!startsWith(line, "LUT_3D_SIZE ")) continue;
        // Offset 12 is the length of the keyword with its space. Base 0 also accepts hexadecimal
        // and octal, so "0x21" reads as 33.
        long n = parseLong(line + 12, 0);
        if (n < kLutMinDeclaredGrid || n > kLutMaxDeclaredGrid) return kLutUnsupported;
        // The line after the size is skipped; the header then runs to the first blank
        // or comment line.
        if (!nextDataLine(src, line)) return kLutReadFailed;
        // Rows of values must be set apart from the header by a blank or comment line, otherwise
        // they are consumed here as header lines. DOMAIN_MIN and DOMAIN_MAX are accepted but their
        // numbers are not used.
        for (;;) {
            if (!src.next(line)) return kLutReadFailed;
            if (isBlankOrComment(line)) break;
            if (startsWith(line, "DOMAIN_") && !startsWith(line + 7, "MIN ") && !startsWith(line + 7, "MAX "))
                return kLutReadFailed;
        }
        const int grid = static_cast<int>(n);
        t.resize(grid);
        // Red changes fastest here, the reverse of the other parsers: the second row belongs to
        // at(1, 0, 0).
        for (int b = 0; b < grid; ++b)
            for (int g = 0; g < grid; ++g)
                for (int r = 0; r < grid; ++r) {
                    if (!nextDataLine(src, line)) return kLutReadFailed;
                    LutRgb e;
                    if (!readTriple(line, e.r, e.g, e.b)) return kLutReadFailed;
                    t.at(r, g, b) = e;
                }
    }
    return kLutOk;
}

// The size line is optional; without it the grid is 33 and the line just read is already the first
// row.
std::int32_t parseDat(LineSource& src, LookupTable& t) {
    char line[kLineBuffer];
    if (!nextDataLine(src, line)) return kLutReadFailed;
    int n = 33;
    if (startsWith(line, "3DLUTSIZE ")) {
        long declared = parseLong(line + 10, 10);
        if (declared < kLutMinDeclaredGrid || declared > kLutMaxDeclaredGrid) return kLutUnsupported;
        n = static_cast<int>(declared);
        if (!nextDataLine(src, line)) return kLutReadFailed;
    }
    t.resize(n);
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                // The first row is waiting in the buffer, so reading again here would lose it and
                // shift every later entry.
                bool first = r == 0 && g == 0 && b == 0;
                if (!first && !nextDataLine(src, line)) return kLutReadFailed;
                LutRgb e;
                if (!readTriple(line, e.r, e.g, e.b)) return kLutReadFailed;
                t.at(r, g, b) = e;
            }
    return kLutOk;
}

// Maps a column name's first letter to 0 for red, 1 for green or 2 for blue. An unknown or missing
// letter falls back to the position's own number, so a bare "values" line gives 0, 1, 2.
int m3dColumnCode(char first, int position) {
    switch (position) {
        case 0:
            return first == 'b' ? 2 : first == 'g' ? 1 : 0;
        case 1:
            return first == 'b' ? 2 : first == 'r' ? 0 : 1;
        default:
            return first == 'b' ? 2 : first == 'g' ? 1 : first == 'r' ? 0 : 2;
    }
}

std::int32_t parseM3d(LineSource& src, LookupTable& t) {
    char line[kLineBuffer];
    long count = 0;
    long range = 0;
    int codes[3] = {0, 1, 2};
    bool haveValues = false;
    while (src.next(line)) {
        if (startsWith(line, "values")) {
            const char* p = line + 6;
            for (int k = 0; k < 3; ++k) {
                p = skipSpace(p);
                codes[k] = m3dColumnCode(*p, k);
                while (*p != '\0' && !isSpaceChar(*p)) ++p;
            }
            haveValues = true;
            break;
        }
        if (startsWith(line, "in")) {
            count = parseLong(line + 2, 10);
        } else if (startsWith(line, "out")) {
            range = parseLong(line + 3, 10);
        }
    }
    if (!haveValues) return kLutReadFailed;
    // A range above 1 keeps the divisor below from being zero, and 4096 entries limit the grid to
    // 16. Missing "in" or "out" lines leave 0 and are refused here too.
    if (count <= 1 || count > 4096 || range <= 1 || range > 4096) return kLutReadFailed;
    // Finds the smallest cube that holds count: 4096 gives 16, while 1001 gives 11 and then needs
    // 1331 rows.
    int n = 1;
    while (static_cast<long>(n) * n * n < count) ++n;
    t.resize(n);
    const float div = static_cast<float>(range - 1);
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                // Uses next, not nextDataLine, so a blank or comment line among the rows fails the
                // parse.
                if (!src.next(line)) return kLutReadFailed;
                float col[3];
                if (!readTriple(line, col[0], col[1], col[2])) return kLutReadFailed;
                t.at(r, g, b) = LutRgb{col[codes[0]] / div, col[codes[1]] / div, col[codes[2]] / div};
            }
    return kLutOk;
}

// Empties the table before choosing a parser, so an unknown type also leaves no old grid behind.
// The path is not touched.
std::int32_t dispatch(LineSource& src, LookupTable& t, const std::string& type) {
    t.gridSize = 0;
    t.entries.clear();
    std::int32_t status;
    if (type == "dat")
        status = parseDat(src, t);
    else if (type == "3dl")
        status = parse3dl(src, t);
    else if (type == "cube")
        status = parseCube(src, t);
    else if (type == "m3d")
        status = parseM3d(src, t);
    else
        return kLutUnsupported;
    // Catches a parser that ended normally without ever sizing a grid.
    if (status == kLutOk && !t.hasGrid()) status = kLutReadFailed;
    if (status != kLutOk) {
        // A half-read table must never be used.
        t.gridSize = 0;
        t.entries.clear();
    }
    return status;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file for reading when it is a regular file. Opened without waiting, so that a pipe
// (whose open would wait for a writer) is seen and refused instead of blocking for good.
std::FILE* openRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checks the open descriptor rather than the path, so the file examined is the one read.
    // Setting the flags to 0 then restores ordinary blocking reads.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure it must still
    // be closed by hand.
    std::FILE* f = ::fdopen(fd, "r");
    if (!f) ::close(fd);
    return f;
}

}  // namespace

std::int32_t readLookupTable(LookupTable& table, const std::string& type) {
    std::unique_ptr<std::FILE, FileCloser> f(openRegularFile(table.path));
    if (!f) {
        table.gridSize = 0;
        table.entries.clear();
        return kLutReadFailed;
    }
    FileLines lines(f.get());
    return dispatch(lines, table, type);
}

std::int32_t parseLookupTableText(LookupTable& table, const std::string& type, const std::string& text) {
    TextLines lines(text);
    return dispatch(lines, table, type);
}

// Ignores case, so "X.CUBE" gives "cube". A dot found only in a folder name, as in "a.b/x", yields
// ".b/x", which matches nothing and returns an empty string.
std::string lutTypeOfPath(const std::string& path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext;
    for (std::size_t i = dot; i < path.size(); ++i)
        ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(path[i]))));
    if (ext == ".cube") return "cube";
    if (ext == ".dat") return "dat";
    if (ext == ".3dl") return "3dl";
    if (ext == ".m3d") return "m3d";
    return {};
}

std::string md5Hex(const std::string& text) {
    QByteArray digest = QCryptographicHash::hash(QByteArray(text.data(), static_cast<int>(text.size())),
                                                 QCryptographicHash::Md5);
    return digest.toHex().toStdString();
}

// Writes bytes in stored order, high half first, so 0x0a becomes "0a". The 32 lowercase digits
// have the same form as md5Hex, so both can serve as keys in one map.
std::string lutIdFromGuid(const std::uint8_t guid[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (int i = 0; i < 16; ++i) {
        out.push_back(digits[guid[i] >> 4]);
        out.push_back(digits[guid[i] & 15]);
    }
    return out;
}

bool isNullGuid(const std::uint8_t guid[16]) {
    for (int i = 0; i < 16; ++i)
        if (guid[i] != 0) return false;
    return true;
}

}  // namespace vmplat
