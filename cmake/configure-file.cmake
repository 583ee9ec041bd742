# SPDX-License-Identifier: GPL-3.0-or-later
# configure_file at build time, for a file made at build time:
#   cmake -DVC_IN=... -DVC_OUT=... -DPROJECT_VERSION=... -P configure-file.cmake
configure_file(${VC_IN} ${VC_OUT} @ONLY)
