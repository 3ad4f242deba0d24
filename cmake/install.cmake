# Installation of what programmers and operators use: the libraries with their public headers
# under include/kova/<folder> (included as <kova/fido/packet.h>), the CMake package Kova (KovaConfig.cmake, its version file and
# the exported targets Kova::<name>), pkg-config files kova-<name>.pc, the programs kova-fido
# and kova-line with their man pages, and the documentation with the example gateway. The
# install and package tests are added here too.
include(CMakePackageConfigHelpers)

# The installed libraries by their folder names.
set(KOVA_INSTALLED_LIBRARIES platform pc toolkit hostcfg fido line)
set(KOVA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kova)
set(KOVA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kova)
# Helpers of the tests that sit beside the code; they include tests/ and are not installed.
set(KOVA_TEST_HEADER_REGEX "(_test_support|_test_board|_fixture)\\.h$")

set(KOVA_PC_DESCRIPTION_platform "KOVA platform layer: DOS paths, clock, file system, terminal")
set(KOVA_PC_DESCRIPTION_pc
    "KOVA emulated PC serial hardware: UART, interrupt controller, FOSSIL, wires")
set(KOVA_PC_DESCRIPTION_toolkit
    "KOVA text and file toolkit: text primitives, file channels and open trace, console, dates")
set(KOVA_PC_DESCRIPTION_hostcfg "KOVA host configuration: command line, host records, networks")
set(KOVA_PC_DESCRIPTION_fido
    "KOVA Fido toolkit: addresses, gateway tables, nodelist lookup, stored messages, packets")
set(KOVA_PC_DESCRIPTION_line
    "KOVA line toolkit: serial port and modem, caller output, logs, callers list, resource lock")

# The prefix of the pkg-config files is only known when installing (--prefix may differ from
# the configured one): it stays a placeholder here and install_pkgconfig.cmake fills it in.
set(KOVA_PC_PREFIX "@KOVA_INSTALL_PREFIX@")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KOVA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KOVA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(KOVA_PC_STAGE ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig)

set(KOVA_EXPORTED_TARGETS "")
foreach(name IN LISTS KOVA_INSTALLED_LIBRARIES)
  set(target kova_${name})
  string(REPLACE "_" "/" folder ${name})
  # Inside the build the headers come from the source tree ("fido/packet.h"); installed, from
  # include/ (<kova/fido/packet.h>), so that no folder of ours lands on a consumer's path.
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  # The headers need C++20 in the programs that include them, too.
  target_compile_features(${target} INTERFACE cxx_std_20)
  add_library(Kova::${name} ALIAS ${target})
  list(APPEND KOVA_EXPORTED_TARGETS Kova::${name})

  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(FILTER headers EXCLUDE REGEX ${KOVA_TEST_HEADER_REGEX})
  install(FILES ${headers} DESTINATION ${KOVA_INSTALL_INCLUDEDIR}/${folder})

  # pkg-config: kova-<name>.pc, requiring the files of the libraries this one links.
  string(REPLACE "_" "-" KOVA_PC_NAME kova-${name})
  set(KOVA_PC_LIBRARY ${target})
  set(KOVA_PC_DESCRIPTION "${KOVA_PC_DESCRIPTION_${name}}")
  set(requires "")
  set(KOVA_PC_THREADS "")
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(link MATCHES "^kova_(.*)$")
      string(REPLACE "_" "-" required kova-${CMAKE_MATCH_1})
      list(APPEND requires "${required} = ${PROJECT_VERSION}")
    elseif(link STREQUAL "Threads::Threads")
      set(KOVA_PC_THREADS " -pthread")
    endif()
  endforeach()
  set(KOVA_PC_REQUIRES "")
  if(requires)
    list(JOIN requires ", " requires)
    set(KOVA_PC_REQUIRES "Requires: ${requires}\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kova.pc.in ${KOVA_PC_STAGE}/${KOVA_PC_NAME}.pc.in
                 @ONLY)
