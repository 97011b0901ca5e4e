// Writes the built-in colour tables (".cube", 16 points per axis) and the manifest that
// maps each fixed built-in identifier to its table; the sky and foliage look folders
// beside them; and, when a second folder is given, the looks an installer puts into
// the user's looks folder ("Input" and "Output").
//
// Usage: vm_lutgen <lut folder> [<shipped looks folder>]
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Each colour table comes from a function that maps one colour to another, sampled on a 16-step
// grid and written as text. The small operators work on channels from 0 to 1 and are combined in
// the lambdas of the look lists. The built-in tables are written first, then the sky and foliage
// looks, and both add lines to one manifest string, which goes to disk after the tables it names.
// The optional shipped looks come last. Files are written under a temporary name and then renamed,
// and the first failure ends the run.
struct Rgb {
    double r, g, b;
};

// Samples are spaced 1/15 apart, so 0 and 1 both fall on the grid; a table has 16 x 16 x 16 = 4096
// entries.
constexpr int kGrid = 16;

// The weights add up to 1, so a grey keeps its own value as its luma. That is why saturate leaves
// greys alone whatever its factor.
double luma(const Rgb& c) {
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}
double clamp01(double v) {
    return std::min(1.0, std::max(0.0, v));
}
Rgb clamp(const Rgb& c) {
    return {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
}
// The factor is not limited: 0 gives c, 1 gives the target, and values beyond that range
// overshoot. The result is not clamped either, so callers clamp where it could leave 0 to 1.
Rgb mixTo(const Rgb& c, const Rgb& target, double f) {
    return {c.r + (target.r - c.r) * f, c.g + (target.g - c.g) * f, c.b + (target.b - c.b) * f};
}
// Moves each channel away from or towards the luma: factor 0 gives grey, 1 changes nothing. With
// factor 2, {0.8, 0.4, 0.4} has luma 0.5196, so red becomes 1.0804 and is cut to 1, while green
// and blue drop to 0.2804.
Rgb saturate(const Rgb& c, double factor) {
    const double y = luma(c);
    return clamp({y + (c.r - y) * factor, y + (c.g - y) * factor, y + (c.b - y) * factor});
}
// The spread of the channels relative to the largest one, so {0.8, 0.4, 0.4} gives 0.5. Black
// returns 0 here, which avoids dividing by zero.
double saturation(const Rgb& c) {
    const double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    return mx <= 0.0 ? 0.0 : (mx - mn) / mx;
}
// Hue in degrees (0 red, 120 green, 240 blue); 0 for greys.
double hue(const Rgb& c) {
    const double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    const double d = mx - mn;
    // A grey has no hue, and the divisions below need a spread above zero.
    if (d <= 1e-9) return 0.0;
    double h;
    // Comparing doubles exactly works because mx is a copy of one of the channels. On a tie the
    // earlier branch wins with the same angle: yellow {1, 1, 0} gives 1 here and would give 1 in
    // the green branch too.
    if (mx == c.r)
        h = std::fmod((c.g - c.b) / d, 6.0);
    else if (mx == c.g)
        h = (c.b - c.r) / d + 2.0;
    else
        h = (c.r - c.g) / d + 4.0;
    // The value so far counts sixths of the circle. The red branch can be negative: {1, 0, 0.5}
    // gives -0.5, so -30 degrees, which is returned as 330.
    h *= 60.0;
    return h < 0 ? h + 360.0 : h;
}
// 1 at the centre hue, falling to 0 at +-width degrees.
double hueWeight(const Rgb& c, double centre, double width) {
    // Hue is a circle, so the shorter way round counts: hue 350 and centre 10 differ by 340 at
    // first and by 20 after the next line.
    double d = std::fabs(hue(c) - centre);
    d = std::min(d, 360.0 - d);
    // The second factor fades the weight out below a saturation of 0.25, because near-greys have
    // an unsteady hue and greys report 0, which is red. For centre 215 and width 60, hue 245 gives
    // 0.5; at saturation 0.1 that is multiplied by 0.4 and becomes 0.2.
    return std::max(0.0, 1.0 - d / width) * std::min(1.0, saturation(c) * 4.0);
}

Rgb vibrance(const Rgb& c, double amount) {
    // Stronger on muted colours than on colours that are already saturated.
    return saturate(c, 1.0 + amount * (1.0 - saturation(c)));
}
// Positive amounts warm, negative ones cool. The channels are multiplied, so black stays black;
// amount 1 turns grey 0.5 into 0.59, 0.515 and 0.41.
Rgb temperature(const Rgb& c, double amount) {
    return clamp({c.r * (1.0 + 0.18 * amount), c.g * (1.0 + 0.03 * amount), c.b * (1.0 - 0.18 * amount)});
}
// Works by multiplication like temperature: amount 1 turns grey 0.5 into 0.54, 0.425 and 0.54.
Rgb tint(const Rgb& c, double amount) {
    // Positive towards magenta, negative towards green.
    return clamp({c.r * (1.0 + 0.08 * amount), c.g * (1.0 - 0.15 * amount), c.b * (1.0 + 0.08 * amount)});
}
// Acts on hues between 155 and 275 degrees, strongest at 215; elsewhere the weight is 0 and the
// colour passes through. The saturation rises first, then the channels are multiplied by toward in
// proportion to the weight. With weight 0.9 and a toward blue of 0.75, blue is scaled by 0.775.
Rgb deepenSky(const Rgb& c, double amount, const Rgb& toward) {
    const double w = hueWeight(c, 215.0, 60.0) * amount;
    Rgb s = saturate(c, 1.0 + 0.6 * w);
    s = mixTo(s, {s.r * toward.r, s.g * toward.g, s.b * toward.b}, w);
    return clamp(s);
}
// Acts on hues between 30 and 170 degrees. Unlike deepenSky, the target is built from the luma of
// the input, not from its channels, so different greens are drawn to one tint at their own
// brightness. The mix stops at half the weight, which keeps part of the original variation.
Rgb foliage(const Rgb& c, double amount, const Rgb& toward) {
    const double w = hueWeight(c, 100.0, 70.0) * amount;
    const double y = luma(c);
    return clamp(mixTo(saturate(c, 1.0 + 0.4 * w), {y * toward.r, y * toward.g, y * toward.b}, 0.5 * w));
}

// The id is the manifest key, and file is a name inside the "builtin" folder that also serves as
// the table's title.
struct Table {
    const char* id;
    const char* file;
    std::function<Rgb(const Rgb&)> fn;
};

// Expects the folder to exist. The text goes to path plus ".tmp" and is renamed at the end, so a
// failed write leaves an earlier table at path untouched. The title is put between quotes
// unescaped, so it must not contain any itself.
bool writeCube(const std::string& path, const char* title, const std::function<Rgb(const Rgb&)>& fn) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "# Built-in table\nLUT_3D_SIZE %d\nTITLE \"%s\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n\n",
                 kGrid, title);
    // Red must run fastest and blue slowest, as the cube format orders its entries. The entry for
    // r = 1, g = 2, b = 0 is at 1 + 2 x 16 = 33, counted from 0.
    for (int b = 0; b < kGrid; ++b)
        for (int g = 0; g < kGrid; ++g)
            for (int r = 0; r < kGrid; ++r) {
                const Rgb in{r / double(kGrid - 1), g / double(kGrid - 1), b / double(kGrid - 1)};
                // Clamped here because some looks return their result unclamped, and the table
                // declares a range of 0 to 1.
                const Rgb out = clamp(fn(in));
                std::fprintf(f, "%.6f %.6f %.6f\n", out.r, out.g, out.b);
            }
    // Flushing before the check brings out write errors, such as a full disk, that buffered output
    // would still hide.
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    std::fclose(f);
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The function is a plain pointer, so a look's lambda cannot capture anything. The English name
// doubles as the table's title and has to be present, while the other three may be empty. Entries
// that name a whole group leave file empty and fn null, as they are never written as tables.
struct NamedLook {
    const char* file;
    const char* en;
    const char* de;
    const char* es;
    const char* fr;
    Rgb (*fn)(const Rgb&);
};

