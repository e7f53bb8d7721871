# The board bundle: the stripped static programs and the font under
# velquist/ of the build tree, the directory that is copied to the board.
set(bundle ${CMAKE_BINARY_DIR}/velquist)

# The bundle's font is cut to the Latin, Greek and Cyrillic scripts (with
# their combining marks) and common punctuation and currency signs: about a
# fifth of the full font, which stays in data/fonts/ of the checkout.
option(VELQUIST_BOARD_FULL_FONT "Put the whole font into the board bundle instead of its cut" OFF)
set(VELQUIST_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with fontTools (python3-fonttools)")
set(font_source ${PROJECT_SOURCE_DIR}/data/fonts/decker.ttf)
set(font_cut ${CMAKE_BINARY_DIR}/decker-cut.ttf)
add_custom_command(OUTPUT ${font_cut}
    COMMAND ${VELQUIST_PYTHON} -m fontTools.subset ${font_source}
            "--unicodes=U+0020-007E,U+00A0-024F,U+0300-036F,U+0370-03FF,U+0400-052F,U+1E00-1EFF,U+2000-206F,U+20A0-20CF,U+2116,U+2122"
            "--layout-features=*" --output-file=${font_cut}
    DEPENDS ${font_source}
    COMMENT "Cutting the board bundle's font"
    VERBATIM)
if(VELQUIST_BOARD_FULL_FONT)
    set(bundle_font ${font_source})
else()
    set(bundle_font ${font_cut})
endif()
add_custom_target(board-bundle
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${bundle}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/data/fonts
    COMMAND ${CMAKE_STRIP} -o ${bundle}/velquist $<TARGET_FILE:velquist>
    COMMAND ${CMAKE_STRIP} -o ${bundle}/velquistd $<TARGET_FILE:velquistd>
    COMMAND ${CMAKE_STRIP} -o ${bundle}/velquist-write $<TARGET_FILE:velquist-write>
    COMMAND ${CMAKE_STRIP} -o ${bundle}/velquist-demo $<TARGET_FILE:velquist-demo>
    COMMAND ${CMAKE_COMMAND} -E copy ${bundle_font} ${bundle}/data/fonts/decker.ttf
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${bundle}/velquist -DREADELF=${CMAKE_READELF}
            -P ${PROJECT_SOURCE_DIR}/cmake/describe-program.cmake
    COMMAND ${CMAKE_COMMAND} -E echo
            "Copy ${bundle}/ to /opt/velquist on the board (or start the programs from the directory it is copied to)."
    DEPENDS velquist velquistd velquist-write velquist-demo ${bundle_font}
    VERBATIM)
