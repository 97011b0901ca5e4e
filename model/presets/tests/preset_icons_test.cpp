/*
 * Checks preset icons by rendering them to images and comparing pixels, sizes and cache keys. An
 * icon has two looks, the Off state in plain colours and the On state with white turned into the
 * highlight colour. The text and SVG icon classes are tested alone first; their images then serve
 * as references for the choice a preset makes among its icon entries and its name. The accepted
 * resource paths and the preset's own icon cache are covered as well.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPixmap>

#include "TestHome.h"
#include "presets/Preset.h"
#include "presets/PresetIcons.h"

namespace {

QImage imageOf(const QIcon& icon, QIcon::State state, const QSize& size) {
    // One fixed pixel format makes the single pixel reads and the image comparisons below
    // independent of the format the pixmap had.
    return icon.pixmap(size, QIcon::Normal, state).toImage().convertToFormat(QImage::Format_ARGB32);
}

// An image without pixels counts as transparent too, since the loops never find a visible one.
bool isTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// The mask leaves alpha out of the colour comparison, and alpha must then be 255, so
// half-transparent edge pixels of drawn letters do not count.
bool containsColour(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) && qAlpha(image.pixel(x, y)) == 255)
                return true;
    return false;
}

// Each shape is 16 units wide in a 32 unit box: one fills the left half, two fill the whole
// square.
const QByteArray kSquare(const char* fill, int count = 1) {
    QByteArray shapes;
    for (int i = 0; i < count; ++i)
        shapes += QByteArray("<rect x=\"") + QByteArray::number(i * 16) +
                  "\" y=\"0\" width=\"16\" height=\"32\" fill=\"" + fill + "\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">" +
           shapes + "</svg>";
}

TEST(PresetIconInitials, UpToThreeUpperCaseInitials) {
    struct Case {
        const char* text;
        const char* initials;
    };
    // Words are split at any run of spaces and cut after three, so "soft warm glow light" gives
    // "SWG" without the L. The accented case needs Unicode upper-casing, not ASCII.
    const Case cases[] = {
        {"golden hour", "GH"},
        {"  soft  warm   glow light ", "SWG"},
        {"portrait", "P"},
        {"école", "É"},
        {"", ""},
        {"   ", ""},
        {"A B C", "ABC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(presetIconInitials(QString::fromUtf8(c.text)), QString::fromUtf8(c.initials));
}

TEST(PresetIcons, TextIconSizesAndColours) {
    EXPECT_EQ(presetIconHighlight().name(), "#46d2f2");
    EXPECT_EQ(presetIconBackground().alpha(), 0);

    PresetTextIcon defaultSize("Golden Hour");
    EXPECT_EQ(defaultSize.size(), QSize(32, 32));
    const QIcon icon = defaultSize.icon();
    EXPECT_EQ(icon.availableSizes(QIcon::Normal, QIcon::Off), QList<QSize>({QSize(32, 32)}));
    EXPECT_TRUE(containsColour(imageOf(icon, QIcon::Off, QSize(32, 32)), qRgb(255, 255, 255)));
    // These are the decimal parts of the highlight colour checked above: 46, d2 and f2 in hex are
    // 70, 210 and 242.
    EXPECT_TRUE(containsColour(imageOf(icon, QIcon::On, QSize(32, 32)), qRgb(70, 210, 242)));
    // An equal cache key shows that the second call hands out the same icon instead of drawing a
    // new one.
    EXPECT_EQ(icon.cacheKey(), defaultSize.icon().cacheKey());

    PresetTextIcon small("A B C", QSize(26, 26));
    EXPECT_EQ(small.icon().availableSizes(QIcon::Normal, QIcon::On), QList<QSize>({QSize(26, 26)}));

    PresetTextIcon empty("");
    EXPECT_TRUE(isTransparent(imageOf(empty.icon(), QIcon::Off, QSize(32, 32))));
}

TEST(PresetIcons, SvgIconRecoloursOnlyUpperCaseWhite) {
    struct Case {
        const char* what;
        QByteArray svg;
        bool recoloured;
    };
    // All three inputs look white when drawn, but only the exact text "#FFFFFF" is replaced for
    // the On state. The first case has it twice, to show that each occurrence is changed.
    const Case cases[] = {
        {"#FFFFFF twice", kSquare("#FFFFFF", 2), true},
        {"lower case", kSquare("#ffffff"), false},
        {"colour word", kSquare("white"), false},
    };
    for (const Case& c : cases) {
        PresetSvgIcon svg(c.svg);
        EXPECT_EQ(svg.size(), QSize(64, 64));
        const QIcon icon = svg.icon();
        const QImage off = imageOf(icon, QIcon::Off, QSize(64, 64));
        const QImage on = imageOf(icon, QIcon::On, QSize(64, 64));
        EXPECT_EQ(off.pixel(8, 32), qRgb(255, 255, 255)) << c.what;
        // The 32 unit box is scaled to 64 pixels, so x = 8 lies in the first shape and x = 40 in
        // the second. With a single shape the right half stays empty and reads 0.
        EXPECT_EQ(off.pixel(40, 32) & 0xFFFFFF, c.svg.count("rect") == 2 ? 0xFFFFFFu : 0u) << c.what;
        if (c.recoloured) {
            EXPECT_EQ(on.pixel(8, 32), qRgb(70, 210, 242)) << c.what;
            EXPECT_EQ(on.pixel(40, 32), qRgb(70, 210, 242)) << c.what;
        } else {
            EXPECT_EQ(on, off) << c.what;
        }
    }
    // No data and a file that does not exist both give a null icon, which callers can test for.
    EXPECT_TRUE(PresetSvgIcon(QByteArray()).icon().isNull());
    EXPECT_TRUE(PresetSvgIcon::fromFile(testhome::path("missing.svg")).icon().isNull());
    PresetSvgIcon broken("<svg");
    EXPECT_TRUE(isTransparent(imageOf(broken.icon(), QIcon::Off, QSize(64, 64))));
    const PresetSvgIcon fromResource = PresetSvgIcon::fromFile(":/Style/preset_icons/sun.svg", QSize(36, 36));
    // The bundled drawing must spell its white in upper case, or its On state would look the same
    // as Off.
    EXPECT_TRUE(fromResource.svgData().contains("#FFFFFF"));
}

TEST(PresetIcons, BuiltInIconPathsStayInsideThePresetIcons) {
    struct Case {
        const char* path;
        bool accepted;
    };
    // An accepted path starts with the icon folder's resource prefix, names something after it and
    // has no ".." part. Subfolders are allowed; the "qrc:" spelling is not.
    const Case cases[] = {
        {":/Style/preset_icons/sun.svg", true},
        {":/Style/preset_icons/sub/x.svg", true},
        {":/Style/preset_icons/", false},
        {":/Style/preset_icons/../../presets/trovane.preset", false},
        {":/Style/preset_icons/..", false},
        {":/Style/other.svg", false},
        {"/etc/passwd", false},
        {"/dev/zero", false},
        {"/proc/self/mem", false},
        {"Style/preset_icons/sun.svg", false},
        {"qrc:/Style/preset_icons/sun.svg", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPresetIconResourcePath(c.path), c.accepted) << c.path;
}

QImage presetIconImage(const QList<PresetIcon>& icons, const QString& name = "Golden Hour") {
    // A new preset for each call keeps an icon cached by an earlier one out of the result.
    Preset preset;
    preset.setNames({{"en", name}});
    preset.setIcons(icons);
    return imageOf(preset.icon(), QIcon::Off, QSize(64, 64));
}

TEST(PresetIcons, PresetIconPrefersBuiltInThenSvgThenText) {
    QFile sunFile(":/Style/preset_icons/sun.svg");
    ASSERT_TRUE(sunFile.open(QIODevice::ReadOnly));
    const QImage sun = imageOf(PresetSvgIcon(sunFile.readAll()).icon(), QIcon::Off, QSize(64, 64));
    const QImage square = imageOf(PresetSvgIcon(kSquare("#FFFFFF")).icon(), QIcon::Off, QSize(64, 64));
    const QImage text = imageOf(PresetTextIcon("Golden Hour").icon(), QIcon::Off, QSize(64, 64));
    // The references have to differ, or a match further down would not tell which source was used.
    ASSERT_NE(sun, square);
    ASSERT_NE(sun, text);

    // The SVG entry comes first in the list and still loses, so the format decides and not the
    // order.
    EXPECT_EQ(presetIconImage({PresetIcon{"svg", kSquare("#FFFFFF")},
                               PresetIcon{"builtIn", ":/Style/preset_icons/sun.svg"}}),
              sun);
    EXPECT_EQ(presetIconImage({PresetIcon{"svg", kSquare("#FFFFFF")}}), square);
    EXPECT_EQ(presetIconImage({}), text);
    // A crafted path is never read: the preset falls back as if it had no such entry.
    for (const char* crafted :
         {"/dev/zero", "/etc/passwd", ":/Style/preset_icons/../../presets/trovane.preset"}) {
        EXPECT_EQ(presetIconImage({PresetIcon{"builtIn", crafted}}), text) << crafted;
        EXPECT_EQ(presetIconImage({PresetIcon{"svg", kSquare("#FFFFFF")}, PresetIcon{"builtIn", crafted}}),
                  square)
            << crafted;
    }
    // A resource that is not there falls back too.
    EXPECT_EQ(presetIconImage({PresetIcon{"builtIn", ":/Style/preset_icons/none.svg"}}), text);
}

TEST(PresetIcons, IconIsCachedUntilCleared) {
    Preset preset;
    preset.setNames({{"en", "Golden Hour"}});
    const qint64 first = preset.icon().cacheKey();
    EXPECT_EQ(preset.icon().cacheKey(), first);
    preset.setIcons({PresetIcon{"svg", kSquare("#FFFFFF")}});
    // Setting new icons leaves the cached one in use; the change shows only after clearIconCache.
    EXPECT_EQ(preset.icon().cacheKey(), first);
    preset.clearIconCache();
    EXPECT_NE(preset.icon().cacheKey(), first);
}

}  // namespace