// Multiplies the colour by a tone that runs from shadows to highlights with the luma. The factor 2
// makes a tone of 0.5 neutral. For white with highlights {0.62, 0.5, 0.38} and amount 0.6, the
// gains 1.24, 1 and 0.76 lead to 1.144, 1 and 0.856, and red is then cut to 1.
Rgb splitTone(const Rgb& c, const Rgb& shadows, const Rgb& highlights, double amount) {
    const double y = luma(c);
    const Rgb tone = mixTo(shadows, highlights, y);
    return clamp(mixTo(c, {c.r * tone.r * 2.0, c.g * tone.g * 2.0, c.b * tone.b * 2.0}, amount));
}
// A straight line turned about 0.5, with its ends cut off. With amount 0.4, 0.75 becomes 0.85,
// while 0.1 would become -0.06 and ends at 0.
Rgb contrastCurve(const Rgb& c, double amount) {
    auto s = [amount](double v) { return clamp01(0.5 + (v - 0.5) * (1.0 + amount)); };
    return {s(c.r), s(c.g), s(c.b)};
}
Rgb fade(const Rgb& c, double lift) {
    return {lift + c.r * (1.0 - lift), lift + c.g * (1.0 - lift), lift + c.b * (1.0 - lift)};
}
Rgb mono(const Rgb& c) {
    const double y = luma(c);
    return {y, y, y};
}

