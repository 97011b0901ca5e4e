// Blend, offsets, channel order, format codes and the table groups of a record.
#include "vmplat/passes/pixel_passes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <vector>

#include "vmsys/threads.h"

using namespace vmplat;

namespace {

// Checks the pixel passes and table groups on small inputs whose results can be worked out by
// hand. An Img owns a byte buffer and a WorkImage pointing into it, with rows padded to a multiple
// of four bytes, so five 8-bit three-sample pixels take 16 bytes, not 15. The image tests fill it
// with one value, run a pass that writes in place and read single samples back. The table tests
// build a LutStore over a temporary folder and compare the tables and strengths chosen for a
// record.
struct Img {
    std::vector<std::uint8_t> bytes;
    WorkImage v;
    Img(int w, int h, int samples, bool sixteen, int fill) {
        const int bpp = samples * (sixteen ? 2 : 1);
        v.sampleType = sixteen ? 1 : 0, v.width = w, v.height = h, v.bytesPerPixel = bpp;
        v.stride = (w * bpp + 3) / 4 * 4;
        bytes.assign(static_cast<std::size_t>(v.stride) * h, 0);
        // Taken only after bytes has its final size, since a later resize could move the buffer. A
        // copied Img would still point at the original's bytes, so the tests construct each one in
        // place.
        v.data = bytes.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < samples; ++c) set(x, y, c, fill);
    }
    int get(int x, int y, int c) const {
        const std::uint8_t* p = bytes.data() + y * v.stride + x * v.bytesPerPixel;
        return v.sixteenBit() ? reinterpret_cast<const std::uint16_t*>(p)[c] : p[c];
    }
    void set(int x, int y, int c, int value) {
        std::uint8_t* p = bytes.data() + y * v.stride + x * v.bytesPerPixel;
        if (v.sixteenBit())
            reinterpret_cast<std::uint16_t*>(p)[c] = static_cast<std::uint16_t>(value);
        else
            p[c] = static_cast<std::uint8_t>(value);
    }
};

// Without a mask, opacity is the share of the second image that stays: 100 leaves it alone, 0
// replaces its colours with the first image's. top / 3 is exact at both depths, 85 and 21845.
TEST(BlendPass, OpacityEnds) {
    for (bool sixteen : {false, true}) {
        const int top = sixteen ? 65535 : 255;
        Img other(5, 3, 4, sixteen, top / 3), image(5, 3, 4, sixteen, top);
        image.set(0, 0, 3, 9);
        ASSERT_TRUE(blendPass(other.v, image.v, 100, nullptr, false));
        EXPECT_EQ(image.get(2, 2, 0), top);
        ASSERT_TRUE(blendPass(other.v, image.v, 0, nullptr, false));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(image.get(4, 1, c), top / 3);
        EXPECT_EQ(image.get(0, 0, 3), 9);  // the fourth sample is untouched
    }
}

// Each division truncates, so the expected values must be traced in integers. Opacity 30 gives e =
// 255 - 76 = 179, o = 17900 / 255 = 70 and 30 x 255 / 100 = 76. At 99, e is 3 and o is 1, so a
// first image of 255 still adds 2.
TEST(BlendPass, IntegerFormula) {
    struct Case {
        int opacity, other, image, want;
    };
    // e = 255 - opacity x 255 / 100, o = e x 100 / 255, (o x other + (100 - o) x image) / 100
    const Case cases[] = {{50, 200, 100, 150}, {30, 0, 255, 76}, {99, 255, 0, 2}, {1, 255, 0, 252}};
    for (const Case& c : cases) {
        Img other(2, 2, 3, false, c.other), image(2, 2, 3, false, c.image);
        ASSERT_TRUE(blendPass(other.v, image.v, c.opacity, nullptr, false));
        EXPECT_EQ(image.get(1, 1, 2), c.want) << c.opacity;
    }
}

// With a mask at opacity 100, the mask byte sets the first image's share: 0 keeps the second image
// and 255 takes the first. Inverting swaps these ends.
TEST(BlendPass, MaskAndInvert) {
    Img other(4, 1, 3, false, 200), a(4, 1, 3, false, 0), b(4, 1, 3, false, 0);
    const std::uint8_t maskBytes[4] = {0, 255, 128, 64};
    GreyMask mask{maskBytes, 4};
    ASSERT_TRUE(blendPass(other.v, a.v, 100, &mask, false));
    ASSERT_TRUE(blendPass(other.v, b.v, 100, &mask, true));
    EXPECT_EQ(a.get(0, 0, 0), 0);
    EXPECT_EQ(a.get(1, 0, 0), 200);
    // 128 x 100 / 255 truncates to 50 per cent, so 200 over 0 gives 100.
    EXPECT_EQ(a.get(2, 0, 0), 50 * 200 / 100);
    EXPECT_EQ(b.get(0, 0, 0), 200);
    EXPECT_EQ(b.get(1, 0, 0), 0);
}

