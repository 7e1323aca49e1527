# SPDX-License-Identifier: MIT
# Headers generated into the build tree: one export header per library and
# the version header.

# "dialwav/<name>/<name>_export.h" with DIALWAV_<NAME>_EXPORT, the mark of the
# library's public API; its path is returned in out_var.
function(dialwav_export_header target name out_var)
  string(TOUPPER ${name} DIALWAV_EXPORT_NAME)
  set(DIALWAV_EXPORT_TARGET ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(DIALWAV_EXPORT_STATIC 0)
  else()
    set(DIALWAV_EXPORT_STATIC 1)
  endif()
  set(out ${DIALWAV_INCLUDE_DIR}/dialwav/${name}/${name}_export.h)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/export.h.in ${out} @ONLY)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# "dialwav/version.h" with the project's version.
function(dialwav_version_header)
  math(EXPR DIALWAV_VERSION_NUMBER
       "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in
                 ${DIALWAV_INCLUDE_DIR}/dialwav/version.h @ONLY)
endfunction()
