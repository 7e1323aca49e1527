# SPDX-License-Identifier: MIT
# cpack from a build tree: -G TGZ, one archive of everything, and -G DEB, one
# package per component: dialwav (runtime), dialwav-dev (development) and,
# with DIALWAV_PYTHON, python3-dialwav (python3);
# cpack --config CPackSourceConfig.cmake, the source archive
# dialwav-<version>.tar.gz with the sources only.

set(CPACK_PACKAGE_NAME dialwav)
set(CPACK_PACKAGE_VENDOR "The dialwav authors")
set(CPACK_PACKAGE_CONTACT "${DIALWAV_PACKAGE_MAINTAINER}")
# The synopsis of both Debian packages; the component descriptions are the
# extended ones.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "touch-tone dial string to WAVE file")
set(CPACK_PACKAGE_HOMEPAGE_URL "${DIALWAV_CONTACT_WEB}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL runtime development)
if(DIALWAV_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python3)
endif()

set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "dialwav and dialwav-decode commands")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "The dialwav command turns a telephone dial string into a WAVE file of the
touch tones (DTMF) that a keypad sends when that number is dialled: digits,
star and hash as they stand, letters on the key that carries them, commas as
pauses. Without options it writes 16-bit mono PCM at 22050 samples per
second, the same bytes for the same dial string on every run; options choose
the rate (8 to 192 kHz), the encoding (8-, 16-, 24- and 32-bit PCM, 32- and
64-bit float, G.711 mu-law and A-law), the timing and the levels.
dialwav-decode hears the keys in a WAVE file or stream and prints them with
their times and levels.")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "dialwav libraries and headers")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Development files for dialwav: the C++20 libraries behind the commands.
dialwav::synth holds the touch-tone synthesizer, a sine waveform and mono
and stereo synthesizers; dialwav::riff writes WAVE files of 8- to 32-bit
PCM, float and G.711 in 1 to 8 channels (extensible, RF64) and reads every
common WAVE file, also from pipes; dialwav::render samples any synthesizer
into a WAVE file; dialwav::detect hears touch tones. This package holds the
headers, the libraries to link with, and the files for CMake's find_package
and for pkg-config.")
set(CPACK_COMPONENT_PYTHON3_DISPLAY_NAME "dialwav for Python 3")
set(CPACK_COMPONENT_PYTHON3_DESCRIPTION
    "The Python 3 module dialwav: render a dial string to the bytes of the
WAVE file that the dialwav command writes, read and write WAVE files as
NumPy arrays, and decode the touch-tone keys of a recording, a WAVE file's
bytes or an array, with their times, levels and channels. For test rigs of
answering systems and PBXs that check the keys a call carried.")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIALWAV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DIALWAV_CONTACT_WEB}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME dialwav)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME dialwav-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_NAME python3-dialwav)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_SECTION python)
# The module's own libraries come from shlibdeps; the interpreter and NumPy
# from here.
set(CPACK_DEBIAN_PYTHON3_PACKAGE_DEPENDS "${DIALWAV_PYTHON_DEB_DEPENDS}")
# dialwav-decode loads libpcap when it reads a capture (and only then), so
# no link of the programs or libraries names it: the runtime package
# recommends it.
if(DIALWAV_HAVE_PCAP)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libpcap0.8 | libpcap0.8t64")
endif()
if(BUILD_SHARED_LIBS)
  # The shared libraries are in the runtime package; their link names and
  # headers need them. Installing or removing it runs ldconfig through dpkg's
  # trigger, as Debian's policy wants (cpack's maintainer scripts, which
  # call it as well, stay).
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  file(WRITE ${PROJECT_BINARY_DIR}/debian-runtime/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-runtime/triggers)
endif()

# The source archive holds what the repository holds: no .git, no build trees
# (build*/, out/ and this one), no files that a build or an editor leaves.
set(CPACK_VERBATIM_VARIABLES ON)  # the patterns reach cpack as written here
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME dialwav-${PROJECT_VERSION})
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" dialwav_source_re "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" dialwav_binary_re "${PROJECT_BINARY_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${dialwav_binary_re}/"
  "^${dialwav_source_re}/\\.git/"
  "^${dialwav_source_re}/\\.git$"
  "^${dialwav_source_re}/build[^/]*/"
  "^${dialwav_source_re}/out/"
  "^${dialwav_source_re}/\\.cache/"
  "^${dialwav_source_re}/CMakeUserPresets\\.json$"
  "^${dialwav_source_re}/compile_commands\\.json$"
  "^${dialwav_source_re}/[^/]*\\.wav$"
  "/__pycache__/"
  "~$"
  "\\.sw[po]$")

include(CPack)
