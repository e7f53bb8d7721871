# VELQUIST_BOARD_LIBS=PREFIX: FreeType, libpng, libjpeg and LZ4 are the static
# libraries that tools/board-libs.sh built for the board's CPU into PREFIX
# instead of the armel packages' (a section per function, FreeType with what
# a TrueType face takes and with the same pixels as the PC's).  The find
# modules take a library and header location that is already set (forced,
# in case the build tree was configured against the packages' libraries
# before).
set(board_libs ${VELQUIST_BOARD_LIBS})
foreach(file lib/libfreetype.a include/freetype2/ft2build.h lib/libpng16.a include/png.h
             lib/libjpeg.a include/jpeglib.h lib/liblz4.a include/lz4.h)
    if(NOT EXISTS ${board_libs}/${file})
        message(FATAL_ERROR
                "VELQUIST_BOARD_LIBS: no ${board_libs}/${file} (tools/board-libs.sh makes it)")
    endif()
endforeach()
foreach(suffix "" _RELEASE _DEBUG)
    set(FREETYPE_LIBRARY${suffix} ${board_libs}/lib/libfreetype.a CACHE FILEPATH "" FORCE)
    set(PNG_LIBRARY${suffix} ${board_libs}/lib/libpng16.a CACHE FILEPATH "" FORCE)
    set(JPEG_LIBRARY${suffix} ${board_libs}/lib/libjpeg.a CACHE FILEPATH "" FORCE)
endforeach()
set(FREETYPE_INCLUDE_DIR_ft2build ${board_libs}/include/freetype2 CACHE PATH "" FORCE)
set(FREETYPE_INCLUDE_DIR_freetype2 ${board_libs}/include/freetype2 CACHE PATH "" FORCE)
set(PNG_PNG_INCLUDE_DIR ${board_libs}/include CACHE PATH "" FORCE)
set(JPEG_INCLUDE_DIR ${board_libs}/include CACHE PATH "" FORCE)
set(VELQUIST_LZ4 ${board_libs}/lib/liblz4.a CACHE FILEPATH "" FORCE)
set(VELQUIST_LZ4_INCLUDE ${board_libs}/include CACHE PATH "" FORCE)

# The static FreeType and libpng were built with zlib (and nothing else).
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
