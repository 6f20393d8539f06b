#pragma once

// Helpers for editor tests: render a component into an image, keep it as a PNG under the build
// tree for a person to look at, and read chosen pixels.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

namespace meridon::test
{

/** The folder where UI tests keep their screenshots (created on first use). */
inline juce::File uiArtefactsFolder()
{
    const auto* tmp = std::getenv ("TRAVONE_TEST_TMP");
    auto base = tmp != nullptr ? juce::File (juce::String (tmp)) : juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto dir = base.getSiblingFile ("ui-artefacts");
    dir.createDirectory();
    return dir;
}

/** Paints the component (and its children) into an ARGB image of its size, at scale 1. */
inline juce::Image renderComponent (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, std::max (1, component.getWidth()), std::max (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

/** Writes the image as name.png into the artefacts folder and returns the file. */
inline juce::File savePng (const juce::Image& image, const juce::String& name)
{
    auto file = uiArtefactsFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

/** Renders the component, keeps the PNG under name and returns the image. */
inline juce::Image snapshot (juce::Component& component, const juce::String& name)
{
    auto image = renderComponent (component);
    savePng (image, name);
    return image;
}

/** Largest channel difference between two colours, ignoring alpha. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

/** True when the region holds a pixel far (more than tolerance per channel) from the colour:
    something, e.g. text, was drawn over a plain background. */
inline bool regionHasPixelUnlike (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) > tolerance)
                return true;
    return false;
}

/** Call before a test puts a window on an X display. Test programs are not JUCE applications, so
    JUCE leaves Xlib's default error handler in place, which ends the program on any protocol
    error; and a bare X server without a window manager lacks atoms (WM_PROTOCOLS) that JUCE sets
    on every new window. The handler installed here reports such errors and carries on. */
inline void tolerateBareXServer()
{
#if JUCE_LINUX
    [[maybe_unused]] static const bool installed = []
    {
        struct ErrorEvent { int type; void* display; unsigned long resource, serial; unsigned char error, request, minor; };
        using Handler = int (*) (void*, ErrorEvent*);
        using SetHandler = Handler (*) (Handler);
        auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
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
    }();
#endif
}

} // namespace meridon::test
