// Under a bare X server (Xvfb, no window manager) the atoms a window manager would create do not
// exist, and the framework's Linux windowing reads window properties with them unchecked: the
// first popup menu or desktop window then dies of BadAtom. The framework caches its atoms when
// the message system starts, so they are created here, before main, on a connection that stays
// open for the program's life (the server forgets atoms only when its last client leaves).

#if defined(__linux__)
 #include <dlfcn.h>
 #include <cstdlib>
 #include <initializer_list>

namespace travone::test
{
// Reachable for the program's life (external, so the store is kept), hence no leak reported.
void* atomsDisplay = nullptr;
} // namespace travone::test

namespace
{
bool createWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return false;

    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (open == nullptr || intern == nullptr)
        return false;

    auto* display = open (nullptr);
    if (display == nullptr)
        return false;
    travone::test::atomsDisplay = display;

    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        intern (display, name, 0);
    return true;
}

[[maybe_unused]] const bool atomsCreated = createWindowManagerAtoms();
} // namespace
#endif
