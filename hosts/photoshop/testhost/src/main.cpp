// vm_filter_host: runs the filter plug-in on a photo, as an image editor would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vmhost/FilterHost.h"

#ifdef VM_FILTER_HOST_QT
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QWindow>
#include <QPixmap>
#include <memory>

#include "UiDriver.h"

// The offscreen platform plug-in of Qt 5.15 does not always free the screen it makes
// when the application goes, and fontconfig, which Qt never finishes, keeps blocks of a
// cache it had to build (a private home has none yet) beyond its last pointer.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its name, which is why it has C linkage and default
    // visibility. Each newline-ended line is one pattern, matched against the frames of a leak's
    // allocation stack.
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}
#endif

namespace {

// The Qt lines and the branches that parse them sit under the same macro, so an option added to
// one has to be added to the other. The lone semicolon after the #endif ends the literal in both
// builds.
const char kUsage[] =
    "usage: vm_filter_host --plugin FILE --input PHOTO --output IMAGE [options]\n"
    "  --depth 8|16            document depth (default 8)\n"
    "  --mode rgb|gray|cmyk    document mode the host reports (default rgb)\n"
    "  --record FILE           save the descriptor the run records\n"
    "  --replay FILE           hand a saved descriptor to the run\n"
    "  --play display|silent   how the replay runs (default silent)\n"
    "  --window ID|none        host window id (default none)\n"
    "  --big-document          32-bit coordinates\n"
    "  --common-files DIR      folder holding Corvanta/SharedV3 with the UI library\n"
    "  --fail-allocation N     allocation N (0-based) and later ones fail\n"
    "  --about                 run the about selector first\n"
#ifdef VM_FILTER_HOST_QT
    "The Qt-aware host makes the application first and plays the user in the editor:\n"
    "  --ui-action apply|cancel|close|none   what ends the editor (default apply)\n"
    "  --ui-shortcut KEYS      window shortcut pressed once the page shows (e.g. \",\")\n"
    "  --ui-repeat N           how often (default 1)\n"
    "  --ui-grab FILE          the editor window as PNG, just before it ends\n"
    "  --ui-grab-screen FILE   the whole screen as PNG, just before the editor ends\n"
    "  --ui-about-grab FILE    the about box as PNG\n"
    "  --host-window           show the photo in a window of the host's, handed to the plug-in\n"
    "  --unlisted-window       with --host-window: the host record names no window, the plug-in\n"
    "                          finds it on the X server\n"
#endif
    ;

// Returns 2 so that main can leave with "return usage(...)". The other exit codes are 1 for a
// file, plug-in or descriptor error, 3 for a filter run that failed and 0 once the output is
// written.
int usage(const char* message) {
    if (message) std::fprintf(stderr, "vm_filter_host: %s\n", message);
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

// Works in stages that each end the program on failure: parse the options, check the output path,
// load photo, descriptor and plug-in, set up the host, run, save the record, and write the photo
// last.
int main(int argc, char** argv) {
#ifdef VM_FILTER_HOST_QT
    // The host's application comes first; the UI library finds and uses it. It sees no
    // options: Qt would take "--plugin" for its own.
    static int qtArgc = 1;
    // QApplication keeps a reference to the argument count, so the count is a static that outlives
    // it. With a count of 1 it sees the program name alone, while the loop below still reads the
    // whole of argv.
    QApplication app(qtArgc, argv);
    vmhost::UiDriver::Script script;
    bool hostWindow = false;
    bool unlistedWindow = false;
#endif
    // An empty path means that the option was not given. The other texts start with their
    // defaults, and a repeated option overwrites the earlier one.
    std::string plugin, input, output, recordPath, replayPath, play = "silent", mode = "rgb", window = "none",
                                                             commonFiles;
    int depth = 8;
    // The option refuses negative numbers, so -1 can stand for "not given".
    long long failFrom = -1;
    bool big = false, about = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like and moves i past it: with "--depth 16
        // --mode gray", i goes from 1 to 2 here and the loop carries on at 3. At the end of the
        // list it returns false and leaves out untouched.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--plugin") {
            if (!value(plugin)) return usage("--plugin needs a file");
        } else if (a == "--input") {
            if (!value(input)) return usage("--input needs a file");
        } else if (a == "--output") {
            if (!value(output)) return usage("--output needs a file");
        } else if (a == "--depth") {
            // value() has to come first in the condition, since it fills the v that the
            // comparisons read. Only "8" and "16" get past it, so atoi cannot meet other text.
            if (!value(v) || (v != "8" && v != "16")) return usage("--depth is 8 or 16");
            depth = std::atoi(v.c_str());
        } else if (a == "--mode") {
            if (!value(mode) || (mode != "rgb" && mode != "gray" && mode != "cmyk"))
                return usage("--mode is rgb, gray or cmyk");
        } else if (a == "--record") {
            if (!value(recordPath)) return usage("--record needs a file");
        } else if (a == "--replay") {
            if (!value(replayPath)) return usage("--replay needs a file");
        } else if (a == "--play") {
            if (!value(play) || (play != "display" && play != "silent")) return usage("--play is display or silent");
        } else if (a == "--window") {
            if (!value(window)) return usage("--window needs an id or none");
        } else if (a == "--big-document") {
            big = true;
        } else if (a == "--common-files") {
            if (!value(commonFiles)) return usage("--common-files needs a folder");
        } else if (a == "--fail-allocation") {
            if (!value(v)) return usage("--fail-allocation needs a number");
            char* end = nullptr;
            failFrom = std::strtoll(v.c_str(), &end, 10);
            // The number must reach the end of the text: "12x" stops at the x and is refused.
            if (!end || *end || failFrom < 0) return usage("--fail-allocation needs a number");
        } else if (a == "--about") {
            about = true;
#ifdef VM_FILTER_HOST_QT
        } else if (a == "--ui-action") {
            if (!value(v) || (v != "apply" && v != "cancel" && v != "close" && v != "none"))
                return usage("--ui-action is apply, cancel, close or none");
            script.action = QString::fromStdString(v);
        } else if (a == "--ui-shortcut") {
            if (!value(v)) return usage("--ui-shortcut needs keys");
            script.shortcut = QString::fromStdString(v);
        } else if (a == "--ui-repeat") {
            // atoi gives 0 for text that does not start with a number, so "abc" is refused
            // together with "0" and negative counts.
            if (!value(v) || std::atoi(v.c_str()) < 1) return usage("--ui-repeat needs a positive number");
            script.repeat = std::atoi(v.c_str());
        } else if (a == "--ui-grab") {
            if (!value(v)) return usage("--ui-grab needs a file");
            script.grabPath = QString::fromStdString(v);
        } else if (a == "--ui-grab-screen") {
            if (!value(v)) return usage("--ui-grab-screen needs a file");
            script.screenGrabPath = QString::fromStdString(v);
        } else if (a == "--ui-about-grab") {
            if (!value(v)) return usage("--ui-about-grab needs a file");
            script.aboutGrabPath = QString::fromStdString(v);
        } else if (a == "--host-window") {
            hostWindow = true;
        } else if (a == "--unlisted-window") {
            unlistedWindow = true;
#endif
        } else if (a == "--help" || a == "-h") {
            return usage(nullptr);
        } else {
            // The joined string is a temporary that lives until the whole return expression is
            // done, so the pointer stays valid while usage() prints it.
            return usage(("unknown option " + a).c_str());
        }
    }
    if (plugin.empty() || input.empty() || output.empty()) return usage("--plugin, --input and --output are needed");

