# Lays out a package root from a manifest
# (cmake -DMANIFEST=... -DPACKAGE_DIR=... [-DPYTHON=python3] -P this file).
# Each manifest line is "<kind>|<path in the package>|<source file>", kind one of:
#   required    must exist and be non-empty, else the step stops with one line naming it
#   executable  as required, and made executable
#   archive     as required, packed alone into a ZIP archive at that path, under its own file name
#               or under the name a fourth field gives ("archive|<path>|<source>|<entry name>")
#   optional    copied when it exists
#   absent      not in this package; the line names it and its reason (in place of a source)
# The folder is laid out anew, then SHA256SUMS lists every file in it ("<digest>  <path>").

if(NOT PYTHON)
  set(PYTHON python3)
endif()
if(NOT MANIFEST OR NOT PACKAGE_DIR)
  message(FATAL_ERROR " usage: cmake -DMANIFEST=<file> -DPACKAGE_DIR=<folder> -P assemble_package.cmake")
endif()
file(STRINGS "${MANIFEST}" _lines)

set(_copies)
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^([a-z]+)\\|([^|]+)\\|([^|]*)(\\|([^|]+))?$")
    message(FATAL_ERROR " package: malformed manifest line: ${_line}")
  endif()
  set(_kind "${CMAKE_MATCH_1}")
  set(_name "${CMAKE_MATCH_2}")
  set(_source "${CMAKE_MATCH_3}")
  set(_entry "${CMAKE_MATCH_5}")
  if(_entry AND NOT _kind STREQUAL "archive")
    message(FATAL_ERROR " package: malformed manifest line: ${_line}")
  endif()
  if(_kind STREQUAL "absent")
    message(STATUS "package: ${_name} is not in this package: ${_source}")
    continue()
  endif()
  set(_present FALSE)
  if(EXISTS "${_source}" AND NOT IS_DIRECTORY "${_source}")
    file(SIZE "${_source}" _size)
    if(_size GREATER 0)
      set(_present TRUE)
    endif()
  endif()
  if(_present)
    if(NOT _entry)
      get_filename_component(_entry "${_source}" NAME)
    endif()
    list(APPEND _copies "${_kind}|${_name}|${_source}|${_entry}")
  elseif(_kind STREQUAL "optional")
    message(STATUS "package: ${_name} left out (no ${_source})")
  else()
    # A leading space keeps CMake from wrapping the line.
    message(FATAL_ERROR " package: required file missing: ${_name} (no ${_source})")
  endif()
endforeach()

file(REMOVE_RECURSE "${PACKAGE_DIR}")
file(MAKE_DIRECTORY "${PACKAGE_DIR}")
foreach(_copy IN LISTS _copies)
  string(REGEX MATCH "^([a-z]+)\\|([^|]+)\\|([^|]*)\\|(.*)$" _ignored "${_copy}")
  set(_target "${PACKAGE_DIR}/${CMAKE_MATCH_2}")
  if(CMAKE_MATCH_1 STREQUAL "archive")
    # One deflated entry, sizes in its local header (Python's zipfile: the launcher's reader checks
    # that the local and central headers agree).
    set(_entry "${CMAKE_MATCH_4}")
    get_filename_component(_folder "${_target}" DIRECTORY)
    file(MAKE_DIRECTORY "${_folder}")
    execute_process(
      COMMAND "${PYTHON}" -c "import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as archive:
    archive.write(sys.argv[2], arcname=sys.argv[3])" "${_target}" "${CMAKE_MATCH_3}" "${_entry}"
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR " package: cannot pack ${CMAKE_MATCH_2}")
    endif()
    continue()
  endif()
  configure_file("${CMAKE_MATCH_3}" "${_target}" COPYONLY)
  if(CMAKE_MATCH_1 STREQUAL "executable")
    file(CHMOD "${_target}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${_target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

file(GLOB_RECURSE _files RELATIVE "${PACKAGE_DIR}" "${PACKAGE_DIR}/*")
list(SORT _files)
set(_sums "")
foreach(_file IN LISTS _files)
  file(SHA256 "${PACKAGE_DIR}/${_file}" _digest)
  string(APPEND _sums "${_digest}  ${_file}\n")
endforeach()
file(WRITE "${PACKAGE_DIR}/SHA256SUMS" "${_sums}")
message(STATUS "package: laid out in ${PACKAGE_DIR}")
