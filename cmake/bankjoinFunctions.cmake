# SPDX-License-Identifier: MIT
# CMake functions for game projects that build sprite banks, installed with
# the bankjoin package (find_package(bankjoin CONFIG) includes this file):
#
#   bankjoin_add_bank(<target> OUTPUT <bank> SOURCES <files...>
#                     [HEADER <h>] [JSON <file>] [CELL <WxH>] [MAX_CLUTS <n>]
#                     [CLUT <bank or palette>] [TRANSPARENT <#rrggbb>]
#                     [REMAP] [KEEP_EMPTY] [UNIQUE] [SHARE] [PAD] [OPTIONS <bankmake options...>])
#   bankjoin_merge_banks(<target> OUTPUT <bank> INPUTS <banks...>)
#
# Each makes <target>, built by default, that runs bankjoin::bankmake or
# bankjoin::bankjoin when one of the files it reads changed. SOURCES are what
# bankmake takes: PNG images, sprite-sheet JSON files and banks (each sprite
# of a bank in its own block's colours, the blocks packed again as bankmake
# packs them: one that no sprite uses is left out). The keywords give
# bankmake's options of the same names (--remap, --keep-empty, --unique,
# --share, --pad, --transparent, --clut, ...);
# OPTIONS passes the rest to it as they are, before the sources. Relative
# SOURCES, INPUTS and CLUT are taken from the calling source directory (or,
# when no such file exists there but a bank function called before this one
# makes it, from where that function put it: call the function that makes a
# bank before those that read it by a relative name, or the project is
# refused when it is configured); relative OUTPUT, HEADER and JSON go to the
# calling build directory. bankmake writes a dependency file (--depfile), so
# that a sheet named only inside a sprite-sheet JSON file is a dependency
# too; a file name that make or Ninja would misread there stops the build
# with bankmake's message, and CMake's own rewriting of the file misreads a
# few more (see CMAKE in bankmake(1)).
#
# The commands run quietly: what they print on standard output (bankmake's
# summary, bankjoin's progress lines) is shown only when they fail, with
# their messages; warnings are always shown. Every argument reaches the
# command as it was given, spaces and semicolons included, through a small
# script of the target's (CMakeFiles/<target>.run.cmake in the build
# directory) that runs it. A file name that holds a semicolon cannot stand
# in a CMake build rule, and is refused when the project is configured.
include_guard(GLOBAL)

# A path made whole: relative to `base`.
function(_bankjoin_whole_path out path base)
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE whole)
    set(${out} "${whole}" PARENT_SCOPE)
endfunction()

# An input: a file of the source directory, or a bank another function makes.
# A relative name that is neither yet is checked again when the directory's
# CMakeLists.txt has been read: a bank a later call makes there is refused,
# by name, since the rule already made would read a file of the source
# directory that nothing makes.
function(_bankjoin_input out path function target)
    _bankjoin_whole_path(in_source "${path}" "${CMAKE_CURRENT_SOURCE_DIR}")
    _bankjoin_whole_path(in_build "${path}" "${CMAKE_CURRENT_BINARY_DIR}")
    get_property(made GLOBAL PROPERTY "_bankjoin_made:${in_build}")
    if(NOT IS_ABSOLUTE "${path}" AND NOT EXISTS "${in_source}" AND made)
        set(${out} "${in_build}" PARENT_SCOPE)
    else()
        if(NOT IS_ABSOLUTE "${path}" AND NOT EXISTS "${in_source}")
            # A deferred call reads variables when it runs: the values go in as they are now.
            set(call "cmake_language(DEFER CALL _bankjoin_made_later")
            foreach(value IN ITEMS "${function}" "${target}" "${path}" "${in_build}")
                _bankjoin_bracket(quoted "${value}")
                string(APPEND call " ${quoted}")
            endforeach()
            cmake_language(EVAL CODE "${call})")
        endif()
        set(${out} "${in_source}" PARENT_SCOPE)
    endif()
endfunction()

function(_bankjoin_made_later function target path in_build)
    get_property(maker GLOBAL PROPERTY "_bankjoin_made:${in_build}")
    if(maker)
        message(FATAL_ERROR "${function}(${target}): '${path}' is made by ${maker}, whose call comes after this one; "
                            "call it first")
    endif()
endfunction()

