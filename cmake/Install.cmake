# What a gateway gets, in the components that are its Debian packages (cmake/Package.cmake): each
# daemon with its manual pages, example option and settings files (conffiles), systemd unit and
# maintainer scripts; the tools; and the common part (the drop-in that makes Redis listen on the
# daemons' socket, the documentation). The daemons read fixed paths under /etc, so the files go
# there whatever the prefix; the package installs to the prefix /usr. `cmake --install` installs
# every component.
include(GNUInstallDirs)

# Every folder the rules make (/etc/quavix, the unit and doc folders, and those of a staging root)
# is 0755 whatever the umask of the install allows; with umask 000 they came out 0777.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(GATEWAY_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "systemd system unit folder, under the prefix")
set(gateway_etc ${PROJECT_SOURCE_DIR}/packaging/etc)
set(gateway_units ${PROJECT_SOURCE_DIR}/packaging/systemd)
set(gateway_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(gateway_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc)
set(gateway_secret_mode OWNER_READ OWNER_WRITE GROUP_READ)
set(gateway_public_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Debian's changelog, compressed as dpkg expects it (gzip -9n: no name, no time stamp).
set(gateway_changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${gateway_changelog}
                   COMMAND gzip -9nc ${gateway_debian}/changelog > ${gateway_changelog}
                   DEPENDS ${gateway_debian}/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${gateway_changelog})

# gateway_install_prefixed(TEMPLATE DESTINATION COMPONENT): TEMPLATE (x.in) installed as x with
# the install prefix's bindir and doc folder in it (cmake/InstallPrefixed.cmake).
function(gateway_install_prefixed template destination component)
  install(CODE "set(gateway_template \"${template}\")
set(gateway_output \"${PROJECT_BINARY_DIR}/prefixed/${component}\")
set(gateway_destination \"${destination}\")
set(gateway_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(gateway_DATAROOTDIR \"${CMAKE_INSTALL_DATAROOTDIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPrefixed.cmake\")" COMPONENT ${component})
endfunction()

# gateway_install_package_files(COMPONENT PACKAGE): what every package holds, its copyright and
# changelog in its own doc folder.
function(gateway_install_package_files component package)
  install(FILES ${gateway_debian}/copyright ${gateway_changelog}
          DESTINATION ${gateway_doc}/${package} COMPONENT ${component})
endfunction()

# gateway_install_man_pages(PROGRAM COMPONENT): the program's manual pages (man/, compressed),
# each into the section its name ends in.
function(gateway_install_man_pages program component)
  get_property(pages GLOBAL PROPERTY GATEWAY_MAN_PAGES_${program})
  if(NOT pages)
    message(FATAL_ERROR "No manual page of ${program} (man/CMakeLists.txt)")
  endif()
  foreach(page IN LISTS pages)
    string(REGEX MATCH "\\.([1-9])\\.gz$" suffix ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1}
            COMPONENT ${component})
  endforeach()
endfunction()

# gateway_install_daemon(DAEMON [SECRET file] [PUBLIC files...] [PURGE paths...])
# The daemon's component: program, pages, unit, its files under /etc (paths relative to
# packaging/etc; SECRET 0640, given its group by postinst), and the control files of its package
# gateway-DAEMON in debian/DAEMON of the build: conffiles, maintainer scripts (PURGE: what a purge
# removes), the lintian override of the secret's mode.
function(gateway_install_daemon daemon)
  cmake_parse_arguments(D "" "SECRET" "PUBLIC;PURGE" ${ARGN})
  install(TARGETS ${daemon} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${daemon})
  gateway_install_man_pages(${daemon} ${daemon})
  gateway_install_prefixed(${gateway_units}/${daemon}.service.in ${GATEWAY_SYSTEMD_UNIT_DIR} ${daemon})
  gateway_install_package_files(${daemon} gateway-${daemon})
  set(control ${PROJECT_BINARY_DIR}/debian/${daemon})
  set(conffiles)
  foreach(file IN LISTS D_SECRET D_PUBLIC)
    get_filename_component(folder /etc/${file} DIRECTORY)
    if(file STREQUAL D_SECRET)
      set(mode ${gateway_secret_mode})
    else()
      set(mode ${gateway_public_mode})
    endif()
    install(FILES ${gateway_etc}/${file} DESTINATION ${folder} PERMISSIONS ${mode} COMPONENT ${daemon})
    string(APPEND conffiles "/etc/${file}\n")
  endforeach()
  file(WRITE ${control}/conffiles ${conffiles})
  set(DAEMON ${daemon})
  if(D_SECRET)
    set(SECRET_FILES /etc/${D_SECRET})
    set(SECRET_FILE etc/${D_SECRET})
    configure_file(${gateway_debian}/lintian-overrides.in ${control}/lintian/gateway-${daemon} @ONLY)
    install(FILES ${control}/lintian/gateway-${daemon} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            COMPONENT ${daemon})
  else()
    set(SECRET_FILES)
  endif()
  list(JOIN D_PURGE " " PURGE_PATHS)
  foreach(script postinst prerm postrm)
    configure_file(${gateway_debian}/${script}.in ${control}/${script} @ONLY)
  endforeach()
endfunction()

gateway_install_daemon(tessmer SECRET tessmer.conf PUBLIC tessmer.json
                       PURGE /var/cache/tessmers /var/cache/tessmer-alarms /run/tessmer)
gateway_install_daemon(quavix SECRET quavix/quavix.conf PUBLIC quavix/topics.json)
gateway_install_daemon(vorndel PUBLIC vorndel.conf vorndel.json)
gateway_install_daemon(skelmo PUBLIC skelmo.conf)

# The tools: gateway-status finds the daemons it expects beside it, in the same folder.
set(gateway_tools gateway-status)
if(TARGET iec104-selfcheck)
  list(APPEND gateway_tools iec104-selfcheck)
endif()
install(TARGETS ${gateway_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
foreach(program IN LISTS gateway_tools)
  gateway_install_man_pages(${program} tools)
endforeach()
gateway_install_package_files(tools gateway-tools)
# Examples an operator copies to /etc/systemd/system: the status for a node exporter.
foreach(example gateway-status-prometheus.service gateway-status-prometheus.timer)
  gateway_install_prefixed(${gateway_units}/${example}.in ${gateway_doc}/gateway-tools/examples tools)
endforeach()

# The common part, which every daemon's package depends on.
install(FILES ${gateway_units}/redis-server.service.d/gateway-socket.conf
        DESTINATION ${GATEWAY_SYSTEMD_UNIT_DIR}/redis-server.service.d COMPONENT common)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/operation.md
        DESTINATION ${gateway_doc}/gateway-common COMPONENT common)
gateway_install_package_files(common gateway-common)
foreach(script postinst postrm)
  configure_file(${gateway_debian}/common-reload ${PROJECT_BINARY_DIR}/debian/common/${script} COPYONLY)
endforeach()
