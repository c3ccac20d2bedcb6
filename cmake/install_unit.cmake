# Run at install time (install(SCRIPT)): the systemd unit with ExecStart's
# path under the prefix the install is made to, so `cmake --install
# --prefix` and `make install PREFIX=` both get a unit that starts the
# binary they installed. UNIT_SOURCE, UNIT_DIR ("" = PREFIX/lib/systemd/system)
# and BUILD_DIR come from CMakeLists.txt.
file(READ ${UNIT_SOURCE} unit)
string(REPLACE "/usr/bin/korvakserver" "${CMAKE_INSTALL_PREFIX}/bin/korvakserver" unit "${unit}")
file(WRITE ${BUILD_DIR}/unit/korvakserver.service "${unit}")
if(UNIT_DIR STREQUAL "")
  set(UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
file(INSTALL ${BUILD_DIR}/unit/korvakserver.service DESTINATION ${UNIT_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