    // The plug-in reads the folder when it first needs its environment.
    if (!commonFiles.empty()) setenv("VM_COMMON_PROGRAM_FILES", commonFiles.c_str(), 1);

    std::string error;
    // The output is checked before the run: a run whose photo cannot be written is not
    // worth making.
    if (!vmhost::checkOutput(output, &error)) {
        std::fprintf(stderr, "vm_filter_host: %s\n", error.c_str());
        return 1;
    }
    vmhost::Document doc;
    if (!vmhost::loadDocument(input, depth, doc, &error)) {
        std::fprintf(stderr, "vm_filter_host: %s\n", error.c_str());
        return 1;
    }
    // Only the mode field changes here, after the photo is loaded. The casts to int give all
    // branches of the conditional one type before the result is narrowed to the 16-bit field.
    doc.mode = static_cast<std::int16_t>(mode == "gray"   ? static_cast<int>(VM_IMAGE_MODE_GRAYSCALE)
                                        : mode == "cmyk" ? static_cast<int>(VM_IMAGE_MODE_CMYK)
                                                         : static_cast<int>(VM_IMAGE_MODE_RGB));
    vmhost::Descriptor replay;
    if (!replayPath.empty() && !vmhost::loadDescriptorFile(replayPath, replay, &error)) {
        std::fprintf(stderr, "vm_filter_host: %s\n", error.c_str());
        return 1;
    }
    vmhost::PluginEntry entry = nullptr;
    if (!vmhost::loadPlugin(plugin, &entry, &error)) {
        std::fprintf(stderr, "vm_filter_host: %s\n", error.c_str());
        return 1;
    }

