# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the watcher's user unit for the prefix given at install time (see
# packaging.cmake), from VC_WATCH_TEMPLATE by way of VC_WATCH_UNIT, naming
# the program in VC_WATCH_BINDIR.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  set(VC_WATCH_PROGRAM video-converter-cli)
  set(_units "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
else()
  set(_program "${VC_WATCH_BINDIR}/video-converter-cli")
  if(NOT IS_ABSOLUTE "${VC_WATCH_BINDIR}")
    set(_program "${CMAKE_INSTALL_PREFIX}/${_program}")
  endif()
  # Quoted for systemd, so that a prefix with spaces or "%" stays one word.
  string(REPLACE "\\" "\\\\" _program "${_program}")
  string(REPLACE "\"" "\\\"" _program "${_program}")
  string(REPLACE "%" "%%" _program "${_program}")
  set(VC_WATCH_PROGRAM "\"${_program}\"")
  set(_units "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
endif()
configure_file("${VC_WATCH_TEMPLATE}" "${VC_WATCH_UNIT}" @ONLY)
file(INSTALL DESTINATION "${_units}" TYPE FILE FILES "${VC_WATCH_UNIT}")
