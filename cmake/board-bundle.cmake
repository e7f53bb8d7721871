# The board bundle: the stripped static programs and the font under
# velquist/ of the build tree, the directory that is copied to the board.
set(bundle ${CMAKE_BINARY_DIR}/velquist)
add_custom_target(board-bundle
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${bundle}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/data/fonts
    COMMAND ${CMAKE_STRIP} -o ${bundle}/velquist $<TARGET_FILE:velquist>
    COMMAND ${CMAKE_STRIP} -o ${bundle}/velquistd $<TARGET_FILE:velquistd>
    COMMAND ${CMAKE_STRIP} -o ${bundle}/velquist-write $<TARGET_FILE:velquist-write>
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/fonts/decker.ttf
            ${bundle}/data/fonts/decker.ttf
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${bundle}/velquist -DREADELF=${CMAKE_READELF}
            -P ${PROJECT_SOURCE_DIR}/cmake/describe-program.cmake
    COMMAND ${CMAKE_COMMAND} -E echo
            "Copy ${bundle}/ to /opt/velquist on the board (or start the programs from the directory it is copied to)."
    DEPENDS velquist velquistd velquist-write
    VERBATIM)