    // The document is moved into the host, so doc must not be used from here on; the result is
    // read back through host.document().
    vmhost::FilterHost host(std::move(doc), big);
    host.setEntry(entry);
    if (window != "none") {
        char* end = nullptr;
        // Base 0 takes decimal as well as hexadecimal with 0x, so "31" and "0x1f" name the same
        // window. Text without digits gives 0, which the next line refuses along with a real zero.
        const unsigned long long id = std::strtoull(window.c_str(), &end, 0);
        if (!end || *end || id == 0) return usage("--window needs a non-zero id or none");
        host.setWindow(id);
    }
    // The play info goes with a descriptor: without --replay, --play is parsed but has no effect.
    if (!replayPath.empty()) {
        host.setDescriptor(replay);
        host.setPlayInfo(play == "display" ? VM_PLAY_DISPLAY : VM_PLAY_SILENT);
    }
#ifdef VM_FILTER_HOST_QT
    vmhost::UiDriver driver(script);
    // A filter on the application sees the events of all its widgets, also of windows the plug-in
    // opens later. It has to be in place before about() and run(), which open them.
    app.installEventFilter(&driver);
    // Declared outside the block so that the window stays up through the run. Being declared after
    // app, it is also destroyed before it, as a widget must be.
    std::unique_ptr<QLabel> hostView;
    if (hostWindow) {
        // The host's own document window, under the editor.
        hostView = std::make_unique<QLabel>();
        hostView->setWindowTitle(QStringLiteral("vm_filter_host"));
        // The picture is read from the input file again, not from the loaded document. It is
        // fitted into 1000 by 700: a photo of 4000 by 3000 is shown at 933 by 700.
        hostView->setPixmap(QPixmap(QString::fromStdString(input)).scaled(1000, 700, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        hostView->show();
        const auto id = static_cast<std::uint64_t>(hostView->winId());
        std::fprintf(stderr, "vm_filter_host: host window 0x%llx\n", static_cast<unsigned long long>(id));
        if (unlistedWindow) {
            // The plug-in asks the window system for it: it must be shown there first.
            QElapsedTimer waited;
            waited.start();
            // Exposure is reported through the event loop, which is not running yet, so events are
            // pumped by hand. After five seconds the run goes on even if the window was not
            // exposed.
            while (!hostView->windowHandle()->isExposed() && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } else {
            host.setWindow(id);
        }
    }
#endif
    host.failAllocationsFrom(failFrom);
    if (about) host.about();

    const std::int16_t result = host.run();
    std::fprintf(stderr, "vm_filter_host: filter result %d, %lld allocations, %zu buffers left, %lld display calls\n",
                 result, static_cast<long long>(host.allocations()), host.liveBuffers(),
                 static_cast<long long>(host.displayCalls()));
    // The record is saved before the result is looked at, so a failed filter can still leave one.
    // It also means that a missing or unsaved record ends with 1 even where the filter's own
    // failure would give 3.
    if (!recordPath.empty()) {
        vmhost::Descriptor recorded;
        if (!host.recordedDescriptor(recorded)) {
            std::fprintf(stderr, "vm_filter_host: the run recorded no descriptor\n");
            return 1;
        }
        if (!vmhost::saveDescriptorFile(recordPath, recorded, &error)) {
            std::fprintf(stderr, "vm_filter_host: %s\n", error.c_str());
            return 1;
        }
    }
    if (result != 0) {
        // A failed run has no corrected photo to give: an existing output stays as it was.
        if (host.refusedBlock() >= 0)
            std::fprintf(stderr, "vm_filter_host: out of memory: a block of %lld bytes could not be had\n",
                         static_cast<long long>(host.refusedBlock()));
        std::fprintf(stderr, "vm_filter_host: the filter failed; %s was not written\n", output.c_str());
        return 3;
    }
    if (!vmhost::saveDocument(output, host.document(), &error)) {
        std::fprintf(stderr, "vm_filter_host: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
