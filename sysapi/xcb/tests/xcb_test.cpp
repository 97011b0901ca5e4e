// The run-time libxcb connection against a private Xvfb, set up through Xlib.
#include "vmsys/xcb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
//
#include "private_x_server.h"

namespace xcb = vmsys::xcb;

namespace {

TEST(XcbConnection, NoDisplayMeansNoConnection) {
    // The value is copied before unsetenv, because the pointer getenv returned may go stale once
    // the environment changes. The pointer itself is later only tested against null.
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(xcb::Connection::open(), nullptr);
    if (saved) setenv("DISPLAY", previous.c_str(), 1);
    // A display nobody serves.
    EXPECT_EQ(xcb::Connection::open(":987"), nullptr);
}

TEST(XcbConnection, PropertiesChildrenAndWindowStates) {
    vmtest::PrivateXServer server;
    if (!server.connection()) GTEST_SKIP() << "no X server could be started";
    // No display is named, so this depends on DISPLAY, which the PrivateXServer constructor has
    // already pointed at its own Xvfb. The server object must therefore exist first.
    std::unique_ptr<xcb::Connection> x = xcb::Connection::open();
    ASSERT_TRUE(x);
    EXPECT_EQ(x->root(), server.root());
    EXPECT_EQ(x->atom("_VM_NEVER_MADE"), 0u);  // only if it exists
    EXPECT_NE(x->atom("_VM_MADE_NOW", false), 0u);

    // The 250 and the 0 show that bytes above 127 survive and that a zero does not end the value.
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 250, 0, 7};
    server.setRootProfile(bytes);
    std::vector<std::uint8_t> read;
    int bits = 0;
    ASSERT_TRUE(x->property(x->root(), x->atom("_ICC_PROFILE"), read, &bits));
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(bits, 8);
    server.removeRootProperty("_ICC_PROFILE");
    // `read` still holds the six bytes of the earlier call, so finding it empty afterwards proves
    // that a failed read clears it.
    EXPECT_FALSE(x->property(x->root(), x->atom("_ICC_PROFILE"), read));
    EXPECT_TRUE(read.empty());

    const Window shown = server.createWindow(getpid(), true);
    // 4242 is only a number stored in the property; no such process has to exist.
    const Window hidden = server.createWindow(4242, false);
    const Window gone = server.createWindow(0, true);
    // Destroying a real window gives an id that was once valid, which the calls below must report
    // as missing instead of failing some other way.
    server.destroyWindow(gone);
    EXPECT_EQ(x->property32(shown, x->atom("_NET_WM_PID")),
              std::vector<std::uint32_t>{std::uint32_t(getpid())});
    EXPECT_EQ(x->property32(hidden, x->atom("_NET_WM_PID")), std::vector<std::uint32_t>{4242u});
    EXPECT_TRUE(x->property32(gone, x->atom("_NET_WM_PID")).empty());
    EXPECT_EQ(x->state(shown), xcb::Connection::State::Mapped);
    EXPECT_EQ(x->state(hidden), xcb::Connection::State::Unmapped);
    EXPECT_EQ(x->state(gone), xcb::Connection::State::Missing);

    // Children come bottom first: the later window lies on top.
    std::vector<xcb::Window> children;
    ASSERT_TRUE(x->children(x->root(), children));
    EXPECT_EQ(children, (std::vector<xcb::Window>{xcb::Window(shown), xcb::Window(hidden)}));
    EXPECT_FALSE(x->children(gone, children));

    // A written property is on the server when the call returns, for every other client.
    const xcb::Atom transientFor = 68, windowType = 33;  // WM_TRANSIENT_FOR, WINDOW: predefined atoms
    ASSERT_TRUE(x->setProperty32(hidden, transientFor, windowType, {xcb::Window(shown)}));
    std::unique_ptr<xcb::Connection> other = xcb::Connection::open();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->property32(hidden, transientFor), std::vector<std::uint32_t>{std::uint32_t(shown)});
    EXPECT_FALSE(x->setProperty32(gone, transientFor, windowType, {xcb::Window(shown)}));
    // Atom 0 is X11's None and names no property, so this write must fail although the window
    // exists.
    EXPECT_FALSE(x->setProperty32(hidden, 0, windowType, {1u}));
}

}  // namespace
