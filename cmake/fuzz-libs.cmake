# VELQUIST_FUZZ_LIBS=PREFIX: zlib, libpng, libjpeg and FreeType are the static,
# instrumented libraries that tools/fuzz-libs.sh built into PREFIX instead of
# the system's, so that the fuzzers' coverage reaches into the decoders.  The
# find modules take a library and header location that is already set, so
# the imported targets PNG::PNG, JPEG::JPEG, Freetype::Freetype and
# ZLIB::ZLIB point at PREFIX (forced, in case the build tree was configured
# against the system's libraries before).
set(fuzz_libs ${VELQUIST_FUZZ_LIBS})
foreach(file lib/libz.a lib/libpng16.a lib/libjpeg.a lib/libfreetype.a include/png.h)
    if(NOT EXISTS ${fuzz_libs}/${file})
        message(FATAL_ERROR "VELQUIST_FUZZ_LIBS: no ${fuzz_libs}/${file} (tools/fuzz-libs.sh makes it)")
    endif()
endforeach()
foreach(lib ZLIB:libz PNG:libpng16 JPEG:libjpeg FREETYPE:libfreetype)
    string(REPLACE ":" ";" lib ${lib})
    list(GET lib 0 var)
    list(GET lib 1 file)
    foreach(suffix "" _RELEASE _DEBUG)
        set(${var}_LIBRARY${suffix} ${fuzz_libs}/lib/${file}.a CACHE FILEPATH "" FORCE)
    endforeach()
endforeach()
set(ZLIB_INCLUDE_DIR ${fuzz_libs}/include CACHE PATH "" FORCE)
set(PNG_PNG_INCLUDE_DIR ${fuzz_libs}/include CACHE PATH "" FORCE)
set(JPEG_INCLUDE_DIR ${fuzz_libs}/include CACHE PATH "" FORCE)
set(FREETYPE_INCLUDE_DIR_ft2build ${fuzz_libs}/include/freetype2 CACHE PATH "" FORCE)
set(FREETYPE_INCLUDE_DIR_freetype2 ${fuzz_libs}/include/freetype2 CACHE PATH "" FORCE)

# The static FreeType was built with zlib (and nothing else besides).
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
