# FFTW3 single precision, linked statically into everything that links travone_fftw: the
# framework's dsp::FFT (JUCE_DSP_USE_STATIC_FFTW) and our own transforms. On Linux this is
# Debian's libfftw3-dev; for Windows the cross-built copy in the prefix.
find_path(TRAVONE_FFTW_INCLUDE_DIR fftw3.h REQUIRED)
find_library(TRAVONE_FFTW3F_LIBRARY NAMES libfftw3f.a REQUIRED)

add_library(travone_fftw INTERFACE)
target_include_directories(travone_fftw SYSTEM INTERFACE "${TRAVONE_FFTW_INCLUDE_DIR}")
target_link_libraries(travone_fftw INTERFACE "${TRAVONE_FFTW3F_LIBRARY}")
target_compile_definitions(travone_fftw INTERFACE JUCE_DSP_USE_STATIC_FFTW=1)
if(NOT WIN32)
    target_link_libraries(travone_fftw INTERFACE m)
    # Keep FFTW's symbols inside the plug-in, so that a host's own FFTW is never bound in their place.
    target_link_options(travone_fftw INTERFACE "LINKER:--exclude-libs,libfftw3f.a")
endif()
