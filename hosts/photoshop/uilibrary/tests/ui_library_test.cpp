// The UI library's entry points in this process, as the plug-in calls them: no Qt
// application exists before the first call. A platform of the test's own stands for the
// plug-in's, and is released as soon as a call returns, as the plug-in does. The user is
// played from the hook that sees the editor once it shows. Each case runs in a process
// of its own (one application per process is the point of several of them).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "documents/CropSettings.h"
#include "environment/environment.h"
#include "model/QVMRParams.h"
#include "views/OpenFileManager.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "vmps/PluginParamBlock.h"
#include "vmui/PluginMainWindow.h"
#include "vmui/UiLibrary.h"
#include "vmsys/files_testing.h"

// The offscreen platform plug-in of Qt 5.15 does not always free the screen it makes;
// the font caches belong to the application, which a host process never destroys.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace {

constexpr const char* kProduct = "Velmora Trovane";

QString fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value ? value : "");
}

class UiLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const QString base = fromEnv("TEST_TMPDIR") + "/home";
        QDir().mkpath(base + "/run");
        QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("HOME", base.toUtf8());
        qputenv("XDG_CONFIG_HOME", (base + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (base + "/.local/share").toUtf8());
        qputenv("XDG_CACHE_HOME", (base + "/.cache").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (base + "/run").toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new UiLibraryEnvironment);

// The plug-in's side of a call: its platform with the photo open and its block.
struct PluginSide {
    PluginSide() {
        Environment::setPluginFolder(fromEnv("VM_PLUGIN_DIR"));
        owner = std::make_unique<QVMRPlatform>(kProduct, fromEnv("VM_PLUGIN_DIR"), QDir::tempPath(),
                                               fromEnv("TEST_TMPDIR") + "/looks", 0);
        opened = owner->open(fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/chelsea.jpg", 1200, nullptr,
                             nullptr, {}) == 0;
        block.layerCount = storage.layerCount();
        block.blocks = storage.blocks();
        block.masks = storage.masks();
        block.geometry = &storage.geometry();
    }
    bool call(bool fromScript, const char* product = kProduct, std::uint64_t window = 0) {
        return DoUI(product, "", qPrintable(fromEnv("VM_PLUGIN_DIR")), fromScript, owner->platform(), &block, window);
    }
    // The plug-in releases its platform as soon as the call is over.
    void releasePlatform() { owner.reset(); }

    std::unique_ptr<QVMRPlatform> owner;
    bool opened = false;
    QVMRParams storage{4};
    vmps::PluginParamBlock block{};
};

// Plays the user once the editor's page has loaded.
void onEditorPage(std::function<void(PluginMainWindow*)> play) {
    vmui::setShownHook([play](QWidget* widget) {
        auto* window = qobject_cast<PluginMainWindow*>(widget);
        ASSERT_TRUE(window);
        auto done = std::make_shared<bool>(false);
        QObject::connect(window, &MainWindow::pageLoaded, window, [window, play, done] {
            if (*done) return;
            *done = true;
            // From the event loop, not from inside the loader's report.
            QTimer::singleShot(0, window, [window, play] { play(window); });
        });
    });
}

void click(PluginMainWindow* window, const char* name) {
    auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button);
    button->click();
}

bool sameBytes(const QVMRParams& a, const QVMRParams& b) {
    return std::memcmp(a.blocks(), b.blocks(), sizeof(VMRParams) * 4) == 0 &&
           std::memcmp(a.masks(), b.masks(), sizeof(LayerMask) * 4) == 0 &&
           std::memcmp(&a.geometry(), &b.geometry(), sizeof(CropGeometry)) == 0;
}

TEST(UiLibrary, NullPlatformReturnsFalseAndShowsNothing) {
    int shown = 0;
    vmui::setShownHook([&shown](QWidget*) { ++shown; });
    QVMRParams storage(4);
    vmps::PluginParamBlock block{};
    block.layerCount = 4;
    block.blocks = storage.blocks();
    block.masks = storage.masks();
    block.geometry = &storage.geometry();
    EXPECT_FALSE(DoUI(kProduct, "", "", false, nullptr, &block, 0));
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(storage.block(0).vmOpacity, QVMRParams(4).block(0).vmOpacity);
}

TEST(UiLibrary, TwoCallsMakeOneApplicationAndSetIdentityAndStyleSheetEachTime) {
    PluginSide plugin;
    ASSERT_TRUE(plugin.opened);
    onEditorPage([](PluginMainWindow* w) { click(w, "cancelButton"); });
    EXPECT_FALSE(plugin.call(false));
    ASSERT_TRUE(qApp);
    QApplication* first = qApp;
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Velmora Trovane"));
    qApp->setStyleSheet(QString());

    onEditorPage([](PluginMainWindow* w) { click(w, "applyButton"); });
    EXPECT_TRUE(plugin.call(true, "Velmora Omnira v3"));
    EXPECT_EQ(qApp, first);
    EXPECT_EQ(vmui::applicationsCreated(), 1);
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Velmora Omnira PS v3"));
    vmui::setShownHook({});
}

