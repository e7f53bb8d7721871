# VELQUIST_BOARD_FREETYPE=PREFIX: FreeType is the static library that
# tools/board-freetype.sh built for the board's CPU into PREFIX instead of the
# armel package's, so that text has the same pixels on the board as on the
# PC.  The find module takes a library and header location that is already
# set (forced, in case the build tree was configured against the package's
# library before).
set(board_freetype ${VELQUIST_BOARD_FREETYPE})
foreach(file lib/libfreetype.a include/freetype2/ft2build.h)
    if(NOT EXISTS ${board_freetype}/${file})
        message(FATAL_ERROR
                "VELQUIST_BOARD_FREETYPE: no ${board_freetype}/${file} (tools/board-freetype.sh makes it)")
    endif()
endforeach()
foreach(suffix "" _RELEASE _DEBUG)
    set(FREETYPE_LIBRARY${suffix} ${board_freetype}/lib/libfreetype.a CACHE FILEPATH "" FORCE)
endforeach()
set(FREETYPE_INCLUDE_DIR_ft2build ${board_freetype}/include/freetype2 CACHE PATH "" FORCE)
set(FREETYPE_INCLUDE_DIR_freetype2 ${board_freetype}/include/freetype2 CACHE PATH "" FORCE)

# The static FreeType was built with zlib (and nothing else besides).
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
