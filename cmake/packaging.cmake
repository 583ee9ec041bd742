# SPDX-License-Identifier: GPL-3.0-or-later
# What the installed program carries beside itself (menu entry, icons, AppStream
# metadata, manual pages, bash completion, copyright and changelog) and the
# Debian package that CPack builds from the install rules. The manual pages,
# the PNG icons and the Debian changelog are made at build time from one
# source each.

set(VC_MAINTAINER "The Video Converter developers <video-converter@users.noreply.github.com>")

find_program(VC_SCDOC scdoc REQUIRED)
find_program(VC_GZIP gzip REQUIRED)
set(_generated)

# Manual pages: data/man/NAME.1.scd -> NAME.1.gz, with the project's version,
# in English and in every language of po/LINGUAS from po/man/LANG.po.
# scdoc writes tables without the first line ('\" t) that tells man and
# groff 1.23 to run tbl on them.
find_program(VC_PO4A po4a REQUIRED)
set(VC_MAN_PAGES video-converter-cli)
if(VC_BUILD_GUI)
  list(APPEND VC_MAN_PAGES video-converter)
endif()
function(vc_man_page _scd _dir)
  get_filename_component(_page ${_scd} NAME_WLE)
  get_filename_component(_name ${_page} NAME_WLE)
  add_custom_command(
    OUTPUT ${_dir}/${_page}.gz
    COMMAND sh -c "{ printf '\\047\\134\\042 t\\n' && \"$0\" < \"$1\"; } > \"$2\" && \"$3\" -9nf \"$2\""
            ${VC_SCDOC} ${_scd} ${_dir}/${_page} ${VC_GZIP}
    DEPENDS ${_scd}
    COMMENT "Manual page ${_name}(1) ${ARGN}"
    VERBATIM)
  set(_generated ${_generated} ${_dir}/${_page}.gz PARENT_SCOPE)
endfunction()