TEST(UiLibrary, ApplyCopiesTheImagesBlocksMasksAndCropAndDropsUnusedFilterLayers) {
    struct Case {
        const char* label;
        bool fromScript;
        int32_t blockMaskType1, blockMaskType2;
    };
    const Case cases[] = {{"editor defaults, filter layers off in the block", false, 0, 0},
                          {"editor defaults, radial and top layers in the block", false, 2, 3},
                          {"scripted parameters, top and bottom layers in the block", true, 3, 4}};
    PluginSide plugin;
    ASSERT_TRUE(plugin.opened);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        plugin.storage.copyFrom(QVMRParams(4));
        plugin.storage.mask(1).type = c.blockMaskType1;
        plugin.storage.mask(2).type = c.blockMaskType2;
        QVMRParams chosen(4);
        CropSettings crop;
        crop.cropOn = true;
        crop.rect = QRectF(0.1, 0.2, 0.5, 0.6);
        onEditorPage([&](PluginMainWindow* w) {
            const SharedVmrImage image = w->openFileManager()->currentImage();
            ASSERT_TRUE(image);
            QVMRParams edited(*image->preset()->params());
            edited.block(0).iDeltaR = 42;
            edited.block(0).bGroupQuickCorrect = true;
            edited.mask(1).type = MaskRadial;  // left over in an unused filter layer
            edited.setExtraLayersUsed(false);
            image->setCorrectionParamsGF(edited, QStringLiteral("settings"));
            image->setCropSettings(crop);
            chosen.copyFrom(*image->preset()->params());
            click(w, "applyButton");
        });
        EXPECT_TRUE(plugin.call(c.fromScript));
        const QVMRParams& got = plugin.storage;
        EXPECT_EQ(got.block(0).iDeltaR, 42);
        EXPECT_NE(got.block(0).vmOpacity, -1);
        for (int layer = 0; layer < 4; ++layer) {
            EXPECT_EQ(std::memcmp(&got.block(layer), &chosen.block(layer), sizeof(VMRParams)), 0) << layer;
        }
        EXPECT_EQ(got.mask(1).type, MaskNone);
        EXPECT_EQ(got.mask(2).type, MaskNone);
        const CropGeometry box = crop.toCropBox();
        EXPECT_EQ(std::memcmp(&got.geometry(), &box, sizeof(CropGeometry)), 0);
    }
    vmui::setShownHook({});
}

TEST(UiLibrary, CancelAndCloseKeepTheBlockExceptTheNoParametersMarker) {
    struct Case {
        const char* label;
        bool fromScript;
        bool close;
    };
    const Case cases[] = {{"cancel, editor defaults", false, false},
                          {"close, editor defaults", false, true},
                          {"cancel, scripted parameters", true, false},
                          {"close, scripted parameters", true, true}};
    PluginSide plugin;
    ASSERT_TRUE(plugin.opened);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        plugin.storage.copyFrom(QVMRParams(4));
        plugin.storage.block(0).iDeltaB = 17;
        const QVMRParams before(plugin.storage);
        onEditorPage([&](PluginMainWindow* w) {
            if (c.close) w->close();
            else click(w, "cancelButton");
        });
        EXPECT_FALSE(plugin.call(c.fromScript));
        QVMRParams expected(before);
        if (!c.fromScript) expected.block(0).vmOpacity = -1;
        EXPECT_TRUE(sameBytes(plugin.storage, expected));
    }
    vmui::setShownHook({});
}

TEST(UiLibrary, ApplyWithoutAnImageNeverHandsTheMarkerToThePlugin) {
    struct Case {
        bool fromScript;
        bool applied;
    };
    // Without a script nothing was handed in: the run ends as a cancel. A scripted
    // block stays as it was and is applied.
    const Case cases[] = {{false, false}, {true, true}};
    PluginSide plugin;
    ASSERT_TRUE(plugin.opened);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fromScript ? "scripted" : "not scripted");
        plugin.storage.copyFrom(QVMRParams(4));
        plugin.storage.block(0).iDeltaG = 9;
        const QVMRParams before(plugin.storage);
        onEditorPage([](PluginMainWindow* w) {
            w->openFileManager()->closeAllFiles();
            w->slotApplyActivated();
        });
        EXPECT_EQ(plugin.call(c.fromScript), c.applied);
        EXPECT_EQ(plugin.storage.block(0).iDeltaG, 9);
        if (c.applied) {
            EXPECT_TRUE(sameBytes(plugin.storage, before));
        }
    }
    vmui::setShownHook({});
}

