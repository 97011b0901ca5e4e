// A private X server for a test: Xvfb on a display number it picks itself, reached
// through Xlib, with DISPLAY pointing at it while the object lives. Without Xvfb the
// object has no connection and the test skips.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, Status) must come after every C++ header of the includer.
#include <X11/Xlib.h>
//
#include <X11/Xatom.h>

namespace vmtest {

class PrivateXServer {
public:
    PrivateXServer() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        // Xvfb writes its display number once it accepts connections, so parallel runs
        // never share or race for a display.
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                  "320x240x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (pid_ < 0 || number.empty()) return;
        const std::string display = ":" + number;
        conn_ = XOpenDisplay(display.c_str());
        if (conn_) {
            name_ = display;
            const char* previous = std::getenv("DISPLAY");
            hadDisplay_ = previous != nullptr;
            previous_ = previous ? previous : "";
            setenv("DISPLAY", display.c_str(), 1);
        }
    }
    ~PrivateXServer() {
        if (conn_) XCloseDisplay(conn_);
        if (!name_.empty()) {
            if (hadDisplay_)
                setenv("DISPLAY", previous_.c_str(), 1);
            else
                unsetenv("DISPLAY");
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    Display* connection() const { return conn_; }
    const std::string& name() const { return name_; }
    Window root() const { return DefaultRootWindow(conn_); }

    void setRootProfile(const std::vector<std::uint8_t>& bytes) {
        const Atom atom = XInternAtom(conn_, "_ICC_PROFILE", False);
        XChangeProperty(conn_, root(), atom, XA_CARDINAL, 8, PropModeReplace, bytes.data(),
                        int(bytes.size()));
        XSync(conn_, False);
    }
    void removeRootProperty(const char* name) {
        XDeleteProperty(conn_, root(), XInternAtom(conn_, name, False));
        XSync(conn_, False);
    }
    // A top-level window, mapped or not, owned by `pid` (no _NET_WM_PID when 0).
    Window createWindow(long pid, bool mapped) {
        const Window w = XCreateSimpleWindow(conn_, root(), 0, 0, 40, 30, 0, 0, 0);
        if (pid) {
            const Atom atom = XInternAtom(conn_, "_NET_WM_PID", False);
            const unsigned long value = static_cast<unsigned long>(pid);
            XChangeProperty(conn_, w, atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        }
        if (mapped) XMapWindow(conn_, w);
        XSync(conn_, False);
        return w;
    }
    void destroyWindow(Window w) {
        XDestroyWindow(conn_, w);
        XSync(conn_, False);
    }
    // The window manager's stacking list, bottom first.
    void setStacking(const std::vector<Window>& bottomToTop) {
        const Atom atom = XInternAtom(conn_, "_NET_CLIENT_LIST_STACKING", False);
        std::vector<unsigned long> values(bottomToTop.begin(), bottomToTop.end());
        XChangeProperty(conn_, root(), atom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XSync(conn_, False);
    }

private:
    pid_t pid_ = -1;
    Display* conn_ = nullptr;
    std::string name_, previous_;
    bool hadDisplay_ = false;
};

}  // namespace vmtest
