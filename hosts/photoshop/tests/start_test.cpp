// The start selector: which platform loads and applies, the dialog, cancelling, refused
// documents and every failure reported as an error.
#include "plugin_fixture.h"
#include "vmps/DescriptorKeys.h"

namespace vmtest {
namespace {

using Start = PluginTest;

// A recorded run of one key: enough for the run to count as scripted.
vmhost::Descriptor scripted(const std::string& fingerprint) {
    vmhost::Descriptor d;
    vmhost::DescriptorValue count, on, text;
    count.type = VM_TYPE_COUNT;
    count.integer = 1;
    on.type = VM_TYPE_BOOLEAN;
    on.integer = 1;
    text.type = VM_TYPE_TEXT;
    text.text = fingerprint;
    // The key bTi0 carries a two-value list, the count 1 followed by the flag set to 1, while cIFp
    // below carries the fingerprint text that the tests later look for in the platform log.
    d.entries.push_back({vmps::fourCC("bTi0"), {count, on}});
    d.entries.push_back({vmps::fourCC("cIFp"), {text}});
    return d;
}

// Takes everything the run writes to standard error, so the tests can compare the whole output and
// not just look for a phrase in it. The result is held in a local because the capture has to end
// before the caller's checks. GoogleTest allows one stderr capture at a time, so this must not be
// called while another is open.
std::int16_t runCapturing(vmhost::FilterHost& host, std::string& err) {
    testing::internal::CaptureStderr();
    const std::int16_t r = host.run();
    err = testing::internal::GetCapturedStderr();
    return r;
}

// Replays a recorded run with no dialog at both depths. At depth 16 the image is never opened and
// the second platform made applies. At depth 8 the first platform opens once and goes on to apply.
TEST_F(Start, ScriptedWithoutDialogLoadsOnlyAtDepthEight) {
    struct Case {
        const char* name;
        std::int32_t depth;
        int opens;
        bool fresh;
        // Counted from 0: 1 is the second platform made in the run, 0 the first.
        int applyingPlatform;  // creation number
    };
    const Case cases[] = {
        {"depth 16 applies from a fresh platform", 16, 0, true, 1},
        {"depth 8 loads once and applies with the same platform", 8, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the cases, so without this reset the counts of the first case would
        // add to those of the second.
        platformLog() = PlatformLog{};
        useUiLibrary(true);
        vmhost::FilterHost& host = makeHost(32, 24, c.depth);
        host.setDescriptor(scripted("fedcba98765432100123456789abcdef"));
        host.setPlayInfo(VM_PLAY_SILENT);
        const int uiBefore = standinUiCalls();
        std::string err;
        EXPECT_EQ(runCapturing(host, err), 0);
        EXPECT_EQ(err, "wasNotCanceled\n");
        EXPECT_EQ(standinUiCalls(), uiBefore);
        const PlatformLog& l = platformLog();
        EXPECT_EQ(l.openCalls, c.opens);
        // At depth 16 no open happens, so there is no open fingerprint to compare.
        if (c.opens) {
            EXPECT_EQ(l.openFingerprint, "fedcba98765432100123456789abcdef");
        }
        EXPECT_EQ(l.applyCalls, 1);
        EXPECT_EQ(l.applyFresh, c.fresh);
        EXPECT_EQ(l.applyPlatform, c.applyingPlatform);
        EXPECT_EQ(l.applyFingerprint, "fedcba98765432100123456789abcdef");
        // Each platform made in the run must have been released by its end, including the first
        // one at depth 16, which never applies.
        EXPECT_EQ(l.created, l.released);
    }
}

// With no descriptor set, the fingerprint has to come from the platform itself. Unlike the silent
// replay, these runs open the image once at depth 16 too, and at that depth a fresh platform still
// does the apply, with or without the editor.
TEST_F(Start, DialogRunsTakeThePlatformsFingerprint) {
    struct Case {
        const char* name;
        bool uiLibrary;
        std::int32_t depth;
        bool fresh;
    };
    const Case cases[] = {
        {"editor at depth 16: a fresh platform applies", true, 16, true},
        {"editor at depth 8: the editor's platform applies", true, 8, false},
        {"no UI library: the parameters apply at once", false, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platformLog() = PlatformLog{};
        useUiLibrary(c.uiLibrary);
        vmhost::FilterHost& host = makeHost(32, 24, c.depth);
        host.setWindow(0x77);
        const int uiBefore = standinUiCalls();
        std::string err;
        EXPECT_EQ(runCapturing(host, err), 0);
        EXPECT_EQ(err, "wasNotCanceled\n");
        EXPECT_EQ(standinUiCalls(), uiBefore + (c.uiLibrary ? 1 : 0));
        if (c.uiLibrary) {
            EXPECT_EQ(standinLastWindow(), 0x77u);  // the editor is parented to the host's window
        }
        // With or without the UI library the platform gets the plug-in's folders.
        EXPECT_EQ(platformLog().applicationName, "Velmora Trovane");
        EXPECT_EQ(platformLog().pluginFolder, std::string(VM_PLUGIN_BIN_DIR) + "/VMPlugin/");
        EXPECT_EQ(platformLog().tempFolder, "unused in PS");
        // Only the tail is compared, because the start of this path depends on the user's data
        // folder in the environment.
        EXPECT_NE(platformLog().looksFolder.find("/Corvanta/Velmora Shared/Looks/"), std::string::npos);
        EXPECT_EQ(platformLog().openCalls, 1);
        EXPECT_EQ(platformLog().applyFresh, c.fresh);
        // The platform that applies may not be the one that opened, so this shows that the
        // fingerprint was carried over from one to the other.
        EXPECT_EQ(platformLog().applyFingerprint, platformLog().fingerprint);
    }
}

// The open is told that an editor shows only when the dialog is wanted and the UI library
// offers it; otherwise it makes nothing for display.
TEST_F(Start, TheOpenKnowsWhetherTheEditorShows) {
    struct Case {
        const char* name;
        bool uiLibrary;
        bool scripted;  // a silent replay: no dialog wanted
        bool showDialog;
        int uiCalls;
    };
    const Case cases[] = {
        {"dialog wanted, UI library there", true, false, true, 1},
        {"dialog wanted, no UI library", false, false, false, 0},
        {"silent replay, UI library there", true, true, false, 0},
        {"silent replay, no UI library", false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platformLog() = PlatformLog{};
        platformLog().openShowDialog = !c.showDialog;  // the open must set it
        useUiLibrary(c.uiLibrary);
        // Depth 8 is needed here: a silent replay at depth 16 makes no open at all, and the
        // openCalls check below would fail for the scripted cases.
        vmhost::FilterHost& host = makeHost(32, 24, 8);
        // Both the descriptor and the silent play info are set for a replay. The other cases set
        // neither, which leaves the dialog wanted.
        if (c.scripted) {
            host.setDescriptor(scripted("fedcba98765432100123456789abcdef"));
            host.setPlayInfo(VM_PLAY_SILENT);
        }
        const int uiBefore = standinUiCalls();
        std::string err;
        EXPECT_EQ(runCapturing(host, err), 0);
        EXPECT_EQ(platformLog().openCalls, 1);
        EXPECT_EQ(platformLog().openShowDialog, c.showDialog);
        EXPECT_EQ(standinUiCalls(), uiBefore + c.uiCalls);
        EXPECT_EQ(platformLog().applyCalls, 1);
    }
}

// Runs the same host twice. The first run shows the editor; the second applies with no dialog, so
// the UI counter stays at one more than before while the apply count reaches 2.
TEST_F(Start, ShowDialogComesFromTheGlobalsOfTheEarlierSelectors) {
    useUiLibrary(true);
    vmhost::FilterHost& host = makeHost();
    const int before = standinUiCalls();
    ASSERT_EQ(host.run(), 0);
    EXPECT_EQ(standinUiCalls(), before + 1);
    // A second run without the parameters selector finds showDialog cleared by start.
    ASSERT_NE(host.record()->parameters, nullptr);
    ASSERT_EQ(host.run(), 0);
    EXPECT_EQ(standinUiCalls(), before + 1);
    EXPECT_EQ(platformLog().applyCalls, 2);
}

TEST_F(Start, CancelLeavesTheDocumentAndRecordsTheRun) {
    useUiLibrary(true);
    setenv("VM_STANDIN_UI_ANSWER", "cancel", 1);
    vmhost::FilterHost& host = makeHost();
    // A copy taken before the run, to compare the pixels byte for byte afterwards.
    const vmsys::blocks::PixelBytes before = host.document().samples;
    std::string err;
    EXPECT_EQ(runCapturing(host, err), VM_HOST_USER_CANCELED);
    EXPECT_EQ(err, "wasCanceled\n");
    // The comparison follows the commit, so that pixels the cancelled run had left for the
    // document would show up as a difference.
    host.commit();
    EXPECT_EQ(host.document().samples, before);
    EXPECT_EQ(platformLog().applyCalls, 0);
    vmhost::Descriptor recorded;
    // A cancelled run still leaves a descriptor, and the find below needs it, hence the assertion
    // that stops the test.
    ASSERT_TRUE(host.recordedDescriptor(recorded));
    EXPECT_NE(recorded.find(vmps::fourCC("bTi0")), nullptr);
    EXPECT_EQ(host.record()->descriptorParameters->recordInfo, VM_RECORD_DIALOG_OPTIONAL);
    // Cancelling takes the same teardown as a finished run: the parameter block is freed, the
    // global platform pointer is cleared and what was created is released.
    EXPECT_EQ(vmps::pluginParamBlock(), nullptr);
    EXPECT_EQ(vmps::pluginState().platform, nullptr);
    EXPECT_EQ(platformLog().created, platformLog().released);
    unsetenv("VM_STANDIN_UI_ANSWER");
}

TEST_F(Start, DocumentsOtherThanRgbAreRefusedSilently) {
    for (std::int16_t mode : {static_cast<std::int16_t>(VM_IMAGE_MODE_GRAYSCALE),
                              static_cast<std::int16_t>(VM_IMAGE_MODE_CMYK)}) {
        SCOPED_TRACE(mode);
        vmhost::FilterHost& host = makeHost();
        // The mode is changed on the finished record, before the run reads it; the rest of the
        // host stays an ordinary document.
        host.record()->imageMode = mode;
        const vmsys::blocks::PixelBytes before = host.document().samples;
        std::string err;
        // A refusal is not an error: the run returns 0 and, unlike an applied or cancelled one,
        // prints no line. It also stops before any platform or parameter block exists.
        EXPECT_EQ(runCapturing(host, err), 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(platformLog().created, 0);
        EXPECT_EQ(host.document().samples, before);
        EXPECT_EQ(vmps::pluginParamBlock(), nullptr);
    }
}

TEST_F(Start, FailuresAreReportedAndStopTheRun) {
    struct Case {
        const char* name;
        // The creation number from which the platform log refuses: 0 refuses the first, 1 lets the
        // first through and refuses the second, and -1 refuses none.
        int refuseCreationFrom;
        bool hostRefusesAdvance;
        int openResult;
        int applyResult;
        // Refusing the second creation needs depth 16, since at depth 8 the first platform also
        // applies and no second one is asked for.
        std::int32_t depth;
        // The host's own error, -30, comes back unchanged. The platform's -1 is translated by the
        // step that failed: memory full for the open, user cancelled for the apply.
        std::int16_t expected;
        int applies;
    };
    const Case cases[] = {
        {"the platform cannot be made", 0, false, 0, 0, 8, VM_HOST_BAD_PARAMETERS, 0},
        {"the host refuses to advance", -1, true, 0, 0, 8, -30, 0},
        {"the host image does not load", -1, false, -1, 0, 8, VM_HOST_MEM_FULL, 0},
        {"the platform cannot be made again to apply", 1, false, 0, 0, 16, VM_HOST_BAD_PARAMETERS, 0},
        {"the apply fails", -1, false, 0, -1, 8, VM_HOST_USER_CANCELED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platformLog() = PlatformLog{};
        // These settings go in after the log is reset and before the run, because the reset would
        // wipe them.
        platformLog().refuseCreationFrom = c.refuseCreationFrom;
        platformLog().openResult = c.openResult;
        platformLog().applyResult = c.applyResult;
        vmhost::FilterHost& host = makeHost(32, 24, c.depth);
        if (c.hostRefusesAdvance) host.refuseAdvance(-30);
        std::string err;
        EXPECT_EQ(runCapturing(host, err), c.expected);
        EXPECT_EQ(platformLog().applyCalls, c.applies);
        EXPECT_EQ(vmps::pluginState().platform, nullptr);
        EXPECT_EQ(vmps::pluginParamBlock(), nullptr);
        // A refused creation is counted in created but leaves nothing to release, so one is taken
        // off. With refusal from 1, two are counted and one is released: 2 - 1 = 1.
        EXPECT_EQ(platformLog().created - (c.refuseCreationFrom >= 0 ? 1 : 0), platformLog().released);
        // The early exits must also unlock the host handles they had locked.
        EXPECT_EQ(host.lockedHandles(), 0u);
    }
}

}  // namespace
}  // namespace vmtest
