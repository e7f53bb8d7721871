# Makes a closed copy of a static library: every member linked into one
# relocatable object, in which only the names listed in NAMES stay global;
# every other name of the library becomes local, so that a program linking
# the copy can define its own names of the same spelling.  Section groups
# are dissolved, so that no local definition sits in a group that a
# program's own copy of the same group could replace.
#
#   cmake -DARCHIVE=in.a -DOUTPUT=out.a -DNAMES=names.txt -DCOMPILER=c++
#         -DOBJCOPY=objcopy -DAR=ar -DRANLIB=ranlib -P close-archive.cmake
foreach(var ARCHIVE OUTPUT NAMES COMPILER OBJCOPY AR)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "close-archive: ${var} not given")
    endif()
endforeach()

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
get_filename_component(out_name "${OUTPUT}" NAME_WE)
set(object "${out_dir}/${out_name}.o")
file(MAKE_DIRECTORY "${out_dir}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " line)
        message(FATAL_ERROR "close-archive: ${line} failed (${result})")
    endif()
endfunction()

run(${COMPILER} -r -nostdlib -Wl,--force-group-allocation -Wl,--whole-archive "${ARCHIVE}"
    -Wl,--no-whole-archive -o "${object}")
run(${OBJCOPY} "--keep-global-symbols=${NAMES}" "${object}")
file(REMOVE "${OUTPUT}")
run(${AR} qc "${OUTPUT}" "${object}")
if(DEFINED RANLIB AND NOT "${RANLIB}" STREQUAL "" AND NOT "${RANLIB}" STREQUAL ":")
    run(${RANLIB} "${OUTPUT}")
endif()
file(REMOVE "${object}")
