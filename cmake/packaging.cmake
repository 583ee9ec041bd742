# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop integration (menu entry, icon, AppStream metadata) and the Debian
# package that CPack builds from the install rules.

set(VC_APP_ID "io.github.videoconverter.VideoConverter")

install(FILES ${PROJECT_SOURCE_DIR}/data/completion/video-converter-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME video-converter-cli)

if(VC_BUILD_GUI)
  target_compile_definitions(video-converter PRIVATE VC_APP_ID="${VC_APP_ID}")
  install(FILES ${PROJECT_SOURCE_DIR}/data/${VC_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/${VC_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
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
      COMMAND ${VC_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png}
              ${PROJECT_SOURCE_DIR}/data/${VC_APP_ID}.svg
      DEPENDS ${PROJECT_SOURCE_DIR}/data/${VC_APP_ID}.svg
      COMMENT "Icon ${_size}x${_size}"
      VERBATIM)
    list(APPEND _pngs ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
  add_custom_target(vc_package_files ALL DEPENDS ${_pngs})
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "video-converter")
set(CPACK_PACKAGE_VENDOR "The Video Converter developers")
set(CPACK_PACKAGE_CONTACT "The Video Converter developers <video-converter@users.noreply.github.com>")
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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/videoconverter/video-converter")
# The libraries come from dpkg-shlibdeps; the tools it runs are added by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, yt-dlp")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")

include(CPack)
