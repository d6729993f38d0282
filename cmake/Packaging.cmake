# The Debian package: `cpack` in a build directory makes kelbo_<version>_<arch>.deb.

# The package's changelog must describe the version being packaged.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^kelbo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the top entry is not version ${PROJECT_VERSION}: "
                      "${changelog_top}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelbo)
set(CPACK_PACKAGE_VENDOR "The kelbo developers")
set(KELBO_PACKAGE_MAINTAINER "The kelbo developers <kelbo@olvenbrook.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${KELBO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "toolkit for a monorepo worked on by several coding agents")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "One command with three groups: agent (slot identity, wakeup listener, relay\n"
       "registration), dispatcher (routes forge events to agent slots, as a service)\n"
       "and ci (Forgejo Actions runs, task logs, workflow dispatch).")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl, libsqlite3, libyaml and libcrypto (the relay's signature check) are opened at run
# time, so the library scan cannot see them; libcrypto 3 is libssl3t64 from Debian 13 on.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libsqlite3-0, libyaml-0-2, libssl3 | libssl3t64")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian's documentation rules: compressed manual pages and changelog, the copyright file.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianDocumentation.cmake)
set(CPACK_KELBO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(CPACK_KELBO_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_KELBO_MAN_DIR ${CMAKE_INSTALL_MANDIR})
include(CPack)