# CMake keeps the files of a build rule in lists, which split a name at a
# semicolon: a file so named is refused here, by name, rather than another
# file being made or read.
function(_bankjoin_check_name function target name)
    if(name MATCHES ";")
        message(FATAL_ERROR "${function}(${target}): '${name}': a file whose name holds a semicolon cannot be "
                            "named in a CMake build rule; rename it")
    endif()
endfunction()

# `value` as one bracket argument of the run script: no character in it is
# read as CMake syntax, whatever it is.
function(_bankjoin_bracket out value)
    set(equals "=")
    while(value MATCHES "]${equals}]" OR value MATCHES "]${equals}$")
        string(APPEND equals "=")
    endwhile()
    # A newline right after the opening bracket is not part of the value.
    if(value MATCHES "^\n")
        set(value "\n${value}")
    endif()
    set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

# Writes the script that runs the command of `target`: the tool given on the
# script's command line (-DBANKJOIN_TOOL=), with the arguments appended to
# `args_var` by _bankjoin_argument, in `work` (or the build's directory). Its
# standard output is shown only when it fails; its standard error always.
# The script is rewritten only when it changes, so that a configure run does
# not make the bank again. `script_var` gets its name.
function(_bankjoin_run_script script_var target tool_name args work)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.run.cmake")
    set(text "# Made by the bankjoin CMake functions for ${target}: runs ${tool_name}.\n")
    string(APPEND text "execute_process(COMMAND \"\${BANKJOIN_TOOL}\"${args}\n")
    if(work)
        _bankjoin_bracket(quoted_work "${work}")
        string(APPEND text "                WORKING_DIRECTORY ${quoted_work}\n")
    endif()
    string(APPEND text [=[                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE warned)
string(REGEX REPLACE "\n$" "" said "${said}")
string(REGEX REPLACE "\n$" "" warned "${warned}")
if(NOT status STREQUAL "0")
    if(NOT said STREQUAL "")
        message("${said}")
    endif()
    if(NOT warned STREQUAL "")
        message("${warned}")
    endif()
]=])
    string(APPEND text "    message(FATAL_ERROR \"${tool_name} failed (\${status})\")\n")
    string(APPEND text [=[elseif(NOT warned STREQUAL "")
    message("${warned}")
endif()
]=])
    set(old "")
    if(EXISTS "${script}")
        file(READ "${script}" old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE "${script}" "${text}")
    endif()
    set(${script_var} "${script}" PARENT_SCOPE)
endfunction()

