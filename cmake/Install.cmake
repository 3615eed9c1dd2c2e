# What a gateway gets: the daemons and their tools with their manual pages, example option and
# settings files (Debian conffiles in the package), the systemd units and the drop-in that makes
# Redis listen on the daemons' socket. The daemons read fixed paths under /etc, so the files go there whatever the
# prefix; the package installs to the prefix /usr.
include(GNUInstallDirs)

# Every folder the rules make (/etc/quavix, the unit and doc folders, and those of a staging root)
# is 0755 whatever the umask of the install allows; with umask 000 they came out 0777.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# gateway-status finds the daemons it expects beside it, in the same folder.
set(gateway_programs ${GATEWAY_DAEMONS} gateway-status)
if(TARGET iec104-selfcheck)
  list(APPEND gateway_programs iec104-selfcheck)
endif()
install(TARGETS ${gateway_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gateway_install_man_pages(PROGRAM): the program's manual pages (man/, compressed), each into the
# section its name ends in.
function(gateway_install_man_pages program)
  get_property(pages GLOBAL PROPERTY GATEWAY_MAN_PAGES_${program})
  if(NOT pages)
    message(FATAL_ERROR "No manual page of ${program} (man/CMakeLists.txt)")
  endif()
  foreach(page IN LISTS pages)
    string(REGEX MATCH "\\.([1-9])\\.gz$" suffix ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1})
  endforeach()
endfunction()
# gateway-status's page goes with the others, ahead of the program itself.
foreach(program IN LISTS gateway_programs ITEMS gateway-status)
  gateway_install_man_pages(${program})
endforeach()

set(gateway_etc ${PROJECT_SOURCE_DIR}/packaging/etc)
set(gateway_secret_mode OWNER_READ OWNER_WRITE GROUP_READ)
set(gateway_public_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The two files with secrets are 0640; the package's maintainer script gives them their group.
install(FILES ${gateway_etc}/tessmer.conf DESTINATION /etc PERMISSIONS ${gateway_secret_mode})
install(FILES ${gateway_etc}/quavix/quavix.conf DESTINATION /etc/quavix
        PERMISSIONS ${gateway_secret_mode})
install(FILES ${gateway_etc}/tessmer.json ${gateway_etc}/vorndel.conf ${gateway_etc}/vorndel.json
              ${gateway_etc}/skelmo.conf
        DESTINATION /etc PERMISSIONS ${gateway_public_mode})
install(FILES ${gateway_etc}/quavix/topics.json DESTINATION /etc/quavix
        PERMISSIONS ${gateway_public_mode})

set(GATEWAY_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "systemd system unit folder, under the prefix")
set(gateway_units ${PROJECT_SOURCE_DIR}/packaging/systemd)
install(FILES ${gateway_units}/tessmer.service ${gateway_units}/quavix.service
              ${gateway_units}/vorndel.service ${gateway_units}/skelmo.service
        DESTINATION ${GATEWAY_SYSTEMD_UNIT_DIR})
install(FILES ${gateway_units}/redis-server.service.d/gateway-socket.conf
        DESTINATION ${GATEWAY_SYSTEMD_UNIT_DIR}/redis-server.service.d)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/operation.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gateway-services)
# Examples an operator copies to /etc/systemd/system: the status for a node exporter.
install(FILES ${gateway_units}/gateway-status-prometheus.service
              ${gateway_units}/gateway-status-prometheus.timer
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gateway-services/examples)
