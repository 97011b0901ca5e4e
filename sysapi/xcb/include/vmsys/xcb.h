// A connection to the X server through libxcb, which is opened at run time: a program or
// plug-in built with this loads on machines without X libraries and there simply finds
// no display. Only what the program asks of the server is here: atoms, properties, the
// children of a window and whether a window exists and is mapped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vmsys::xcb {

using Window = std::uint32_t;
using Atom = std::uint32_t;

class Connection {
public:
    // None when libxcb cannot be opened or the display (the DISPLAY variable when
    // `display` is null) cannot be reached.
    static std::unique_ptr<Connection> open(const char* display = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The root window of the default screen.
    Window root() const { return root_; }
    // The atom of a name; 0 when onlyIfExists is set and no client made it yet.
    Atom atom(const char* name, bool onlyIfExists = true);
    // The bytes of a window's property in 8-, 16- or 32-bit items, in host byte order;
    // false when the window or the property is missing.
    bool property(Window window, Atom property, std::vector<std::uint8_t>& bytes, int* itemBits = nullptr);
    // A property of 32-bit items (CARDINAL, WINDOW), empty when missing or of another size.
    std::vector<std::uint32_t> property32(Window window, Atom property);
    // Replaces a property with 32-bit items of the given type (WINDOW, CARDINAL, ATOM) and
    // waits for the server's answer, so the property is there before any later request of
    // another connection; false when the server refused it (no such window).
    bool setProperty32(Window window, Atom property, Atom type, const std::vector<std::uint32_t>& values);
    // The window's children from the bottom of the stack to the top; false when the
    // window does not exist.
    bool children(Window window, std::vector<Window>& out);
    enum class State { Missing, Unmapped, Mapped };
    State state(Window window);

    // The library's entry points, resolved once per process.
    struct Api;

private:
    Connection(std::shared_ptr<const Api> api, void* connection, Window root);
    std::shared_ptr<const Api> api_;
    void* connection_;
    Window root_;
};

}  // namespace vmsys::xcb