endforeach()

# The installed headers name each other as <kova/folder/name.h>.
install(CODE "set(KOVA_HEADER_DIR \"${KOVA_INSTALL_INCLUDEDIR}\")
  set(KOVA_HEADER_FOLDERS ${KOVA_INSTALLED_LIBRARIES})
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_headers.cmake\")")

set(KOVA_INSTALLED_TARGETS ${KOVA_INSTALLED_LIBRARIES})
list(TRANSFORM KOVA_INSTALLED_TARGETS PREPEND kova_)
install(TARGETS ${KOVA_INSTALLED_TARGETS} EXPORT KovaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT KovaTargets NAMESPACE Kova:: DESTINATION ${KOVA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KovaConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/KovaConfig.cmake
                              INSTALL_DESTINATION ${KOVA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KovaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KovaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/KovaConfigVersion.cmake
        DESTINATION ${KOVA_INSTALL_CMAKEDIR})
install(CODE "set(KOVA_PC_STAGE \"${KOVA_PC_STAGE}\")
  set(KOVA_PC_DESTINATION \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")")

# The programs beside quorl (which the top level installs) and the three man pages.
foreach(program kova-fido kova-line)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The documentation keeps the source tree's layout, so that its links resolve where installed.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(guide fido/README.md line/README.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${guide})
    get_filename_component(folder ${guide} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${guide} DESTINATION ${CMAKE_INSTALL_DOCDIR}/${folder})
  endif()
endforeach()
if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/gateway ${PROJECT_SOURCE_DIR}/examples/door
                  ${PROJECT_SOURCE_DIR}/examples/board ${PROJECT_SOURCE_DIR}/examples/fail2ban
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The service names the programs where this install puts them (the prefix of the install, not
# of the configure: `cmake --install --prefix` may move it).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/examples/systemd/kova-line-serve.service\" service)
  string(REPLACE \"/usr/bin/kova-line\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kova-line\"
         service \"\${service}\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples/systemd/kova-line-serve.service\")
  message(STATUS \"Installing: \${unit}\")
  file(WRITE \"\${unit}\" \"\${service}\")
")

# Bash completion, one script under each program's name where bash-completion looks for it.
set(KOVA_PROGRAMS "")
foreach(program quorl kova-fido kova-line)
  if(TARGET ${program})
    list(APPEND KOVA_PROGRAMS ${program})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash_completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  endif()
endforeach()

# The programs this build has (make demo), and everything that is installed, for a build of the
# package that needs nothing else.
add_custom_target(kova-programs)
add_dependencies(kova-programs ${KOVA_PROGRAMS})
add_custom_target(kova-installed)
add_dependencies(kova-installed ${KOVA_INSTALLED_TARGETS} kova-programs)

if(KOVA_TESTS)
  add_test(NAME Packaging.InstallToPrefix
           COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/install_test.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_CXX_COMPILER} "${KOVA_CONSUMER_FLAGS}")
  add_test(NAME Packaging.DebianPackage
           COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/package_test.sh
                   ${CMAKE_BINARY_DIR}/package-build)
  # The package test builds the programs and libraries once more, in Release.
  set_tests_properties(Packaging.InstallToPrefix Packaging.DebianPackage
                       PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE 77)
  set_tests_properties(Packaging.DebianPackage PROPERTIES PROCESSORS 4)
  add_test(NAME Docs.Layers COMMAND bash ${PROJECT_SOURCE_DIR}/tests/layers_test.sh)
  add_test(NAME Packaging.BashCompletion
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/completion_test.sh ${CMAKE_BINARY_DIR}/bin)
  # Every example of the README, the guides and the man pages, run on an installed copy.
  add_test(NAME Docs.Examples
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/docs_examples_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Docs.Examples PROPERTIES TIMEOUT 600
                       ENVIRONMENT "KOVA_CONSUMER_FLAGS=${KOVA_CONSUMER_FLAGS}")
endif()
