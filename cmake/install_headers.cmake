# Run by `cmake --install` after the headers are copied: a consumer includes them by their
# place below include/, as <kova/fido/packet.h>, with only <prefix>/include on its path, so the
# installed copies name each other that way too. Inside the tree they are included as
# "fido/packet.h" from the source root; the copies are rewritten here rather than the tree.
# KOVA_HEADER_DIR (include/kova below the prefix, or absolute) and KOVA_HEADER_FOLDERS (the
# top folders whose headers are installed) are set by the caller.
if(IS_ABSOLUTE "${KOVA_HEADER_DIR}")
  set(root "$ENV{DESTDIR}${KOVA_HEADER_DIR}")
else()
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KOVA_HEADER_DIR}")
endif()
list(JOIN KOVA_HEADER_FOLDERS "|" folders)
file(GLOB_RECURSE headers "${root}/*.h")
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  string(REGEX REPLACE "#include \"((${folders})/[^\"]*)\"" "#include <kova/\\1>" rewritten
                       "${text}")
  if(NOT rewritten STREQUAL text)
    file(WRITE "${header}" "${rewritten}")
  endif()
endforeach()
