# SPDX-License-Identifier: MIT
# CMake functions for game projects that build sprite banks, installed with
# the bankjoin package (find_package(bankjoin CONFIG) includes this file):
#
#   bankjoin_add_bank(<target> OUTPUT <bank> SOURCES <files...>
#                     [HEADER <h>] [JSON <file>] [CELL <WxH>] [MAX_CLUTS <n>] [CLUT <bank>])
#   bankjoin_merge_banks(<target> OUTPUT <bank> INPUTS <banks...>)
#
# Each makes <target>, built by default, that runs bankjoin::bankmake or
# bankjoin::bankjoin when one of the files it reads changed. Relative SOURCES,
# INPUTS and CLUT are taken from the calling source directory (or, when no
# such file exists there but another bank function makes it, from where that
# function put it); relative OUTPUT, HEADER and JSON go to the calling build
# directory. bankmake writes a dependency file (--depfile), so that a sheet
# named only inside a sprite-sheet JSON file is a dependency too; a file name
# that make or Ninja would misread there stops the build with bankmake's
# message, and CMake's own rewriting of the file misreads a few more (see
# CMAKE in bankmake(1)).
include_guard(GLOBAL)

# A path made whole: relative to `base`.
function(_bankjoin_whole_path out path base)
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE whole)
    set(${out} "${whole}" PARENT_SCOPE)
endfunction()

# An input: a file of the source directory, or a bank another function makes.
function(_bankjoin_input out path)
    _bankjoin_whole_path(in_source "${path}" "${CMAKE_CURRENT_SOURCE_DIR}")
    _bankjoin_whole_path(in_build "${path}" "${CMAKE_CURRENT_BINARY_DIR}")
    get_property(made GLOBAL PROPERTY "_bankjoin_made:${in_build}")
    if(NOT IS_ABSOLUTE "${path}" AND NOT EXISTS "${in_source}" AND made)
        set(${out} "${in_build}" PARENT_SCOPE)
    else()
        set(${out} "${in_source}" PARENT_SCOPE)
    endif()
endfunction()

# The target that makes `file`, if a bank function does: depended on, so that
# a bank made in another directory is made first.
function(_bankjoin_depend_on_maker target file)
    get_property(maker GLOBAL PROPERTY "_bankjoin_made:${file}")
    if(maker)
        add_dependencies(${target} ${maker})
    endif()
endfunction()

function(bankjoin_add_bank target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;HEADER;JSON;CELL;MAX_CLUTS;CLUT" "SOURCES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "bankjoin_add_bank: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_OUTPUT OR NOT arg_SOURCES)
        message(FATAL_ERROR "bankjoin_add_bank(${target}): OUTPUT and SOURCES are needed")
    endif()
    if(NOT TARGET bankjoin::bankmake)
        message(FATAL_ERROR "bankjoin_add_bank: bankjoin::bankmake is not known; use find_package(bankjoin CONFIG)")
    endif()

    _bankjoin_whole_path(bank "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
    set(outputs "${bank}")
    set(command bankjoin::bankmake -o "${bank}")
    if(arg_HEADER)
        _bankjoin_whole_path(header "${arg_HEADER}" "${CMAKE_CURRENT_BINARY_DIR}")
        list(APPEND outputs "${header}")
        list(APPEND command --header "${header}")
    endif()
    if(arg_JSON)
        _bankjoin_whole_path(json "${arg_JSON}" "${CMAKE_CURRENT_BINARY_DIR}")
        list(APPEND outputs "${json}")
        list(APPEND command --json "${json}")
    endif()
    if(arg_CELL)
        list(APPEND command --cell "${arg_CELL}")
    endif()
    if(arg_MAX_CLUTS)
        list(APPEND command --max-cluts "${arg_MAX_CLUTS}")
    endif()
    set(depends "")
    if(arg_CLUT)
        _bankjoin_input(clut "${arg_CLUT}")
        list(APPEND command --clut "${clut}")
        list(APPEND depends "${clut}")
    endif()
    set(sources "")
    foreach(source IN LISTS arg_SOURCES)
        _bankjoin_input(whole "${source}")
        list(APPEND sources "${whole}")
    endforeach()
    list(APPEND depends ${sources})

    # The dependency file stands beside the bank, under a name of the target's.
    set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${target}.bank.d")
    list(APPEND command --depfile "${depfile}" -- ${sources})
    cmake_path(GET bank PARENT_PATH bank_dir)
    file(MAKE_DIRECTORY "${bank_dir}")
    add_custom_command(OUTPUT ${outputs}
                       COMMAND ${command}
                       DEPENDS ${depends} $<TARGET_FILE:bankjoin::bankmake>
                       DEPFILE "${depfile}"
                       COMMENT "Making sprite bank ${arg_OUTPUT}"
                       VERBATIM COMMAND_EXPAND_LISTS)
    add_custom_target(${target} ALL DEPENDS ${outputs})
    foreach(output IN LISTS outputs)
        set_property(GLOBAL PROPERTY "_bankjoin_made:${output}" ${target})
    endforeach()
    foreach(file IN LISTS depends)
        _bankjoin_depend_on_maker(${target} "${file}")
    endforeach()
endfunction()

function(bankjoin_merge_banks target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT" "INPUTS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "bankjoin_merge_banks: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_OUTPUT OR NOT arg_INPUTS)
        message(FATAL_ERROR "bankjoin_merge_banks(${target}): OUTPUT and INPUTS are needed")
    endif()
    if(NOT TARGET bankjoin::bankjoin)
        message(FATAL_ERROR "bankjoin_merge_banks: bankjoin::bankjoin is not known; use find_package(bankjoin CONFIG)")
    endif()
    _bankjoin_whole_path(bank "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
    set(inputs "")
    foreach(input IN LISTS arg_INPUTS)
        _bankjoin_input(whole "${input}")
        list(APPEND inputs "${whole}")
    endforeach()
    # bankjoin keeps its scratch files in the current directory, and two
    # merges may not share one: each runs in a directory of its own.
    set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.merge")
    file(MAKE_DIRECTORY "${work}")
    cmake_path(GET bank PARENT_PATH bank_dir)
    file(MAKE_DIRECTORY "${bank_dir}")
    # A merge reads exactly its inputs, which DEPENDS names; it needs no
    # dependency file.
    add_custom_command(OUTPUT "${bank}"
                       COMMAND bankjoin::bankjoin "${bank}" ${inputs}
                       DEPENDS ${inputs} $<TARGET_FILE:bankjoin::bankjoin>
                       WORKING_DIRECTORY "${work}"
                       COMMENT "Merging sprite banks into ${arg_OUTPUT}"
                       VERBATIM COMMAND_EXPAND_LISTS)
    add_custom_target(${target} ALL DEPENDS "${bank}")
    set_property(GLOBAL PROPERTY "_bankjoin_made:${bank}" ${target})
    foreach(file IN LISTS inputs)
        _bankjoin_depend_on_maker(${target} "${file}")
    endforeach()
endfunction()
