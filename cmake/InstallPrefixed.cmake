# Run by the install rules (cmake/Install.cmake) at install time: installs the template
# gateway_template into gateway_destination, without its .in, with the paths of this install's
# prefix, so that a unit names the programs where `cmake --install --prefix` or the package put
# them. Installs of one build may run at once (the package tests pack it while others install it,
# each with its prefix): each writes the file it installs under a name of its own in
# gateway_output, a folder of the build.
foreach(dir BINDIR DATAROOTDIR)
  if(IS_ABSOLUTE "${gateway_${dir}}")
    set(GATEWAY_${dir} "${gateway_${dir}}")
  else()
    set(GATEWAY_${dir} "${CMAKE_INSTALL_PREFIX}/${gateway_${dir}}")
  endif()
endforeach()
set(GATEWAY_DOCDIR "${GATEWAY_DATAROOTDIR}/doc")
file(READ "${gateway_template}" text)
string(CONFIGURE "${text}" text @ONLY)
get_filename_component(name "${gateway_template}" NAME_WLE)
set(destination "${gateway_destination}")
if(NOT IS_ABSOLUTE "${destination}")
  set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
endif()
# Two installs at once differ in where they install (DESTDIR, prefix) or in time.
string(TIMESTAMP now "%s%f")
string(SHA1 unique "$ENV{DESTDIR}${destination}/${name} ${now}")
set(written "${gateway_output}/${name}.${unique}")
file(WRITE "${written}" "${text}")
file(INSTALL DESTINATION "${destination}" TYPE FILE RENAME "${name}" FILES "${written}")
file(REMOVE "${written}")
