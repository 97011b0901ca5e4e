// Plug-in mode: the window wraps a platform the host has loaded already, starting it
// with the host's corrections, a known preset or the product's default preset.
#include "catalogues/PresetManager.h"
#include "metrics/MetricsTracker.h"
#include "metrics/Persister.h"
#include "views/OpenFileManager.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "window_test_support.h"

using namespace wintest;

// Each case opens the photo on a fresh platform first, then builds the window around it with the
// case's parameters, and compares the preset the image ended up with against the expected one.
TEST(PluginModeTest, HostImageStartsWithTheHostsParametersAPresetOrTheDefault) {
    // Kind is switched on twice, once to prepare what the host passes and once to pick the
    // expected result, so a new kind needs a branch in both places.
    enum Kind { None, NoCorrections, KnownPreset, Other };
    struct Case {
        const char* label;
        Kind kind;
    };
    const Case cases[] = {{"no parameters", None},
                          {"parameters without corrections (opacity -1)", NoCorrections},
                          {"parameters of a known preset", KnownPreset},
                          {"other parameters", Other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clearSettings();
        auto* platform = new QVMRPlatform(0);
        ASSERT_EQ(platform->open(sourcePhoto("chelsea.jpg"), 1200, nullptr, nullptr, {}), 0);
        StartupOptions* options = desktopOptions();
        options->fileMode = false;
        options->standaloneProgram = false;

        // The catalogue the window will read, to name a known preset's parameters.
        PresetManager presets;
        {
            // The groups of both files are gathered before they are set, and they are taken out of
            // the catalogue because it is destroyed at the end of its pass.
            QList<PresetGroup*> groups;
            for (const char* file : {":/presets/omnira.preset", ":/presets/solvane.preset"}) {
                PresetCatalog catalog(QString::fromLatin1(file), true, true);
                groups += catalog.takeGroups();
            }
            presets.setPresetGroups(groups);
        }
        // This preset belongs to the test's own manager, not to the window's, so the checks below
        // compare parameters and names rather than pointers.
        const QSharedPointer<Preset> known = presets.findPresetByName(QStringLiteral("Intelligent Auto"));
        ASSERT_TRUE(known);
        QVMRParams params(4);
        QVMRParams* given = &params;
        switch (c.kind) {
        case None: given = nullptr; break;
        case NoCorrections: params.block(0).vmOpacity = -1; break;
        case KnownPreset: params.copyFrom(*known->params()); break;
        // One changed value on top of a known preset is enough: the later lookup by parameters
        // must then find no preset at all.
        case Other:
            params.copyFrom(*known->params());
            params.block(0).iDeltaR = 37;
            break;
        }

        auto window = std::make_unique<MainWindow>(platform, given, options);
        // The helper starts without a window and gets the finished one. A QSignalSpy records
        // nothing emitted before it is attached, so it is attached as soon as the window is in
        // place.
        WindowUnderTest w(nullptr, false);
        w.window = std::move(window);
        w.pageLoaded = std::make_unique<QSignalSpy>(w.window.get(), &MainWindow::pageLoaded);
        MainWindow* mw = w.window.get();
        EXPECT_TRUE(mw->singleImageMode());
        const SharedVmrImage image = mw->openFileManager()->currentImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->platform(), platform);
        EXPECT_EQ(image->fullResSize(), platform->fullImageSize());
        EXPECT_TRUE(image->undoStack()->count() == 0);  // the first state is no undo step
        // A reference into the image's current preset, so it is read before the wait for the page
        // lets further events run.
        const QVMRParams& got = *image->preset()->params();
        const QSharedPointer<Preset> fallback = mw->presetManager()->defaultPreset(QString::fromUtf8(Environment::appNameRaw()));
        ASSERT_TRUE(fallback);
        switch (c.kind) {
        case None:
        case NoCorrections: EXPECT_TRUE(got.equals(*fallback->params())); break;
        case KnownPreset:
            EXPECT_TRUE(got.equals(*known->params()));
            EXPECT_EQ(image->preset()->name(), QStringLiteral("Intelligent Auto"));
            break;
        case Other:
            EXPECT_TRUE(got.equals(params));
            EXPECT_FALSE(mw->presetManager()->findPresetByParams(got));
            break;
        }
        // The host image counts as opened once the session starts.
        int opened = 0;
        // Counted before the wait for the page, so the event must already be recorded by then;
        // none and two both fail.
        for (const std::string& event : mw->metricsTracker()->persister().allEvents())
            opened += QString::fromStdString(event).contains(QStringLiteral("image_opened")) ? 1 : 0;
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(w.waitForPageLoaded());
        EXPECT_EQ(image->visibilityStatus(), Shown);
    }
    clearSettings();
}
