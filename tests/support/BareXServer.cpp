// Test programs that put windows on a bare X server (Xvfb, no window manager) link this file.
//
// The atoms a window manager would create do not exist there, and the framework's Linux
// windowing reads window properties with them unchecked: the first popup menu or desktop window
// then dies of BadAtom. The framework caches its atoms when the message system starts, so they
// are created here, before main, on a connection that stays open for the program's life (the
// server forgets atoms only when its last client leaves).
//
// Test programs are not JUCE applications either, so the framework leaves Xlib's default error
// handler in place, which ends the program on any protocol error (as when a window's creation
// sets a property through an atom not yet known). A host would ignore such errors; the handler
// installed here reports the first few and carries on.

#if defined(__linux__)
 #include <dlfcn.h>
 #include <cstdio>
 #include <cstdlib>
 #include <initializer_list>

namespace travone::test
{
// Reachable for the program's life (external, so the store is kept), hence no leak reported.
void* atomsDisplay = nullptr;
} // namespace travone::test

namespace
{
void* openX11()
{
    return dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
}

bool tolerateXErrors()
{
    struct ErrorEvent { int type; void* display; unsigned long resource, serial; unsigned char error, request, minor; };
    using Handler = int (*) (void*, ErrorEvent*);
    using SetHandler = Handler (*) (Handler);
    auto* x11 = openX11();
    auto set = x11 != nullptr ? reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")) : nullptr;
    if (set == nullptr)
        return false;
    set ([] (void*, ErrorEvent* e)
         {
             static int reported = 0;
             if (++reported <= 3)
                 std::fprintf (stderr, "X error %d (request %d) ignored%s\n", (int) e->error, (int) e->request,
                               reported == 3 ? "; further ones are not reported" : "");
             return 0;
         });
    return true;
}

bool createWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return false;

    auto* x11 = openX11();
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

[[maybe_unused]] const bool errorsTolerated = tolerateXErrors();
[[maybe_unused]] const bool atomsCreated = createWindowManagerAtoms();
} // namespace
#endif
