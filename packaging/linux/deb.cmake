# The .deb, made by cpack from the install rules: /usr/bin/netlantern, /usr/bin/lanprobe, the desktop
# entry and the icon theme's sizes, plus the copyright and changelog files and the manual pages
# Debian's policy asks for.
include(GNUInstallDirs)
# A placeholder address (RFC 2606 .example): set the real one with -DNL_DEB_MAINTAINER=... .
set(NL_DEB_MAINTAINER "Netlantern maintainers <maintainers@netlantern.example>"
  CACHE STRING "The .deb's Maintainer field")
# The changelog's date: the last commit's, so a rebuild of one commit writes the same text.
set(ENV{SOURCE_DATE_EPOCH} ${NL_SOURCE_DATE_EPOCH})
string(TIMESTAMP NL_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(doc ${CMAKE_CURRENT_BINARY_DIR}/doc)
include(linux/copyright.cmake)
configure_file(linux/changelog.in ${doc}/changelog @ONLY)
# gzip -n: no name or time in the header.
execute_process(COMMAND gzip -9nf ${doc}/changelog RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()
install(FILES ${doc}/copyright ${doc}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/netlantern
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The manual pages, compressed as Debian's policy asks.
foreach(page IN ITEMS netlantern lanprobe)
  configure_file(linux/man/${page}.1.in ${doc}/man/${page}.1 @ONLY)
  execute_process(COMMAND gzip -9nf ${doc}/man/${page}.1 RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip of the ${page} manual page failed")
  endif()
  install(FILES ${doc}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME netlantern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Netlantern)
set(CPACK_PACKAGE_CONTACT ${NL_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds and opens the websites of devices on the local network")
# The extended description only: CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Netlantern is a notification-area program that lists the websites devices\n\
advertise through DNS-SD over multicast DNS and opens the chosen one in the\n\
default browser. lanprobe is a console tool that lists them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# A umask of 002 would otherwise give the package's folders group write, which dpkg refuses to keep.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
