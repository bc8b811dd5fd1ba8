# The window's libraries for a build where the system has no packages of them
# (the Windows cross build): litehtml (with its bundled gumbo), GLFW and
# FreeType from their upstream repositories, each pinned to one commit. With
# VANTLE_THIRD_PARTY_DIR set, the same commits come from `git archive` tarballs
# in that folder (checked against their SHA-256) and nothing is fetched.
#
# Each library is built once per build folder; a new version here is a new
# pinned commit and hash, nothing else.
include(FetchContent)

set(VANTLE_THIRD_PARTY_DIR "" CACHE PATH
    "Folder of the third-party source archives; empty fetches them from upstream")

# name | archive | SHA-256 of the archive | repository | commit
set(_vantle_third_party
  "litehtml|litehtml-0.6.tar.gz|3f3762d75469af83e2cbeac73d07a02efa95662f8038f99a70db185efe61770d|https://github.com/litehtml/litehtml.git|43af58e8adad70c4f1a0a9235546a246754c1737"
  "glfw|glfw-3.3.8.tar.gz|6a90679c1f7456529aa9959957af4ad4c67c87bdd835f7a05d5bd9359de110dd|https://github.com/glfw/glfw.git|7482de6071d21db77a7236155da44c172a7f6c9e"
  "freetype|freetype-2.12.1.tar.gz|8638eaba033bb5dfe7770b369341a51e838ce18528888ee7b08d644df7d437dc|https://github.com/freetype/freetype.git|e8ebfe988b5f57bfb9a3ecb13c70d9791bce9ecf")

foreach(entry IN LISTS _vantle_third_party)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 archive)
  list(GET fields 2 sha256)
  list(GET fields 3 repository)
  list(GET fields 4 commit)
  if(VANTLE_THIRD_PARTY_DIR)
    if(NOT EXISTS "${VANTLE_THIRD_PARTY_DIR}/${archive}")
      message(FATAL_ERROR "${VANTLE_THIRD_PARTY_DIR}/${archive} is missing (VANTLE_THIRD_PARTY_DIR)")
    endif()
    FetchContent_Declare(${name} URL "${VANTLE_THIRD_PARTY_DIR}/${archive}" URL_HASH SHA256=${sha256})
  else()
    FetchContent_Declare(${name} GIT_REPOSITORY ${repository} GIT_TAG ${commit} GIT_SHALLOW FALSE)
  endif()
endforeach()

# Only the libraries: no examples, tests, documentation or optional codecs.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(GLFW_INSTALL OFF CACHE BOOL "" FORCE)
set(LITEHTML_UTF8 ON CACHE BOOL "" FORCE)
foreach(codec BZIP2 PNG HARFBUZZ BROTLI)
  set(FT_DISABLE_${codec} ON CACHE BOOL "" FORCE)
endforeach()
# FreeType's own copy of zlib would clash with the one the installer links.
set(FT_REQUIRE_ZLIB ON CACHE BOOL "" FORCE)
set(SKIP_INSTALL_ALL ON)

# Their own warnings are theirs to mend: they build with the compiler's defaults.
get_directory_property(_vantle_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
FetchContent_MakeAvailable(litehtml glfw freetype)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_vantle_options}")
# ...and their headers are system headers to ours.
set_target_properties(litehtml gumbo glfw freetype PROPERTIES SYSTEM ON)

# Our sources name the litehtml header as the system package installs it.
set(_vantle_forward ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${_vantle_forward}/litehtml)
file(WRITE ${_vantle_forward}/litehtml/litehtml.h.in "#pragma once\n#include \"${litehtml_SOURCE_DIR}/include/litehtml.h\"\n")
configure_file(${_vantle_forward}/litehtml/litehtml.h.in ${_vantle_forward}/litehtml/litehtml.h COPYONLY)
target_include_directories(litehtml INTERFACE $<BUILD_INTERFACE:${_vantle_forward}>)

# The licences shipped with the Windows build, in the order the About page lists them.
set(VANTLE_THIRD_PARTY_LICENCES
  "litehtml=${litehtml_SOURCE_DIR}/LICENSE"
  "gumbo=${litehtml_SOURCE_DIR}/src/gumbo/LICENSE"
  "GLFW=${glfw_SOURCE_DIR}/LICENSE.md"
  "FreeType=${freetype_SOURCE_DIR}/docs/FTL.TXT")
