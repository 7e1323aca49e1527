# SPDX-License-Identifier: MIT
# Install rules beyond the targets' own, the package files for CMake and
# pkg-config, the man page and documentation, and CPack. Components: runtime
# (the command, its man page, shared libraries) and development (headers,
# static libraries and link names, CMake and pkg-config files).

include(CMakePackageConfigHelpers)

set(DIALWAV_PACKAGE_MAINTAINER "dialwav developers <${DIALWAV_CONTACT_EMAIL}>" CACHE STRING
    "Maintainer of the Debian packages made by cpack, and of their changelog")

set(dialwav_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dialwav)
install(FILES ${DIALWAV_INCLUDE_DIR}/dialwav/version.h ${DIALWAV_SOURCE_INCLUDE_DIR}/dialwav/status.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dialwav COMPONENT development)
install(EXPORT dialwavTargets NAMESPACE dialwav::
        DESTINATION ${dialwav_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/dialwavConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dialwavConfig.cmake
  INSTALL_DESTINATION ${dialwav_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dialwavConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dialwavConfig.cmake
              ${PROJECT_BINARY_DIR}/dialwavConfigVersion.cmake
        DESTINATION ${dialwav_cmake_dir} COMPONENT development)

# pkg-config: the paths are relative to the .pc file where they can be, so
# that a moved install tree still resolves.
set(dialwav_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(DIALWAV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" up "${up}")
  set(DIALWAV_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(DIALWAV_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(DIALWAV_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# Every library, those that others depend on last.
get_property(libraries GLOBAL PROPERTY DIALWAV_LIBRARIES)
list(REVERSE libraries)
list(TRANSFORM libraries PREPEND "-l")
get_property(extra_libs GLOBAL PROPERTY DIALWAV_PC_EXTRA_LIBS)
list(APPEND libraries ${extra_libs})
list(JOIN libraries " " DIALWAV_PC_LIBS)
# What a link needs besides the project's libraries.
get_property(DIALWAV_PC_PRIVATE GLOBAL PROPERTY DIALWAV_PC_PRIVATE)
configure_file(cmake/dialwav.pc.in ${PROJECT_BINARY_DIR}/dialwav.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dialwav.pc DESTINATION ${dialwav_pc_dir}
        COMPONENT development)

# The release date is the one of the newest entry of CHANGELOG.md
# ("## <version> - <yyyy-mm-dd>"), which must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md dialwav_releases REGEX "^## ")
list(GET dialwav_releases 0 dialwav_newest)
if(NOT dialwav_newest MATCHES "^## ([0-9.]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$"
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "CHANGELOG.md: the newest entry is not \"## ${PROJECT_VERSION} - <date>\"")
  set(DIALWAV_RELEASE_DATE "")
else()
  set(DIALWAV_RELEASE_DATE "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
endif()

# Documents are installed compressed where gzip is at hand, without names and
# times in the gzip header so that rebuilt packages are byte for byte equal.
find_program(DIALWAV_GZIP gzip)
mark_as_advanced(DIALWAV_GZIP)
function(dialwav_install_document source destination component)
  if(DIALWAV_GZIP)
    execute_process(COMMAND ${DIALWAV_GZIP} -9nkf ${source} RESULT_VARIABLE failed)
    if(NOT failed)
      set(source ${source}.gz)
    endif()
  endif()
  install(FILES ${source} DESTINATION ${destination} COMPONENT ${component})
endfunction()

# The contact settings as roff text: backslashes and hyphens escaped.
foreach(setting EMAIL WEB)
  string(REPLACE "\\" "\\e" text "${DIALWAV_CONTACT_${setting}}")
  string(REPLACE "-" "\\-" DIALWAV_MAN_CONTACT_${setting} "${text}")
endforeach()
configure_file(doc/dialwav.1.in ${PROJECT_BINARY_DIR}/doc/dialwav.1 @ONLY)
dialwav_install_document(${PROJECT_BINARY_DIR}/doc/dialwav.1 ${CMAKE_INSTALL_MANDIR}/man1 runtime)
configure_file(doc/dialwav-decode.1.in ${PROJECT_BINARY_DIR}/doc/dialwav-decode.1 @ONLY)
dialwav_install_document(${PROJECT_BINARY_DIR}/doc/dialwav-decode.1 ${CMAKE_INSTALL_MANDIR}/man1
                         runtime)

# Each component carries the license and the changelog in a documentation
# folder named after its Debian package. The changelog is CHANGELOG.md in
# the Debian format, which Debian's tools read.
include(cmake/dialwavDebianChangelog.cmake)
dialwav_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/doc/changelog
                         "${DIALWAV_PACKAGE_MAINTAINER}")
set(dialwav_doc_components runtime development)
if(DIALWAV_PYTHON)
  list(APPEND dialwav_doc_components python3)
endif()
foreach(component IN LISTS dialwav_doc_components)
  set(package dialwav)
  if(component STREQUAL "development")
    set(package dialwav-dev)
  elseif(component STREQUAL "python3")
    set(package python3-dialwav)
  endif()
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES LICENSE DESTINATION ${docdir} RENAME copyright COMPONENT ${component})
  dialwav_install_document(${PROJECT_BINARY_DIR}/doc/changelog ${docdir} ${component})
endforeach()

if(DIALWAV_IS_TOP_LEVEL)
  include(cmake/dialwavCPack.cmake)
endif()

# make uninstall (or cmake --build build --target uninstall): removes what
# the last install from this build tree put in place, by its manifest.
if(DIALWAV_IS_TOP_LEVEL AND NOT TARGET uninstall)
  configure_file(cmake/dialwavUninstall.cmake.in ${PROJECT_BINARY_DIR}/dialwavUninstall.cmake @ONLY)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/dialwavUninstall.cmake
                    COMMENT "Removing the files of the last install")
endif()
