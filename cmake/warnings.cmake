# SPDX-License-Identifier: GPL-3.0-or-later
# Strict warnings for our own code only: every own target links vc_warnings,
# third-party headers come in as SYSTEM includes and stay quiet.
# -Werror only where we choose it (the presets), so that a packager's or a
# newer compiler's build never stops on a warning.
option(VC_WERROR "Treat compiler warnings as errors" OFF)
add_library(vc_warnings INTERFACE)
target_compile_options(vc_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${VC_WERROR}>:-Werror>)
