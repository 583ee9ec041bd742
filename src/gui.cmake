# The window: Qt 6 Widgets on top of vc_engine.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# The toolkit layer and the window class, shared by the program and its tests.
add_library(vc_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gui.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui.h
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/appearance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/drop_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/drop_target.h
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/option_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/option_menu.h
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/packer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/progress_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/progress_bar.h
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/switch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/switch.h
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/text_variable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/text_variable.h
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/theme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit/worker.cpp
)
set_target_properties(vc_gui PROPERTIES AUTOMOC ON)
target_include_directories(vc_gui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vc_gui PUBLIC vc_engine Qt6::Widgets vc_sanitizers PRIVATE vc_warnings)

add_executable(video-converter ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(video-converter PRIVATE vc_gui vc_warnings vc_sanitizers)

# The program looks for its themes beside itself, so the build puts them there.
# (A cache entry, so that the tests can put them beside their executables too.)
set(VC_THEME_FILES
  ${PROJECT_SOURCE_DIR}/themes/custom_theme_dark.json
  ${PROJECT_SOURCE_DIR}/themes/custom_theme_light.json
  CACHE INTERNAL "The colour theme files")
add_custom_command(TARGET video-converter POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VC_THEME_FILES} $<TARGET_FILE_DIR:video-converter>
  VERBATIM)

install(TARGETS video-converter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VC_THEME_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/video-converter/themes)
