# Prints one line about an ELF program: class, machine, linking, symbols and
# size, read with binutils' readelf.
#   cmake -DPROGRAM=FILE -DREADELF=READELF -P describe-program.cmake
execute_process(COMMAND ${READELF} -h -l -S -W ${PROGRAM}
                OUTPUT_VARIABLE elf RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()
string(REGEX MATCH "Class: *([A-Z0-9]+)" _ "${elf}")
set(class ${CMAKE_MATCH_1})
string(REGEX MATCH "Machine: *([^\n]+)" _ "${elf}")
set(machine ${CMAKE_MATCH_1})
if(elf MATCHES "\n *INTERP ")
    set(linking "dynamically linked")
else()
    set(linking "statically linked")
endif()
if(elf MATCHES "\\.symtab")
    set(symbols "not stripped")
else()
    set(symbols "stripped")
endif()
file(SIZE ${PROGRAM} size)
message("${PROGRAM}: ${class} ${machine}, ${linking}, ${symbols}, ${size} bytes")
