# Puts a copy of FROM in place of TO at once (written beside it, then renamed over it), so that a
# reader of TO never sees it half written; a TO that already holds the same bytes is left as it is.
#   cmake -DFROM=... -DTO=... -P replace_if_different.cmake
file(READ "${FROM}" _new HEX)
if(EXISTS "${TO}")
  file(READ "${TO}" _old HEX)
  if(_old STREQUAL _new)
    return()
  endif()
endif()
file(COPY_FILE "${FROM}" "${TO}.part")
file(RENAME "${TO}.part" "${TO}")
