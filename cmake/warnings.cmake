# SPDX-License-Identifier: GPL-3.0-or-later
# Strict warnings for our own code only: every own target links vc_warnings,
# third-party headers come in as SYSTEM includes and stay quiet.
add_library(vc_warnings INTERFACE)
target_compile_options(vc_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