// Every band is blended exactly once, whatever the band split and thread failures.
TEST(BlendPass, BandsCoverEveryRow) {
    struct Case {
        int height, failNth;
    };
    // Half of 100 and half of 200 make 150 only after exactly one blend: a skipped row would stay
    // 200, and a row blended twice would fall to 125.
    for (Case c : {Case{255, 0}, Case{700, 0}, Case{2100, 0}, Case{2100, 3}, Case{777, 1}}) {
        Img other(3, c.height, 3, false, 100), image(3, c.height, 3, false, 200);
        vmsys::failNthThreadStart(c.failNth);
        ASSERT_TRUE(blendPass(other.v, image.v, 50, nullptr, false));
        // The forced failure is state outside the image, so it is cleared before the next case or
        // test starts threads.
        vmsys::failNthThreadStart(0);
        for (int y = 0; y < c.height; ++y) ASSERT_EQ(image.get(2, y, 1), 150) << c.height << " row " << y;
    }
}

TEST(BlendPass, MismatchedImagesAreRefused) {
    Img other(4, 4, 3, false, 1), image(5, 4, 3, false, 2), deep(4, 4, 3, true, 2);
    EXPECT_FALSE(blendPass(other.v, image.v, 50, nullptr, false));
    EXPECT_FALSE(blendPass(other.v, deep.v, 50, nullptr, false));
    // Size and depth match here, which leaves the mask without bytes as the only reason to refuse.
    Img same(4, 4, 3, false, 2);
    GreyMask shortMask{nullptr, 4};
    EXPECT_FALSE(blendPass(other.v, same.v, 50, &shortMask, false));
}

// Offsets are given as red, green, blue whatever the sample order; the last argument says that
// blue comes first, and then the red offset lands on sample 2.
TEST(OffsetPass, ClampsAndChannelOrder) {
    Img a(2, 1, 3, false, 100);
    offsetPass(a.v, 300, -20, 5, false);
    EXPECT_EQ(a.get(0, 0, 0), 255);
    EXPECT_EQ(a.get(0, 0, 1), 80);
    EXPECT_EQ(a.get(1, 0, 2), 105);
    Img b(2, 1, 4, false, 100);
    offsetPass(b.v, 300, 0, -200, true);
    EXPECT_EQ(b.get(1, 0, 0), 0);    // blue first
    EXPECT_EQ(b.get(1, 0, 2), 255);  // red last
    EXPECT_EQ(b.get(1, 0, 3), 100);  // fourth sample untouched
    // At sixteen bits an offset counts in steps of 256, so 1 turns 1000 into 1256 and -300 takes
    // off 76800, which clamps to 0.
    Img c(1, 1, 3, true, 1000);
    offsetPass(c.v, 300, -300, 1, false);
    EXPECT_EQ(c.get(0, 0, 0), 65535);  // 1000 + 76800 clamps
    EXPECT_EQ(c.get(0, 0, 1), 0);
    EXPECT_EQ(c.get(0, 0, 2), 1256);
}

// The flag is both input and result: it tells toBgr the present order and is set once the samples
// are swapped. Sixteen-bit images keep their order, so their flag must stay false.
TEST(ToBgr, SwapsOnlyEightBitRedFirst) {
    Img a(2, 1, 3, false, 0);
    a.set(1, 0, 0, 10), a.set(1, 0, 2, 30);
    bool bgr = false;
    toBgr(a.v, bgr);
    EXPECT_TRUE(bgr);
    EXPECT_EQ(a.get(1, 0, 0), 30);
    toBgr(a.v, bgr);  // already blue-first: nothing
    EXPECT_EQ(a.get(1, 0, 0), 30);
    Img d(1, 1, 3, true, 0);
    d.set(0, 0, 0, 10);
    bool deepBgr = false;
    toBgr(d.v, deepBgr);
    EXPECT_FALSE(deepBgr);
    EXPECT_EQ(d.get(0, 0, 0), 10);
}

