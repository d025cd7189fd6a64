# libvterm built from its source (fuzz/run unpacks Debian's source of the installed version), with the project's
# compile options, so that the sanitizers of a fuzzing build see its memory accesses. It takes the place of the
# system library under the same target name.
enable_language(C)
file(GLOB korvane_vterm_sources CONFIGURE_DEPENDS ${KORVANE_VTERM_SOURCE_DIR}/src/*.c)
if(NOT korvane_vterm_sources)
    message(FATAL_ERROR "no libvterm source in ${KORVANE_VTERM_SOURCE_DIR}")
endif()
add_library(KorvaneVTermFromSource STATIC ${korvane_vterm_sources})
target_include_directories(KorvaneVTermFromSource PUBLIC ${KORVANE_VTERM_SOURCE_DIR}/include
                           PRIVATE ${KORVANE_VTERM_SOURCE_DIR}/src)
set_target_properties(KorvaneVTermFromSource PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
# Its own warnings are not ours to mend.
target_compile_options(KorvaneVTermFromSource PRIVATE -w)
add_library(PkgConfig::VTERM INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::VTERM INTERFACE KorvaneVTermFromSource)
