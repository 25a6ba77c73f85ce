# The layers of src/, from the ground up; this list is the one place that
# orders them (docs/architecture.md draws it). A file includes headers of
# its own folder and of folders on lower lines only; folders on one line
# are neighbours that know nothing of each other. A folder on no line fails
# the check until it is given its place.
#
# Run as: cmake -DSRC=<src dir> -P check_layers.cmake
set(LAYERS
  "platform"
  "kernel"
  "util"
  "console"
  "connection"
  "link"
  "users"
  "transfer"
  "store"
  "post"
  "session"
  "forward door web"
  "maint"
  "app")

if(NOT SRC)
  message(FATAL_ERROR "SRC (the src directory) is not set")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)

set(level 0)
foreach(line IN LISTS LAYERS)
  string(REPLACE " " ";" folders "${line}")
  foreach(folder IN LISTS folders)
    set(LEVEL_${folder} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
list(SORT sources)
set(faults 0)
set(edges "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" from "${source}")
  if(NOT DEFINED LEVEL_${from})
    message(SEND_ERROR "src/${from}/ has no place in the layers of tests/layers/check_layers.cmake")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  file(STRINGS "${SRC}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue()  # a header beside the file
    endif()
    string(REGEX MATCH "^[^/]+" to "${header}")
    if(to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED LEVEL_${to})
      message(SEND_ERROR "src/${source} includes ${header} of a folder without a layer")
      math(EXPR faults "${faults} + 1")
    elseif(NOT LEVEL_${to} LESS LEVEL_${from})
      message(SEND_ERROR "src/${source} includes ${header}: ${to}/ does not stand below ${from}/")
      math(EXPR faults "${faults} + 1")
    else()
      list(APPEND edges "${from} -> ${to}")
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES edges)
list(LENGTH edges count)
message(STATUS "${count} folder pairs include downward")
if(faults)
  message(FATAL_ERROR "${faults} includes against the layers")
endif()
