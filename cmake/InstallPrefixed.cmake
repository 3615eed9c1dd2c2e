# Run by the install rules (cmake/Install.cmake) at install time: writes the template
# gateway_template to gateway_output with the paths of this install's prefix, so that a unit
# names the programs where `cmake --install --prefix` or the package put them.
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
file(WRITE "${gateway_output}" "${text}")