// Creates each missing level in turn: "a/b" makes "a", then "a/b". The results of mkdir are
// ignored since it also fails for folders that already exist; the check at the end decides.
bool makeFolder(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        // The pass at i == size handles the last level, which has no slash after it. A leading
        // slash finds partial empty and is skipped.
        if ((i == path.size() || path[i] == '/') && !partial.empty()) ::mkdir(partial.c_str(), 0755);
        if (i < path.size()) partial.push_back(path[i]);
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Stops at the first table that fails; those already written stay in place.
bool writeLooks(const std::string& folder, const std::vector<NamedLook>& looks) {
    if (!makeFolder(folder)) return false;
    for (const NamedLook& l : looks)
        if (!writeCube(folder + "/" + l.file, l.en, l.fn)) return false;
    return true;
}

// Escapes text between tags, such as the ampersand in "Teal & Orange". Quotes are left alone, so
// the result does not suit attribute values. Bytes of UTF-8 letters pass through unchanged. The
// text must not be null.
std::string xmlText(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(*p);
        }
    }
    return out;
}

std::string namesXml(const char* en, const char* de, const char* es, const char* fr) {
    std::string xml = "<names>";
    const std::pair<const char*, const char*> names[] = {{"en", en}, {"de", de}, {"es", es}, {"fr", fr}};
    // A language without a name of its own is left out: the look keeps its English name there.
    for (const auto& n : names)
        if (n.second != nullptr && *n.second != '\0')
            xml += std::string("<name lang=\"") + n.first + "\">" + xmlText(n.second) + "</name>";
    return xml + "</names>";
}

