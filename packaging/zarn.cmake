# What cmake --install puts on a Linux node, and the Debian package of it (make deb).
#
# Included from the top CMakeLists.txt after the zarn target. ZARN_ARCHIVER_DIR, set
# there, is where the archiver adapters go.
include(GNUInstallDirs)

option(ZARN_DEB "Install the Debian package's own files (make deb sets it)" OFF)
set(ZARN_DEB_MAINTAINER "Zarn maintainers <zarn@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(ZARN_DEB_RELEASE 1 CACHE STRING "The Debian revision of the package")

set(ZARN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ZARN_DOC_SUBDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zarn)
set(ZARN_BIN_DIR ${CMAKE_INSTALL_FULL_BINDIR})
set(ZARN_DOC_DIR ${CMAKE_INSTALL_PREFIX}/${ZARN_DOC_SUBDIR})
set(ZARN_DEB_VERSION ${PROJECT_VERSION}-${ZARN_DEB_RELEASE})

# zarn and the sysop's tools beside it.
install(TARGETS zarn zarn-post zarn-outbound zarn-purge
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages; Debian wants them compressed, without a time stamp in the gzip header.
foreach(page zarn zarn-post zarn-outbound zarn-purge)
  if(ZARN_DEB)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${page}.1.gz
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${page}.1 > ${PROJECT_BINARY_DIR}/${page}.1.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/${page}.1 VERBATIM)
    add_custom_target(${page}_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/${page}.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The adapters run arcmail-move from their own directory: the three go together.
install(PROGRAMS
  ${PROJECT_SOURCE_DIR}/contrib/archivers/ARCA
  ${PROJECT_SOURCE_DIR}/contrib/archivers/PKARC
  ${PROJECT_SOURCE_DIR}/contrib/archivers/arcmail-move
  DESTINATION ${ZARN_ARCHIVER_SUBDIR})

install(FILES
  ${ZARN_PACKAGING_DIR}/examples/Zarn.CFG
  ${ZARN_PACKAGING_DIR}/examples/Matrix.Ctl
  ${ZARN_PACKAGING_DIR}/examples/Prescan.Ctl
  DESTINATION ${ZARN_DOC_SUBDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ZARN_DOC_SUBDIR})
# The package names its licence in its copyright file instead.
if(NOT ZARN_DEB)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${ZARN_DOC_SUBDIR})
endif()

# systemd looks in <prefix>/lib/systemd/system for /usr and /usr/local alike.
configure_file(${ZARN_PACKAGING_DIR}/systemd/zarn@.service.in
  ${PROJECT_BINARY_DIR}/zarn@.service @ONLY)
install(FILES
  ${PROJECT_BINARY_DIR}/zarn@.service
  ${ZARN_PACKAGING_DIR}/systemd/zarn@.timer
  DESTINATION lib/systemd/system)

# The package's is /etc/logrotate.d (CPack stages it); any other install writes only
# under its prefix, also one given later to cmake --install --prefix: there it is
# <prefix>/etc/logrotate.d, to be copied to /etc/logrotate.d by hand.
if(ZARN_DEB)
  set(ZARN_LOGROTATE_DIR /etc/logrotate.d)
else()
  set(ZARN_LOGROTATE_DIR ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
endif()
install(FILES ${ZARN_PACKAGING_DIR}/zarn.logrotate
  DESTINATION ${ZARN_LOGROTATE_DIR} RENAME zarn)

if(ZARN_DEB)
  string(TIMESTAMP ZARN_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${ZARN_PACKAGING_DIR}/debian/changelog.in
    ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.Debian.gz
    COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/changelog.Debian
            > ${PROJECT_BINARY_DIR}/changelog.Debian.gz
    DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian VERBATIM)
  add_custom_target(zarn_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
  install(FILES
    ${ZARN_PACKAGING_DIR}/debian/copyright
    ${PROJECT_BINARY_DIR}/changelog.Debian.gz
    DESTINATION ${ZARN_DOC_SUBDIR})
  install(FILES ${ZARN_PACKAGING_DIR}/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME zarn)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VENDOR "the Zarn authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "netmail manager for FidoNet-style networks")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${ZARN_PACKAGING_DIR}/debian/description)
set(CPACK_PACKAGE_CONTACT ${ZARN_DEB_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZARN_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries of the binary, from dpkg-shlibdeps; the adapters need only essential
# packages (and awk, which every Debian system has).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer script makes the user ftn with adduser when binkd has not.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# ARCA and PKARC need arc; binkd is the mailer the examples are made for.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "arc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd, nomarch, logrotate")
# postinst makes the user ftn and the directories a run writes to; postrm removes the
# logs on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${ZARN_PACKAGING_DIR}/debian/conffiles
  ${ZARN_PACKAGING_DIR}/debian/postinst
  ${ZARN_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
