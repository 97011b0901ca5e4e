// The display profile from a real X server: a private Xvfb started for the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "vmsys/colour.h"

// Xlib's macros (None, Bool, Status) must come after every C++ header.
#include <X11/Xlib.h>
//
#include <X11/Xatom.h>

namespace vc = vmsys::colour;

namespace {

class PrivateXServer {
public:
    PrivateXServer() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        // Xvfb picks a free display itself and writes its number once it accepts
        // connections, so parallel runs never share or race for a display.
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                  "64x64x24", static_cast<char*>(nullptr));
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
            previous_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
            setenv("DISPLAY", display.c_str(), 1);
        }
    }
    ~PrivateXServer() {
        if (conn_) XCloseDisplay(conn_);
        if (!name_.empty()) {
            if (previous_.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", previous_.c_str(), 1);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Display* connection() const { return conn_; }

    void setRootProfile(const vc::ProfileBytes& bytes) {
        const Atom atom = XInternAtom(conn_, "_ICC_PROFILE", False);
        XChangeProperty(conn_, DefaultRootWindow(conn_), atom, XA_CARDINAL, 8, PropModeReplace, bytes.data(),
                        int(bytes.size()));
        XSync(conn_, False);
    }

private:
    pid_t pid_ = -1;
    Display* conn_ = nullptr;
    std::string name_, previous_;
};

TEST(DisplayProfile, RootWindowPropertyAndSetting) {
    PrivateXServer server;
    if (!server.connection()) GTEST_SKIP() << "no X server could be started";
    EXPECT_TRUE(vc::displayProfile("").empty());  // no property yet: identity

    const vc::ProfileBytes adobe = vc::buildProfile(vc::StandardProfile::AdobeCompatible);
    server.setRootProfile(adobe);
    EXPECT_EQ(vc::displayProfile(""), adobe);

    const vc::ProfileBytes prophoto = vc::buildProfile(vc::StandardProfile::ProPhoto);
    const std::string setting = ::testing::TempDir() + "/display_setting.icm";
    ASSERT_TRUE(vc::writeProfileFile(prophoto, setting));
    EXPECT_EQ(vc::displayProfile(setting), prophoto);
    EXPECT_EQ(vc::displayProfile("/nonexistent.icm"), adobe);

    server.setRootProfile(vc::ProfileBytes(300, 0x33));  // not a profile
    EXPECT_TRUE(vc::displayProfile("").empty());
}

}  // namespace
