/*
 * Loads libxcb with dlopen on the first open and sends X requests through the function pointers
 * found there, so nothing links against the library. A connection is handed out only after the
 * entry points, the server connection and a screen have been obtained, which is why the other
 * methods use their pointers unchecked. Those methods are synchronous: each sends one request,
 * blocks for its answer and copies what it needs out of the malloc'ed reply before that is freed.
 * A failed request becomes 0, false, an empty list or Missing, without the error's details.
 */
#include "vmsys/xcb.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vmsys::xcb {

// The few entry points used, looked up once per process; the library stays open (Qt's
// platform plug-in may hold it as well).
struct Connection::Api {
    // decltype takes only the type from the xcb header and does not use the function, so these
    // members create no link-time reference to libxcb.
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    decltype(&xcb_change_property_checked) changePropertyChecked = nullptr;
    decltype(&xcb_request_check) requestCheck = nullptr;
    decltype(&xcb_query_tree) queryTree = nullptr;
    decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
    decltype(&xcb_query_tree_children) treeChildren = nullptr;
    decltype(&xcb_query_tree_children_length) treeChildrenLength = nullptr;
    decltype(&xcb_get_window_attributes) getAttributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) getAttributesReply = nullptr;
};

namespace {

// Fn is deduced from the slot, so the cast follows the prototype in the xcb header; the name
// string must be that of the same function, as the compiler cannot compare them.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
    return slot != nullptr;
}

// The outcome of the first call is final: after a failure api stays null and later calls return
// null without another attempt.
std::shared_ptr<const Connection::Api> loadApi() {
    static std::shared_ptr<const Connection::Api> api;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        auto a = std::make_shared<Connection::Api>();
        // One missing symbol rejects the whole table, so a non-null Api has every pointer set. A
        // new member of Api needs its own resolve here to keep that true.
        const bool all = resolve(library, "xcb_connect", a->connect) &&
                         resolve(library, "xcb_connection_has_error", a->hasError) &&
                         resolve(library, "xcb_disconnect", a->disconnect) &&
                         resolve(library, "xcb_get_setup", a->getSetup) &&
                         resolve(library, "xcb_setup_roots_iterator", a->rootsIterator) &&
                         resolve(library, "xcb_intern_atom", a->internAtom) &&
                         resolve(library, "xcb_intern_atom_reply", a->internAtomReply) &&
                         resolve(library, "xcb_get_property", a->getProperty) &&
                         resolve(library, "xcb_get_property_reply", a->getPropertyReply) &&
                         resolve(library, "xcb_get_property_value", a->propertyValue) &&
                         resolve(library, "xcb_get_property_value_length", a->propertyValueLength) &&
                         resolve(library, "xcb_change_property_checked", a->changePropertyChecked) &&
                         resolve(library, "xcb_request_check", a->requestCheck) &&
                         resolve(library, "xcb_query_tree", a->queryTree) &&
                         resolve(library, "xcb_query_tree_reply", a->queryTreeReply) &&
                         resolve(library, "xcb_query_tree_children", a->treeChildren) &&
                         resolve(library, "xcb_query_tree_children_length", a->treeChildrenLength) &&
                         resolve(library, "xcb_get_window_attributes", a->getAttributes) &&
                         resolve(library, "xcb_get_window_attributes_reply", a->getAttributesReply);
        if (all) api = std::move(a);
    });
    return api;
}

// Replies and errors are malloc'ed by libxcb and freed by the caller.
template <typename T>
struct Freed {
    T* p = nullptr;
    ~Freed() { std::free(p); }
};

// The public header holds the connection as void* so that it needs no xcb header; the real type
// comes back here.
xcb_connection_t* conn(void* c) {
    return static_cast<xcb_connection_t*>(c);
}

}  // namespace

// Takes over the connection, which the destructor closes; open passes both pointers non-null.
Connection::Connection(std::shared_ptr<const Api> api, void* connection, Window root)
    : api_(std::move(api)), connection_(connection), root_(root) {}

Connection::~Connection() {
    api_->disconnect(conn(connection_));
}