# Appends `value` to the run script's arguments in `var`, whole.
function(_bankjoin_argument var value)
    _bankjoin_bracket(quoted "${value}")
    set(${var} "${${var}} ${quoted}" PARENT_SCOPE)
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
    cmake_parse_arguments(PARSE_ARGV 1 arg "REMAP;KEEP_EMPTY;UNIQUE;SHARE;PAD"
                          "OUTPUT;HEADER;JSON;CELL;MAX_CLUTS;CLUT;TRANSPARENT" "SOURCES;OPTIONS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "bankjoin_add_bank: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_OUTPUT OR NOT arg_SOURCES)
        message(FATAL_ERROR "bankjoin_add_bank(${target}): OUTPUT and SOURCES are needed")
    endif()
    if(NOT TARGET bankjoin::bankmake)
        message(FATAL_ERROR "bankjoin_add_bank: bankjoin::bankmake is not known; use find_package(bankjoin CONFIG)")
    endif()

    # One value each is a string; SOURCES a list, its items kept whole.
    foreach(one OUTPUT HEADER JSON CLUT)
        _bankjoin_check_name(bankjoin_add_bank ${target} "${arg_${one}}")
    endforeach()
    foreach(name IN LISTS arg_SOURCES)
        _bankjoin_check_name(bankjoin_add_bank ${target} "${name}")
    endforeach()
    _bankjoin_whole_path(bank "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
    set(outputs "${bank}")
    set(args "")
    _bankjoin_argument(args -o)
    _bankjoin_argument(args "${bank}")
    if(arg_HEADER)
        _bankjoin_whole_path(header "${arg_HEADER}" "${CMAKE_CURRENT_BINARY_DIR}")
        list(APPEND outputs "${header}")
        _bankjoin_argument(args --header)
        _bankjoin_argument(args "${header}")
    endif()
    if(arg_JSON)
        _bankjoin_whole_path(json "${arg_JSON}" "${CMAKE_CURRENT_BINARY_DIR}")
        list(APPEND outputs "${json}")
        _bankjoin_argument(args --json)
        _bankjoin_argument(args "${json}")
    endif()
    foreach(flag REMAP KEEP_EMPTY UNIQUE SHARE PAD)
        if(arg_${flag})
            string(TOLOWER "--${flag}" option)
            string(REPLACE "_" "-" option "${option}")
            _bankjoin_argument(args "${option}")
        endif()
    endforeach()
    foreach(valued CELL MAX_CLUTS TRANSPARENT)
        if(DEFINED arg_${valued})
            string(TOLOWER "--${valued}" option)
            string(REPLACE "_" "-" option "${option}")
            _bankjoin_argument(args "${option}")
            _bankjoin_argument(args "${arg_${valued}}")
        endif()
    endforeach()
    set(depends "")
    if(arg_CLUT)
        _bankjoin_input(clut "${arg_CLUT}" bankjoin_add_bank ${target})
        _bankjoin_argument(args --clut)
        _bankjoin_argument(args "${clut}")
        list(APPEND depends "${clut}")
    endif()
    foreach(option IN LISTS arg_OPTIONS)
        _bankjoin_argument(args "${option}")
    endforeach()

    # The dependency file stands beside the bank, under a name of the target's.
    set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${target}.bank.d")
    _bankjoin_argument(args --depfile)
    _bankjoin_argument(args "${depfile}")
    _bankjoin_argument(args --)
    foreach(source IN LISTS arg_SOURCES)
        _bankjoin_input(whole "${source}" bankjoin_add_bank ${target})
        _bankjoin_argument(args "${whole}")
        list(APPEND depends "${whole}")
    endforeach()
    _bankjoin_run_script(script ${target} bankmake "${args}" "")

    cmake_path(GET bank PARENT_PATH bank_dir)
    file(MAKE_DIRECTORY "${bank_dir}")
    add_custom_command(OUTPUT ${outputs}
                       COMMAND "${CMAKE_COMMAND}" "-DBANKJOIN_TOOL=$<TARGET_FILE:bankjoin::bankmake>" -P "${script}"
                       DEPENDS ${depends} "${script}" $<TARGET_FILE:bankjoin::bankmake>
                       DEPFILE "${depfile}"
                       COMMENT "Making sprite bank ${arg_OUTPUT}"
                       VERBATIM)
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
    _bankjoin_check_name(bankjoin_merge_banks ${target} "${arg_OUTPUT}")
    foreach(name IN LISTS arg_INPUTS)
        _bankjoin_check_name(bankjoin_merge_banks ${target} "${name}")
    endforeach()
    _bankjoin_whole_path(bank "${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
    set(args "")
    _bankjoin_argument(args "${bank}")
    set(inputs "")
    foreach(input IN LISTS arg_INPUTS)
        _bankjoin_input(whole "${input}" bankjoin_merge_banks ${target})
        _bankjoin_argument(args "${whole}")
        list(APPEND inputs "${whole}")
    endforeach()
    # bankjoin keeps its scratch files in the current directory, and two
    # merges may not share one: each runs in a directory of its own.
    set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.merge")
    file(MAKE_DIRECTORY "${work}")
    _bankjoin_run_script(script ${target} bankjoin "${args}" "${work}")
    cmake_path(GET bank PARENT_PATH bank_dir)
    file(MAKE_DIRECTORY "${bank_dir}")
    # A merge reads exactly its inputs, which DEPENDS names; it needs no
    # dependency file.
    add_custom_command(OUTPUT "${bank}"
                       COMMAND "${CMAKE_COMMAND}" "-DBANKJOIN_TOOL=$<TARGET_FILE:bankjoin::bankjoin>" -P "${script}"
                       DEPENDS ${inputs} "${script}" $<TARGET_FILE:bankjoin::bankjoin>
                       COMMENT "Merging sprite banks into ${arg_OUTPUT}"
                       VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${bank}")
    set_property(GLOBAL PROPERTY "_bankjoin_made:${bank}" ${target})
    foreach(file IN LISTS inputs)
        _bankjoin_depend_on_maker(${target} "${file}")
    endforeach()
endfunction()