foreach(_page ${VC_MAN_PAGES})
  configure_file(${PROJECT_SOURCE_DIR}/data/man/${_page}.1.scd
                 ${PROJECT_BINARY_DIR}/man/${_page}.1.scd @ONLY)
  vc_man_page(${PROJECT_BINARY_DIR}/man/${_page}.1.scd ${PROJECT_BINARY_DIR}/man)
  install(FILES ${PROJECT_BINARY_DIR}/man/${_page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# po4a takes only translated, non-fuzzy paragraphs: one whose English changed
# stays English until its translation is reviewed. Its configuration is
# written here, one for each language and one for updating the catalogs.
set(_po4a_options "[options] opt:\"-o markdown -o neverwrap -M UTF-8 -L UTF-8\"\n")
set(_pot ${PROJECT_SOURCE_DIR}/po/man/video-converter-man.pot)
foreach(_lang ${VC_LINGUAS})
  set(_dir ${PROJECT_BINARY_DIR}/man/${_lang})
  set(_po ${PROJECT_SOURCE_DIR}/po/man/${_lang}.po)
  set(_cfg "[po4a_langs] ${_lang}\n[po4a_paths] ${_pot} ${_lang}:${_po}\n${_po4a_options}")
  set(_translated)
  set(_sources)
  foreach(_page ${VC_MAN_PAGES})
    set(_source ${PROJECT_SOURCE_DIR}/data/man/${_page}.1.scd)
    string(APPEND _cfg "[type: text] ${_source} ${_lang}:${_dir}/${_page}.1.scd.in\n")
    list(APPEND _translated ${_dir}/${_page}.1.scd.in)
    list(APPEND _sources ${_source})
  endforeach()
  file(CONFIGURE OUTPUT ${_dir}/po4a.cfg CONTENT "${_cfg}")
  add_custom_command(
    OUTPUT ${_translated}
    COMMAND ${VC_PO4A} --no-update --force --keep 0 ${_dir}/po4a.cfg
    DEPENDS ${_sources} ${_po} ${_dir}/po4a.cfg
    COMMENT "Manual pages in ${_lang} from po/man/${_lang}.po"
    VERBATIM)
  foreach(_page ${VC_MAN_PAGES})
    add_custom_command(
      OUTPUT ${_dir}/${_page}.1.scd
      COMMAND ${CMAKE_COMMAND} -DVC_IN=${_dir}/${_page}.1.scd.in -DVC_OUT=${_dir}/${_page}.1.scd
              -DPROJECT_VERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/configure-file.cmake
      DEPENDS ${_dir}/${_page}.1.scd.in ${PROJECT_SOURCE_DIR}/cmake/configure-file.cmake
      VERBATIM)
    vc_man_page(${_dir}/${_page}.1.scd ${_dir} "in ${_lang}")
    install(FILES ${_dir}/${_page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${_lang}/man1)
  endforeach()
endforeach()

# Translators' catalogs after a change to an English page: the template is
# made anew and merged into every po/man/LANG.po (a missing one is made),
# where a changed paragraph turns fuzzy.
string(REPLACE ";" " " _langs "${VC_LINGUAS}")
set(_cfg "[po4a_langs] ${_langs}\n[po4a_paths] ${_pot} $lang:${PROJECT_SOURCE_DIR}/po/man/$lang.po\n")
string(APPEND _cfg "${_po4a_options}")
foreach(_page video-converter video-converter-cli)
  string(APPEND _cfg "[type: text] data/man/${_page}.1.scd\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/man/po4a.cfg CONTENT "${_cfg}")
add_custom_target(
  vc_man_translations_update
  COMMAND ${VC_PO4A} --no-translations --package-name ${PROJECT_NAME}
          --package-version ${PROJECT_VERSION} ${PROJECT_BINARY_DIR}/man/po4a.cfg
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Merging the manual pages' template into po/man/LANG.po"
  VERBATIM)

# The Debian changelog, from CHANGELOG.md; the build fails when its newest
# release is not the project's version.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND sh -c "\"$0\" \"$1\" \"$2\" \"$3\" \"$4\" > changelog && \"$5\" -9nf changelog"
          ${PROJECT_SOURCE_DIR}/cmake/debian-changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_NAME} ${PROJECT_VERSION} ${VC_MAINTAINER} ${VC_GZIP}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog
  COMMENT "Debian changelog from CHANGELOG.md"
  VERBATIM)
list(APPEND _generated ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/data/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES ${PROJECT_SOURCE_DIR}/data/completion/video-converter-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME video-converter-cli)

# The systemd user service that watches a folder: the installed one runs the
# installed program, the build tree's the one built here (for its check).
# Where it goes is decided by the prefix given at install time (cmake --install
# --prefix): systemd's user manager reads lib/systemd/user under /usr and
# /usr/local and finds a bare name in their bin/, which the package (built for
# /usr/local, installed to /usr) needs; under any other prefix, such as
# ~/.local, it reads share/systemd/user (XDG_DATA_HOME, XDG_DATA_DIRS), and
# the unit names its own install's program, not another copy on the PATH.
set(_unit video-converter-watch@.service)
install(CODE "set(VC_WATCH_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/${_unit}.in\")
  set(VC_WATCH_UNIT \"${PROJECT_BINARY_DIR}/data/installed/${_unit}\")
  set(VC_WATCH_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install-watch-unit.cmake)
set(VC_WATCH_PROGRAM $<TARGET_FILE:video-converter-cli>)
configure_file(${PROJECT_SOURCE_DIR}/data/${_unit}.in ${PROJECT_BINARY_DIR}/data/built/${_unit}.in
               @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/data/built/${_unit}
     INPUT ${PROJECT_BINARY_DIR}/data/built/${_unit}.in)

if(VC_BUILD_GUI)
  target_compile_definitions(video-converter PRIVATE VC_APP_ID="${VC_APP_ID}")
  # With their translations merged in (po/).
  install(FILES ${VC_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${VC_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/data/${VC_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # PNG icons from the SVG (Qt has no SVG image plugin by default), beside the
  # program, where it looks for them when the desktop theme has none.
  find_program(VC_RSVG_CONVERT rsvg-convert REQUIRED)
  get_target_property(_gui_dir video-converter BINARY_DIR)
  set(_pngs)
  foreach(_size 16 22 24 32 48 64 128 256)
    set(_png ${_gui_dir}/icons/hicolor/${_size}x${_size}/apps/${VC_APP_ID}.png)
    add_custom_command(
      OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_gui_dir}/icons/hicolor/${_size}x${_size}/apps
      COMMAND ${VC_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png}
              ${PROJECT_SOURCE_DIR}/data/${VC_APP_ID}.svg
      DEPENDS ${PROJECT_SOURCE_DIR}/data/${VC_APP_ID}.svg
      COMMENT "Icon ${_size}x${_size}"
      VERBATIM)
    list(APPEND _pngs ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
  # Whatever builds the program (scripts/run builds it alone) makes its icons.
  add_custom_target(vc_icons DEPENDS ${_pngs})
  add_dependencies(video-converter vc_icons)
endif()

add_custom_target(vc_package_files ALL DEPENDS ${_generated})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "video-converter")
set(CPACK_PACKAGE_VENDOR "The Video Converter developers")
set(CPACK_PACKAGE_CONTACT "${VC_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "turns videos into DNxHR QuickTime files that editors import directly")
set(CPACK_PACKAGE_DESCRIPTION
    "Video Converter turns a video file, or a video fetched from a web address\n"
    "with yt-dlp, into a QuickTime .mov file with DNxHR picture and 16-bit PCM\n"
    "sound, for editors whose free Linux edition cannot read H.264, H.265 or AAC.\n"
    "It brings a window and a command-line companion, video-converter-cli.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# The same modes whatever the packager's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/videoconverter/video-converter")
# The libraries come from dpkg-shlibdeps; the tools it runs and Qt's platform
# plugins (only recommended by libqt6gui6, yet the window cannot open without
# them) are added by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, yt-dlp, qt6-qpa-plugins")
# qt6-wayland: the window runs natively on Wayland desktops. Qt's own texts
# (the file dialog's buttons) in the user's language come from Qt's catalogs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, qt6-wayland, qt6-translations-l10n")

include(CPack)