// A folder whose "localize.xml" names its looks in four languages and orders them.
bool writeLocalizedLooks(const std::string& folder, const char* en, const char* de, const char* es,
                         const char* fr, const std::vector<NamedLook>& looks) {
    // The tables come first, so the list names files that have been written.
    if (!writeLooks(folder, looks)) return false;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<looks>\n  <group>\n    ";
    xml += namesXml(en, de, es, fr) + "\n";
    // The order numbers follow the vector, starting at 1, so moving an entry in a list changes
    // where it is placed.
    int order = 1;
    for (const NamedLook& l : looks) {
        xml += "    <look>" + namesXml(l.en, l.de, l.es, l.fr) + "<filename>" + xmlText(l.file) +
               "</filename><order>" + std::to_string(order++) + "</order></look>\n";
    }
    xml += "  </group>\n</looks>\n";
    const std::string path = folder + "/localize.xml";
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs(xml.c_str(), f) >= 0;
    // fclose stands first so that the file is closed even when fputs has failed, and its result
    // reports text that could not be flushed. The rename is reached when both succeeded.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// A look of the sky and foliage lists. The default parameters and the layer recipes
// name some of them by a fixed identifier: the manifest serves that identifier from
// the look's own file, so the look lists show those looks by name.
struct ListedLook {
    const char* fixedId;  // null: known by the digest of its path alone
    NamedLook look;
};

// The sky and foliage choices of the colour panel and the graduated filter, named in
// the editor's languages; appends the fixed identifiers to the manifest (whose paths
// hold no blanks, hence the file names).
bool writeSkyAndFoliage(const std::string& lut, std::string& manifest) {
    // In the group entries just the four names are used.
    const struct {
        const char* folder;
        NamedLook group;
        std::vector<ListedLook> looks;
    } lists[] = {
        {"sky",
         {"", "Sky", "Himmel", "Cielo", "Ciel", nullptr},
         {{"9b898c586addc5d7f27a03b2790523f4",
           {"blue_sky.cube", "Blue Sky", "Blauer Himmel", "Cielo azul", "Ciel bleu",
            [](const Rgb& c) {
                return deepenSky(c, 1.0, {0.85, 0.92, 1.0});
            }}},
          {nullptr,
           {"deep_blue.cube", "Deep Blue", "Tiefblau", "Azul intenso", "Bleu profond",
            [](const Rgb& c) {
                return deepenSky(c, 1.0, {0.7, 0.85, 1.0});
            }}},
          {nullptr,
           {"golden_sky.cube", "Golden Sky", "Goldener Himmel", "Cielo dorado", "Ciel dor\xc3\xa9",
            [](const Rgb& c) {
                return deepenSky(c, 0.9, {1.0, 0.9, 0.75});
            }}},
          {"1e4b9d7a94e52ea08ee4114e99cd5b2f",
           {"desert_sky.cube", "Desert Sky", "W\xc3\xbcstenhimmel", "Cielo des\xc3\xa9rtico",
            "Ciel du d\xc3\xa9sert",
            [](const Rgb& c) {
                return deepenSky(c, 0.8, {1.0, 0.95, 0.9});
            }}}}},
        {"foliage/green",
         {"", "Green Foliage", "Gr\xc3\xbcnes Laub", "Follaje verde", "Feuillage vert", nullptr},
         {{"7215dd55be396c262099798f7d37f084",
           {"spring.cube", "Spring", "Fr\xc3\xbchling", "Primavera", "Printemps",
            [](const Rgb& c) {
                return foliage(c, 1.0, {0.8, 1.25, 0.7});
            }}},
          {"acbcb87325e4eeab427daab1ddb6bda3",
           {"lush.cube", "Lush", "Satt", "Exuberante", "Luxuriant",
            [](const Rgb& c) {
                return foliage(c, 1.0, {0.7, 1.35, 0.75});
            }}},
          {"a150dd7b4dd12da3fa540df95dde938f",
           {"soft_green.cube", "Soft Green", "Sanftes Gr\xc3\xbcn", "Verde suave", "Vert doux",
            [](const Rgb& c) {
                return foliage(c, 0.6, {0.9, 1.15, 0.8});
            }}}}},
        {"foliage/brown",
         {"", "Brown Foliage", "Braunes Laub", "Follaje marr\xc3\xb3n", "Feuillage brun", nullptr},
         {{"a5dc5b180d3e730407cdf780dd7e3a8c",
           {"autumn.cube", "Autumn", "Herbst", "Oto\xc3\xb1o", "Automne",
            [](const Rgb& c) {
                return foliage(c, 1.0, {1.3, 1.0, 0.6});
            }}},
          {"c38430dc8256b608db843e07b649dd98",
           {"amber.cube", "Amber", "Bernstein", "\xc3\x81mbar", "Ambre",
            [](const Rgb& c) {
                return foliage(c, 1.0, {1.4, 0.95, 0.5});
            }}}}},
    };
    for (const auto& list : lists) {
        std::vector<NamedLook> looks;
        for (const ListedLook& l : list.looks) {
            looks.push_back(l.look);
            // A line holds the identifier, a blank and the path relative to the lut folder, such
            // as "sky/blue_sky.cube". It is added before the table exists, which does no harm
            // because main writes the manifest after this function has succeeded.
            if (l.fixedId) manifest += std::string(l.fixedId) + " " + list.folder + "/" + l.look.file + "\n";
        }
        const NamedLook& g = list.group;
        if (!writeLocalizedLooks(lut + "/" + list.folder, g.en, g.de, g.es, g.fr, looks)) return false;
    }
    return true;
}

// What an installer copies into an empty user looks folder.
bool writeShippedLooks(const std::string& looks) {
    const std::vector<NamedLook> cinematic = {
        {"teal_orange.cube", "Teal & Orange", "Petrol & Orange", "Verde azulado y naranja",
         "Sarcelle et orange",
         [](const Rgb& c) {
             return splitTone(c, {0.35, 0.55, 0.6}, {0.62, 0.5, 0.38}, 0.6);
         }},
        {"bleach_bypass.cube", "Bleach Bypass", "Bleichbad", "Sin blanqueo", "Sans blanchiment",
         [](const Rgb& c) { return contrastCurve(saturate(c, 0.45), 0.35); }},
        {"golden_hour.cube", "Golden Hour", "Goldene Stunde", "Hora dorada",
         "Heure dor\xc3\xa9"
         "e",
         [](const Rgb& c) { return temperature(vibrance(c, 0.3), 0.9); }},
        {"cool_night.cube", "Cool Night", "K\xc3\xbchle Nacht",
         "Noche fr\xc3\xad"
         "a",
         "Nuit froide", [](const Rgb& c) { return temperature(contrastCurve(c, 0.15), -1.0); }},
        {"faded_film.cube", "Faded Film", "Verblasster Film",
         "Pel\xc3\xad"
         "cula desvanecida",
         "Film d\xc3\xa9lav\xc3\xa9", [](const Rgb& c) { return fade(saturate(c, 0.75), 0.12); }},
        {"rose.cube", "Rose", "Ros\xc3\xa9", "Rosa", "Rose", [](const Rgb& c) { return tint(c, 0.9); }},
        {"emerald.cube", "Emerald", "Smaragd", "Esmeralda", "\xc3\x89meraude",
         [](const Rgb& c) {
             return splitTone(c, {0.35, 0.6, 0.45}, {0.5, 0.55, 0.45}, 0.5);
         }},
        {"noir.cube", "Noir", "Noir", "Noir", "Noir",
         [](const Rgb& c) { return contrastCurve(mono(c), 0.4); }},
    };
    // The empty names are dropped by namesXml, so these looks appear under their English name in
    // all four languages. They get no manifest line, so blanks in their file names are fine.
    const std::vector<NamedLook> creative = {
        {"Sepia.cube", "Sepia", "", "", "",
         [](const Rgb& c) {
             const double y = luma(c);
             return clamp({y * 1.12, y * 0.95, y * 0.72});
         }},
        {"Cyanotype.cube", "Cyanotype", "", "", "",
         [](const Rgb& c) {
             const double y = luma(c);
             // Blue starts at 0.15, so black turns dark blue, and it reaches 1 at a luma of 0.85.
             return clamp({y * 0.55, y * 0.85, 0.15 + y * 1.0});
         }},
        {"Cross Process.cube", "Cross Process", "", "", "",
         [](const Rgb& c) {
             // Squaring red darkens its middle, 0.5 becoming 0.275, while blue is squeezed into
             // 0.2 to 0.8.
             return clamp({c.r * c.r * 1.1, 0.05 + c.g * 1.05, 0.2 + c.b * 0.6});
         }},
        {"Vintage.cube", "Vintage", "", "", "",
         [](const Rgb& c) { return fade(temperature(saturate(c, 0.6), 0.5), 0.08); }},
        {"Punch.cube", "Punch", "", "", "",
         [](const Rgb& c) { return contrastCurve(vibrance(c, 0.8), 0.25); }},
    };
    const std::vector<NamedLook> corrective = {
        {"Haze Removal.cube", "Haze Removal", "", "", "", [](const Rgb& c) { return contrastCurve(c, 0.2); }},
        {"Underwater.cube", "Underwater", "", "", "",
         [](const Rgb& c) {
             return clamp({c.r * 1.35, c.g * 0.95, c.b * 0.85});
         }},
    };
    // The groups are written in turn, and the first failure skips the rest.
    return writeLocalizedLooks(looks + "/Output/Cinematic", "Cinematic", "Filmisch",
                               "Cinematogr\xc3\xa1"
                               "fico",
                               "Cin\xc3\xa9matique", cinematic) &&
           writeLocalizedLooks(looks + "/Output/Creative", "Creative", "Kreativ", "Creativo",
                               "Cr\xc3\xa9" "atif", creative) &&
           writeLocalizedLooks(looks + "/Input/Corrective", "Corrective", "Korrektur", "Correctivo",
                               "Correctif", corrective);
}

}  // namespace