std::unique_ptr<Connection> Connection::open(const char* display) {
    std::shared_ptr<const Api> api = loadApi();
    if (!api) return nullptr;
    // Without a name libxcb reads DISPLAY; without that either there is nothing to reach.
    if (!display && !std::getenv("DISPLAY")) return nullptr;
    int screen = 0;
    xcb_connection_t* c = api->connect(display, &screen);
    // A failed connection is still an object that must be disconnected.
    if (!c) return nullptr;
    if (api->hasError(c)) {
        api->disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = api->rootsIterator(api->getSetup(c));
    for (int i = 0; i < screen && it.rem > 0; ++i) {
        ++it.data;
        --it.rem;
    }
    // No Connection owns c yet, so this exit has to disconnect by hand.
    if (it.rem <= 0 || !it.data) {
        api->disconnect(c);
        return nullptr;
    }
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<Connection>(new Connection(std::move(api), c, it.data->root));
}

// With onlyIfExists false the server creates a missing atom. A null name or a failed request also
// gives 0, which property and setProperty32 reject without asking the server.
Atom Connection::atom(const char* name, bool onlyIfExists) {
    if (!name) return 0;
    const xcb_intern_atom_cookie_t cookie = api_->internAtom(
        conn(connection_), onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Freed<xcb_generic_error_t> error;
    Freed<xcb_intern_atom_reply_t> reply{api_->internAtomReply(conn(connection_), cookie, &error.p)};
    return reply.p ? reply.p->atom : 0;
}

bool Connection::property(Window window, Atom property, std::vector<std::uint8_t>& bytes, int* itemBits) {
    bytes.clear();
    if (itemBits) *itemBits = 0;
    if (!property) return false;
    // The whole value in one reply: the length is counted in 32-bit units, and 64 MB is
    // more than any property this program reads.
    constexpr std::uint32_t kMaxUnits = (64u << 20) / 4;
    const xcb_get_property_cookie_t cookie =
        api_->getProperty(conn(connection_), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxUnits);
    Freed<xcb_generic_error_t> error;
    Freed<xcb_get_property_reply_t> reply{api_->getPropertyReply(conn(connection_), cookie, &error.p)};
    // A missing property still gets a reply, with type None and format 0. One that exists but is
    // empty has a type and a format, so it returns true with no bytes.
    if (!reply.p || reply.p->type == XCB_NONE || reply.p->format == 0) return false;
    // This length is in bytes, not items: three 32-bit items give 12.
    const int length = api_->propertyValueLength(reply.p);
    const auto* value = static_cast<const std::uint8_t*>(api_->propertyValue(reply.p));
    if (length > 0 && value) bytes.assign(value, value + length);
    if (itemBits) *itemBits = reply.p->format;
    return true;
}

std::vector<std::uint32_t> Connection::property32(Window window, Atom property) {
    std::vector<std::uint8_t> bytes;
    int bits = 0;
    std::vector<std::uint32_t> out;
    // The parameter hides the method of the same name, hence this->.
    if (!this->property(window, property, bytes, &bits) || bits != 32) return out;
    // 12 bytes become 3 values. They are already in host order, so a plain copy is enough.
    out.resize(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

bool Connection::setProperty32(Window window, Atom property, Atom type, const std::vector<std::uint32_t>& values) {
    if (!window || !property || !type) return false;
    // The length passed is the number of 32-bit items, not bytes. An empty vector leaves the
    // property present with no items.
    const xcb_void_cookie_t cookie =
        api_->changePropertyChecked(conn(connection_), XCB_PROP_MODE_REPLACE, window, property, type, 32,
                                    static_cast<std::uint32_t>(values.size()), values.data());
    // The checked form of the request keeps its error for this call, which blocks until the
    // outcome is known; an unchecked error would arrive in the event queue instead.
    Freed<xcb_generic_error_t> error{api_->requestCheck(conn(connection_), cookie)};
    return error.p == nullptr;
}

bool Connection::children(Window window, std::vector<Window>& out) {
    out.clear();
    const xcb_query_tree_cookie_t cookie = api_->queryTree(conn(connection_), window);
    Freed<xcb_generic_error_t> error;
    Freed<xcb_query_tree_reply_t> reply{api_->queryTreeReply(conn(connection_), cookie, &error.p)};
    if (!reply.p) return false;
    // The list lies inside the reply, so it is copied before reply goes out of scope. A window
    // without children returns true with out empty.
    const xcb_window_t* list = api_->treeChildren(reply.p);
    const int n = api_->treeChildrenLength(reply.p);
    if (list && n > 0) out.assign(list, list + n);
    return true;
}

Connection::State Connection::state(Window window) {
    if (window == 0) return State::Missing;
    const xcb_get_window_attributes_cookie_t cookie = api_->getAttributes(conn(connection_), window);
    Freed<xcb_generic_error_t> error;
    Freed<xcb_get_window_attributes_reply_t> reply{
        api_->getAttributesReply(conn(connection_), cookie, &error.p)};
    if (!reply.p) return State::Missing;
    // A window that is mapped under an unmapped ancestor is reported by X as unviewable and counts
    // as Mapped here, so Mapped does not mean visible on screen.
    return reply.p->map_state == XCB_MAP_STATE_UNMAPPED ? State::Unmapped : State::Mapped;
}

}  // namespace vmsys::xcb
