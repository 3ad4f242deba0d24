# Run by `cmake --install`: writes the pkg-config files with the prefix being installed to
# (which --prefix may change after the build was configured) and installs them.
# KOVA_PC_STAGE (the folder of the prepared files) and KOVA_PC_DESTINATION (the pkgconfig
# folder below the prefix, or an absolute folder) are set by the caller.
# Each install writes into a folder of its own: two installs of one build may run at once
# (the install test and the docs test do).
file(GLOB prepared "${KOVA_PC_STAGE}/*.pc.in")
string(RANDOM LENGTH 16 tag)
set(out "${KOVA_PC_STAGE}/out-${tag}")
set(written "")
foreach(file IN LISTS prepared)
  get_filename_component(name "${file}" NAME_WLE)
  file(READ "${file}" text)
  string(REPLACE "@KOVA_INSTALL_PREFIX@" "${CMAKE_INSTALL_PREFIX}" text "${text}")
  file(WRITE "${out}/${name}" "${text}")
  list(APPEND written "${out}/${name}")
endforeach()
if(IS_ABSOLUTE "${KOVA_PC_DESTINATION}")
  set(destination "${KOVA_PC_DESTINATION}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${KOVA_PC_DESTINATION}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES ${written})
file(REMOVE_RECURSE "${out}")