TEST(UiLibrary, ClosingKeepsTheGeometryThatTheNextCallRestores) {
    PluginSide plugin;
    ASSERT_TRUE(plugin.opened);
    const QSize wanted(1010, 705);
    onEditorPage([&](PluginMainWindow* w) {
        w->resize(wanted);
        w->close();
    });
    EXPECT_FALSE(plugin.call(false));
    QSettings settings(QStringLiteral("Corvanta"), QStringLiteral("Velmora Trovane"));
    EXPECT_TRUE(settings.contains(QLatin1String(PluginMainWindow::kGeometryKey)));
    EXPECT_TRUE(settings.contains(QLatin1String(PluginMainWindow::kWindowStateKey)));

    QSize restored;
    vmui::setShownHook([&restored](QWidget* widget) {
        restored = widget->size();
        QTimer::singleShot(0, widget, [widget] { static_cast<PluginMainWindow*>(widget)->slotCancelActivated(); });
    });
    EXPECT_FALSE(plugin.call(false));
    EXPECT_EQ(restored, wanted);
    vmui::setShownHook({});
}

// Closing while the file writer refuses the settings write: the settings file stays as
// it was, byte for byte, with nothing beside it.
TEST(UiLibrary, ClosingOnAFailingDiskKeepsTheSettingsFile) {
    PluginSide plugin;
    ASSERT_TRUE(plugin.opened);
    const QString file = QSettings(QStringLiteral("Corvanta"), QStringLiteral("Velmora Trovane")).fileName();
    {
        QSettings seed(file, QSettings::NativeFormat);
        for (int i = 0; i < 150; ++i)
            seed.setValue(QStringLiteral("favorite-presets/Preset %1").arg(i), QStringLiteral("Portraits-Preset %1").arg(i));
        seed.sync();
    }
    const QByteArray before = vmsys::files::testing::readBytes(file);
    // The window tells that the favourites could not be written; the box is answered.
    MainWindow::setMessageBoxHook([](QMessageBox*) { return int(QMessageBox::Ok); });
    const struct {
        vmsys::files::Step step;
        int error;
    } faults[] = {{vmsys::files::Step::Write, ENOSPC}, {vmsys::files::Step::Rename, EROFS}};
    for (const auto& fault : faults) {
        {
            vmsys::files::testing::FaultPlan refused(fault.step, fault.error, 0);
            onEditorPage([](PluginMainWindow* w) {
                w->resize(900, 650);
                w->close();
            });
            EXPECT_FALSE(plugin.call(false));
        }
        EXPECT_TRUE(vmsys::files::testing::readBytes(file) == before) << vmsys::files::stepName(fault.step);
        QStringList beside = QFileInfo(file).dir().entryList({QStringLiteral("*Velmora Trovane*")},
                                                             QDir::Files | QDir::Hidden);
        EXPECT_EQ(beside, QStringList({QStringLiteral("Velmora Trovane.conf")}));
    }
    MainWindow::setMessageBoxHook({});
}

TEST(UiLibrary, NothingMadeFromTheBorrowedPlatformOutlivesTheCall) {
    PluginSide plugin;
    ASSERT_TRUE(plugin.opened);
    // Thumbnails of presets and looks render from clones of the host image's platform
    // on the pool while the editor is open.
    onEditorPage([](PluginMainWindow* w) { click(w, "applyButton"); });
    EXPECT_TRUE(plugin.call(false));
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    plugin.releasePlatform();
    // Whatever was still queued runs now, after the release: under the sanitizers a
    // use of the released platform fails here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    vmui::setShownHook({});
}

TEST(UiLibrary, AHostWindowWithoutAWindowingSystemLeavesTheEditorUnowned) {
    PluginSide plugin;
    ASSERT_TRUE(plugin.opened);
    bool owned = true;
    onEditorPage([&owned](PluginMainWindow* w) {
        owned = w->windowHandle() && w->windowHandle()->transientParent();
        click(w, "applyButton");
    });
    EXPECT_TRUE(plugin.call(false, kProduct, 0x99));
    EXPECT_FALSE(owned);
    vmui::setShownHook({});
}

TEST(UiLibrary, DoAboutShowsTheAboutBox) {
    QStringList seen;
    vmui::setShownHook([&seen](QWidget* widget) {
        seen << QString::fromLatin1(widget->metaObject()->className());
        QTimer::singleShot(0, widget, [widget] { static_cast<QDialog*>(widget)->accept(); });
    });
    EXPECT_TRUE(DoAbout(kProduct, "", qPrintable(fromEnv("VM_PLUGIN_DIR")), "3.6.1.1299", 0));
    EXPECT_EQ(seen, QStringList{QStringLiteral("AboutDialog")});
    vmui::setShownHook({});
}

}  // namespace