// Returns 2 for wrong arguments, 1 when something cannot be written and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <lut folder> [<shipped looks folder>]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // Both folders are made with a plain mkdir, so the parent of the lut folder must exist. Its
    // result is ignored, as the folders may be there already; a real failure shows up when the
    // first table is opened.
    const std::string folder = root + "/builtin";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);

    const Table tables[] = {
        {"9797fcf45953921075dfb2d373c1e8fd", "neutral_density.cube",
         [](const Rgb& c) {
             return Rgb{c.r * 0.5, c.g * 0.5, c.b * 0.5};
         }},
        {"a6a3452137ae3e0e5bb2bbf6baacce92", "vibrancy.cube", [](const Rgb& c) { return vibrance(c, 0.8); }},
        {"ce27d4546def1065c939f91a3f50f939", "finish_saturation_less.cube",
         [](const Rgb& c) { return saturate(c, 0.0); }},
        {"c9349a16c36319d67d3e379f87b1bd75", "finish_saturation_more.cube",
         [](const Rgb& c) { return saturate(c, 2.0); }},
        {"8e3a0b3100c52d0fd831ecc197cc1d31", "finish_temperature_cool.cube",
         [](const Rgb& c) { return temperature(c, -1.0); }},
        {"a41b6ff52b78417c80598886fb483013", "finish_temperature_warm.cube",
         [](const Rgb& c) { return temperature(c, 1.0); }},
        {"dfc07639510386f5efe7d0820184f2ab", "finish_tint_green.cube",
         [](const Rgb& c) { return tint(c, -1.0); }},
        {"aad5d9869cf2ad59c079e375cc4f8231", "finish_tint_magenta.cube",
         [](const Rgb& c) { return tint(c, 1.0); }},
        {"ef0f6b5a6499e293fd67902dff4ccbd0", "finish_vibrancy_less.cube",
         [](const Rgb& c) { return vibrance(c, -0.9); }},
        {"184b5ad4e50a0ef7fcbe7b0de53a1905", "finish_vibrancy_more.cube",
         [](const Rgb& c) { return vibrance(c, 1.2); }},
    };

    std::string manifest =
        "# Fixed built-in identifiers and the tables that serve them (written by vm_lutgen).\n";
    for (const Table& t : tables) {
        if (!writeCube(folder + "/" + t.file, t.file, t.fn)) {
            std::fprintf(stderr, "vm_lutgen: cannot write %s/%s\n", folder.c_str(), t.file);
            return 1;
        }
        manifest += std::string(t.id) + " builtin/" + t.file + "\n";
    }
    // Has to run before the manifest is written, because it appends to it.
    if (!writeSkyAndFoliage(root, manifest)) {
        std::fprintf(stderr, "vm_lutgen: cannot write the sky and foliage looks under %s\n", root.c_str());
        return 1;
    }
    const std::string manifestPath = root + "/builtin-tables.txt";
    const std::string tmp = manifestPath + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    // The conditions run from left to right, so the old manifest is replaced once the new text is
    // written and closed without error.
    if (f == nullptr || std::fputs(manifest.c_str(), f) < 0 || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), manifestPath.c_str()) != 0) {
        std::fprintf(stderr, "vm_lutgen: cannot write %s\n", manifestPath.c_str());
        return 1;
    }
    if (argc == 3 && !writeShippedLooks(argv[2])) {
        std::fprintf(stderr, "vm_lutgen: cannot write the shipped looks under %s\n", argv[2]);
        return 1;
    }
    return 0;
}
