# One Debian package, gateway-services, with the four daemons and gateway-status (cpack -G DEB,
# scripts/package).
# Its library dependencies are computed from the binaries by dpkg-shlibdeps; Redis is a dependency
# of its own, since three daemons need a local Redis on its socket.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gateway-services)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "Gateway services team <gateway@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Industrial IoT gateway services: tessmer, quavix, vorndel, skelmo")
set(CPACK_PACKAGE_DESCRIPTION
    "History uploader, Redis-MQTT bridge, alarm evaluator and connectivity reporter, with their
 manual pages, example configuration files, systemd units and the redis-server drop-in for their
 socket, and gateway-status, which shows their health (also for monitoring and Prometheus).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "redis-server, passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The armhf cross build (cmake/armhf.cmake), packed inside the Debian 13 build root: the target's
# architecture for dpkg-shlibdeps, which finds the :armhf libraries of the root's package database.
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(GATEWAY_DEB_ARCH armhf)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${GATEWAY_DEB_ARCH})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/cross-shlibdeps.in
                 ${PROJECT_BINARY_DIR}/cross-shlibdeps @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/cross-cpack.cmake.in
                 ${PROJECT_BINARY_DIR}/cross-cpack.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cross-cpack.cmake)
endif()
include(CPack)