TEST(PixelFormats, EngineAndRedEyeCodes) {
    struct Case {
        int samples;
        bool sixteen, bgr;
        int engine, redEye;
    };
    // The rows cover both sample counts, depths and orders. Engine codes differ in every row,
    // while the red-eye code is 22 for four 16-bit samples in either order.
    const Case cases[] = {
        {3, false, true, 0, 2}, {3, false, false, 1, 5}, {4, false, true, 5, 3}, {4, false, false, 2, 21},
        {3, true, true, 3, 15}, {3, true, false, 6, 7},  {4, true, true, 4, 22}, {4, true, false, 7, 22},
    };
    for (const Case& c : cases) {
        Img img(3, 1, c.samples, c.sixteen, 0);
        EXPECT_EQ(enginePixelFormat(img.v, c.bgr), c.engine);
        EXPECT_EQ(redEyePixelFormat(img.v, c.bgr), c.redEye);
    }
}

// Gives each test a store that knows five tables and no others, so an identifier outside the
// manifest finds nothing.
class TableGroups : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        const std::string lut = tmp_.path().toStdString() + "/lut";
        QDir().mkpath(QString::fromStdString(lut + "/t"));
        std::string manifest;
        const char* ids[] = {builtin_lut::kFinishSaturationLow, builtin_lut::kFinishSaturationHigh,
                             builtin_lut::kFinishTintLow, builtin_lut::kNeutralDensity,
                             builtin_lut::kVibrancy};
        for (int i = 0; i < 5; ++i) {
            const std::string name = "t/" + std::to_string(i) + ".cube";
            std::ofstream f(lut + "/" + name);
            f << "LUT_3D_SIZE 2\nTITLE \"x\"\n\n";
            for (int k = 0; k < 8; ++k) f << "0 0 0\n";
            manifest += std::string(ids[i]) + " " + name + "\n";
            tables_[ids[i]] = i;
        }
        // The temporary stream closes at the end of this statement, so the manifest is on disk
        // before the scan below.
        std::ofstream(lut + "/builtin-tables.txt") << manifest;
        store_ = std::make_unique<LutStore>(tmp_.path().toStdString(), tmp_.path().toStdString() + "/looks");
        store_->scanLookupTables(true);
    }
    // Tests compare pointers, which relies on the store returning the same table object for
    // repeated loads of one identifier.
    const LookupTable* table(const char* id) { return store_->loadLookupTable(id, true); }

    // Declared before store_, so the folder is removed only after the store is destroyed.
    QTemporaryDir tmp_;
    std::map<std::string, int> tables_;
    std::unique_ptr<LutStore> store_;
};

// The sign picks the low or high table and the magnitude becomes the strength: -30 gives the low
// table at 30. Zero still yields an entry, the low table at strength 0.
TEST_F(TableGroups, FinishingPairsChooseByValue) {
    struct Case {
        int value;
        const char* id;
        int strength;
    };
    for (Case c :
         {Case{-30, builtin_lut::kFinishSaturationLow, 30}, Case{30, builtin_lut::kFinishSaturationHigh, 30},
          Case{0, builtin_lut::kFinishSaturationLow, 0}}) {
        ApplyRecord r;
        r.bFinishSaturation = true, r.iFinishSaturation = c.value;
        const auto g = finishingTableGroup(r, *store_);
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].first, table(c.id));
        EXPECT_EQ(g[0].second, c.strength);
    }
    // The value alone does nothing: without its flag the group stays empty.
    ApplyRecord off;
    off.iFinishSaturation = -30;
    EXPECT_TRUE(finishingTableGroup(off, *store_).empty());
    ApplyRecord two;
    two.bFinishSaturation = two.bFinishTint = true, two.iFinishTint = -5;
    const auto g = finishingTableGroup(two, *store_);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1].first, table(builtin_lut::kFinishTintLow));
}

// A table that cannot be found keeps its place as a null entry, so positions in the group stay
// fixed and callers must expect null.
TEST_F(TableGroups, InputAndOutputGroupsInOrder) {
    ApplyRecord r;
    r.bNeutralDensity = true, r.iNeutralDensity = 40;
    r.bBuiltinInLutFoliage = true;
    auto in = inputTableGroup(r, *store_);
    ASSERT_EQ(in.size(), 4u);
    EXPECT_EQ(in[0].first, table(builtin_lut::kNeutralDensity));
    EXPECT_EQ(in[0].second, 40);
    EXPECT_EQ(in[1].first, nullptr);  // no input table chosen
    EXPECT_EQ(in[2].first, nullptr);  // foliage identifiers that name nothing
    // The input settings are still on, yet the output group holds just two entries, with vibrancy
    // first.
    r.bBuiltinOutLutVibrancy = true, r.iBuiltinOutLutVibrancy = 70;
    auto out = outputTableGroup(r, *store_);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, table(builtin_lut::kVibrancy));
    EXPECT_EQ(out[1].second, 100);
}

}  // namespace
