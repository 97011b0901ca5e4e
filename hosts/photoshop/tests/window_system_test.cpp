// The host window the plug-in finds without a window in the host record: this process's
// topmost shown top-level window on a private X server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vmps/PluginEnvironment.h"
#include "vmsys/filterhost.h"
//
#include "private_x_server.h"

namespace {

// A window of another process: a child maps its own window (its _NET_WM_PID is the
// child's) and keeps it until the parent lets go.
class ChildWindow {
public:
    explicit ChildWindow(const std::string& display) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            Display* d = XOpenDisplay(display.c_str());
            unsigned long w = 0;
            if (d) {
                w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 20, 20, 0, 0, 0);
                const unsigned long pid = static_cast<unsigned long>(getpid());
                XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&pid), 1);
                XMapWindow(d, w);
                XSync(d, False);
            }
            (void)!write(ready[1], &w, sizeof w);
            char c;
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        if (read(ready[0], &window_, sizeof window_) != sizeof window_) window_ = 0;
        close(ready[0]);
    }
    ~ChildWindow() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    unsigned long window() const { return window_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    unsigned long window_ = 0;
};

TEST(X11HostWindow, TopmostShownWindowOfThisProcess) {
    vmtest::PrivateXServer server;
    if (!server.connection()) GTEST_SKIP() << "no X server could be started";
    vmps::setWindowSystem(nullptr);
    ASSERT_TRUE(vmps::openX11WindowSystem());
    EXPECT_EQ(vmps::findHostWindow(nullptr), 0u);  // nothing of ours yet

    // Created in this order, each on top of the ones before.
    const Window lower = server.createWindow(getpid(), true);
    const Window upper = server.createWindow(getpid(), true);
    const Window hidden = server.createWindow(getpid(), false);
    ChildWindow child(server.name());
    ASSERT_NE(child.window(), 0u);
    const Window gone = server.createWindow(getpid(), true);
    server.destroyWindow(gone);
    const Window anonymous = server.createWindow(0, true);
    (void)anonymous;

    struct Case {
        const char* name;
        std::vector<Window> stacking;  // the window manager's list, bottom first; empty: none
        vmps::WindowId expected;
    };
    const Case cases[] = {
        {"no window manager: the root's children", {}, upper},
        {"the window manager's order wins", {upper, hidden, lower}, lower},
        {"a destroyed window on top is passed over", {lower, upper, gone}, upper},
        {"another process's window on top is passed over", {lower, child.window()}, lower},
        {"only windows of others", {child.window(), anonymous}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stacking.empty())
            server.removeRootProperty("_NET_CLIENT_LIST_STACKING");
        else
            server.setStacking(c.stacking);
        EXPECT_EQ(vmps::findHostWindow(nullptr), c.expected);
    }
    // The root's children from the top: every window of ours, shown or not.
    server.removeRootProperty("_NET_CLIENT_LIST_STACKING");
    EXPECT_EQ(vmps::listProcessTopLevelWindows(), (std::vector<vmps::WindowId>{hidden, upper, lower}));
    // A record that carries a window decides alone.
    VmFilterRecord r{};
    r.structSize = sizeof r;
    VmPlatformData data{0x4242};
    r.platformData = &data;
    EXPECT_EQ(vmps::findHostWindow(&r), 0x4242u);
}

TEST(X11HostWindow, NoDisplayNoWindowSystem) {
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    unsetenv("DISPLAY");
    vmps::setWindowSystem(nullptr);
    EXPECT_FALSE(vmps::openX11WindowSystem());
    EXPECT_EQ(vmps::findHostWindow(nullptr), 0u);
    EXPECT_TRUE(vmps::listProcessTopLevelWindows().empty());
    if (saved) setenv("DISPLAY", previous.c_str(), 1);
}

}  // namespace
