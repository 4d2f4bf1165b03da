# Shared build settings for every target of the project.

set(KIPPET_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

option(KIPPET_PCH "Precompile the common Qt headers" ON)

# Unity builds: the sources of a library or test program are compiled a few
# at a time as one file, so the headers they share (the sync controller's,
# QCoro's) are parsed and their templates instantiated once per batch rather
# than once per file. This roughly halves a build from scratch; an edit
# recompiles its batch. Names a file keeps to itself (anonymous namespaces,
# statics) must therefore differ between the files of one folder.
option(KIPPET_UNITY "Compile the sources of each target in batches" ON)
set(KIPPET_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")
# In a batch every source but the first counts as a header to g++, which then
# warns about anonymous-namespace types in coroutine frames; a warning meant
# for real headers, where such a type would differ between files.
if(KIPPET_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KIPPET_WARNINGS -Wno-subobject-linkage)
endif()

# kippet_unity(<target>): the target is built in batches when KIPPET_UNITY is on.
function(kippet_unity target)
  if(KIPPET_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KIPPET_UNITY_BATCH})
  endif()
endfunction()

# kippet_precompile(<target> core|widgets|tests)
# The first target of a kind builds the precompiled header; later targets of
# the same kind and code model reuse it instead of building their own copy.
function(kippet_precompile target kind)
  if(KIPPET_PCH)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    set(key "KIPPET_PCH_OF_${kind}_${pic}")
    get_property(owner GLOBAL PROPERTY ${key})
    if(owner)
      target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
      target_precompile_headers(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch_${kind}.h")
      set_property(GLOBAL PROPERTY ${key} ${target})
    endif()
  endif()
endfunction()

# moc must run again when a glob brings in a new header. With Ninja, CMake's
# autogen step only reruns for headers it has already seen, so when a
# target's list of sources changes at configure time its autogen stamp is
# removed, which makes the next build run moc for the target again.
function(kippet_autogen_tracks_sources target sources)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
  string(REPLACE ";" "\n" content "${sources}")
  set(previous "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" previous)
  endif()
  if(NOT previous STREQUAL content)
    file(WRITE "${list_file}" "${content}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
  endif()
endfunction()

# kippet_library(<target> [PCH core|widgets] [EXCLUDE <subfolders...>] [DEPS <targets...>])
# Builds every .cpp/.h under the calling folder (recursively) into one static
# library. Headers are included by their path below the project root, e.g.
# #include "platform/json/JsonRecord.h".
function(kippet_library target)
  cmake_parse_arguments(ARG "" "PCH" "DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_PCH)
    set(ARG_PCH core)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(cpp_sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_compile_options(${target} PRIVATE ${KIPPET_WARNINGS})
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    kippet_autogen_tracks_sources(${target} "${sources}")
    kippet_precompile(${target} ${ARG_PCH})
    kippet_unity(${target})
  else()
    # Nothing built here yet: an interface target keeps the dependency chain.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_compile_definitions(${target} INTERFACE QT_NO_KEYWORDS)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# A build checked by AddressSanitizer and UndefinedBehaviorSanitizer (with
# g++ for the test suite, with clang for the fuzz targets). Undefined
# behaviour stops the program like an address fault does, so a test cannot
# pass with a report in its output.
option(KIPPET_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# Line tables (-g1) are all that a report's stack needs, and they keep the
# precompiled headers and objects of this second build small. The check of
# pointer alignment is left out: it made every file take two thirds longer to
# compile, and this x86-only code reads no packed data through casts.
if(KIPPET_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=alignment -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# The libFuzzer build (clang): every library carries the fuzzer's coverage
# and both sanitizers; only the fuzz programs link the fuzzer's main. Clang
# 14 cannot build coroutines with the function-type check of the undefined
# behaviour sanitizer ("Cannot represent a difference across sections"), so
# that one check is left out.
option(KIPPET_FUZZ "Build the libFuzzer programs of fuzz/ (clang only)" OFF)
if(KIPPET_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

# kippet_skip_empty_moc_pch(<folder>): the executables of a folder include
# their own moc output, so the moc file CMake adds to each is empty; loading
# the precompiled header for it would cost more than compiling it.
function(kippet_skip_empty_moc_pch folder)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
        DIRECTORY "${folder}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# kippet_fast_moc(<folder> <moc>): every target of the folder and of those
# below it that runs moc runs <moc>, unless the target's KIPPET_FULL_MOC is
# set: its moc needs what Qt's headers declare (a plug-in's interface macro,
# a Qt type it must register for queued calls).
function(kippet_fast_moc folder moc)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(full_moc ${target} KIPPET_FULL_MOC)
    if(automoc AND NOT full_moc)
      set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${moc}")
    endif()
  endforeach()
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    kippet_fast_moc("${subfolder}" "${moc}")
  endforeach()
endfunction()
