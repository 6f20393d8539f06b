# The JUCE modules are compiled once into static libraries that every target links, so the
# plug-in, the standalone, the tests and the benchmarks share one set of module objects.

set(TRAVONE_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
    juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_devices
    juce::juce_audio_formats juce::juce_audio_processors juce::juce_audio_utils juce::juce_dsp)

set(TRAVONE_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

if(WIN32)
    set(ZLIB_USE_STATIC_LIBS ON)
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    find_package(FLAC CONFIG REQUIRED)
    set(TRAVONE_JUCE_SYSTEM_LIBS ZLIB::ZLIB PNG::PNG JPEG::JPEG FLAC::FLAC)
else()
    pkg_check_modules(TRAVONE_FLAC REQUIRED IMPORTED_TARGET flac)
    pkg_check_modules(TRAVONE_ZLIB REQUIRED IMPORTED_TARGET zlib)
    set(TRAVONE_JUCE_SYSTEM_LIBS juce::pkgconfig_JUCE_IMG_LINUX_DEPS PkgConfig::TRAVONE_ZLIB PkgConfig::TRAVONE_FLAC)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/TravoneFftw.cmake")

# name: target to create; extra definitions follow (for example plug-in hosting for the test host).
function(travone_add_juce_library name)
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE ${TRAVONE_JUCE_MODULES}
        PUBLIC juce::juce_recommended_config_flags ${TRAVONE_JUCE_SYSTEM_LIBS} travone_fftw)
    target_compile_definitions(${name} PUBLIC ${TRAVONE_JUCE_DEFINITIONS} ${ARGN})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # Re-export what the modules need so that code linking this library sees the same configuration.
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
endfunction()

travone_add_juce_library(travone_juce JUCE_PLUGINHOST_VST3=0)

# Our own code: warnings on, JUCE's headers seen as system headers.
add_library(travone_warnings INTERFACE)
target_link_libraries(travone_warnings INTERFACE juce::juce_recommended_warning_flags)
target_compile_options(travone_warnings INTERFACE -Wno-unused-parameter)

# name: target to create from the sources of the current folder. With EXCLUDE, the files whose
# names follow are left to another target of the same folder; with ONLY, just those files are used.
function(travone_add_folder_library name)
    cmake_parse_arguments(arg "" "" "EXCLUDE;ONLY" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    if(arg_ONLY)
        set(picked)
        foreach(f IN LISTS arg_ONLY)
            list(APPEND picked "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
        endforeach()
        set(sources ${picked})
    endif()
    foreach(f IN LISTS arg_EXCLUDE)
        list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
    endforeach()
    set(compiled ${sources})
    list(FILTER compiled INCLUDE REGEX "\\.cpp$")
    if(NOT compiled)
        list(APPEND sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC travone_juce PRIVATE travone_warnings)
endfunction()
