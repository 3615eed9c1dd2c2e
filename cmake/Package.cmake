# The Debian packages (cpack -G DEB, scripts/package), one per component of cmake/Install.cmake:
# gateway-tessmer, gateway-quavix, gateway-vorndel and gateway-skelmo, one daemon each;
# gateway-tools (gateway-status, iec104-selfcheck); gateway-common (all architectures), the
# redis-server drop-in for the daemons' socket and the documentation, which every daemon depends on,
# as all four units add the group redis (and three daemons need the local Redis). A package's
# library dependencies are computed from its own programs by dpkg-shlibdeps, so only quavix's
# package pulls libmosquitto.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common tessmer quavix vorndel skelmo tools)
set(CPACK_PACKAGE_NAME gateway-services)
set(CPACK_PACKAGE_VERSION 1.0.0)
# The Debian revision of packaging/debian/changelog's entry.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(gateway_deb_version ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_PACKAGE_CONTACT "Gateway services team <gateway@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Industrial IoT gateway services")
set(CPACK_DEBIAN_PACKAGE_SOURCE gateway-services)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# gateway_package(COMPONENT DEPENDS SUMMARY DESCRIPTION [CONTROL files...])
function(gateway_package component depends summary description)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME gateway-${component} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${ARGN} PARENT_SCOPE)
endfunction()

set(gateway_control ${PROJECT_BINARY_DIR}/debian)
set(gateway_daemon_depends "gateway-common (= ${gateway_deb_version}), passwd")
foreach(daemon IN LISTS GATEWAY_DAEMONS)
  set(gateway_control_${daemon} ${gateway_control}/${daemon}/conffiles ${gateway_control}/${daemon}/postinst
      ${gateway_control}/${daemon}/prerm ${gateway_control}/${daemon}/postrm)
endforeach()
gateway_package(tessmer "${gateway_daemon_depends}" "Gateway history uploader"
  "tessmer archives the gateway's tag values and alarm events into compressed
files and uploads them to the cloud. With its manual pages, example option
and settings files and systemd unit."
  ${gateway_control_tessmer})
gateway_package(quavix "${gateway_daemon_depends}" "Gateway Redis to MQTT bridge"
  "quavix forwards the gateway's values from Redis to an MQTT broker and back.
With its manual pages, example option and topic files and systemd unit."
  ${gateway_control_quavix})
gateway_package(vorndel "${gateway_daemon_depends}" "Gateway alarm evaluator"
  "vorndel evaluates the gateway's alarm conditions on the values in Redis and
stores the alarm states and events. With its manual pages, example option and
settings files and systemd unit."
  ${gateway_control_vorndel})
gateway_package(skelmo "${gateway_daemon_depends}" "Gateway connectivity reporter"
  "skelmo reports the gateway's connectivity to a destination at an interval.
With its manual pages, example option file and systemd unit."
  ${gateway_control_skelmo})
gateway_package(tools "" "Gateway status and IEC 104 link check"
  "gateway-status shows the health of the gateway's daemons from their status
hashes in Redis, also for monitoring plug-ins and as Prometheus text (with an
example systemd timer); iec104-selfcheck checks an IEC 60870-5-104 link.")
gateway_package(common "redis-server" "Gateway services, common part"
  "The redis-server drop-in that makes Redis listen on the gateway daemons'
socket, and the operator's documentation of the gateway services."
  ${gateway_control}/common/postinst ${gateway_control}/common/postrm)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)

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
