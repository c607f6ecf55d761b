# The Windows installation: Qt's runtime placed by windeployqt, the other libraries and the MSVC
# runtime beside the programs, ExifTool's Windows distribution in bundle/, and an NSIS installer
# with a Start-menu entry and an uninstaller. Everything lands in the installation's root, which
# is the programs' resource directory.

# ExifTool for Windows ships as "exiftool(-k).exe" with its Perl and modules in exiftool_files/
# beside it; renamed to exiftool.exe it runs without waiting for a key press at the end.
set(KESTRUNE_WINDOWS_EXIFTOOL_DIR "" CACHE PATH
    "The unpacked ExifTool Windows distribution: the folder holding exiftool(-k).exe and exiftool_files/")
set(exiftool_dir "${KESTRUNE_WINDOWS_EXIFTOOL_DIR}")
if(NOT EXISTS "${exiftool_dir}/exiftool(-k).exe" OR NOT IS_DIRECTORY "${exiftool_dir}/exiftool_files")
  message(FATAL_ERROR "KESTRUNE_WINDOWS_EXIFTOOL_DIR must name the unpacked ExifTool Windows "
                      "distribution (exiftool(-k).exe and exiftool_files/); see docs/windows.md.")
endif()

# The build tree gets the same bundle, so a build runs as the installed program does. The link
# to another ExifTool that the resource staging may have made is removed, not written through.
add_custom_target(kestrune_windows_exiftool ALL
  COMMAND ${CMAKE_COMMAND} -E rm -f "${KESTRUNE_RUNTIME_DIR}/bundle/exiftool.exe"
  COMMAND ${CMAKE_COMMAND} -E copy "${exiftool_dir}/exiftool(-k).exe"
          "${KESTRUNE_RUNTIME_DIR}/bundle/exiftool.exe"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${exiftool_dir}/exiftool_files"
          "${KESTRUNE_RUNTIME_DIR}/bundle/exiftool_files"
  COMMENT "Placing ExifTool for Windows in bundle/"
  VERBATIM)
add_dependencies(kestrune_windows_exiftool kestrune_resources)
add_dependencies(kestrune_package_contents kestrune_windows_exiftool)
install(PROGRAMS "${exiftool_dir}/exiftool(-k).exe" DESTINATION "${KESTRUNE_INSTALL_DIR}/bundle"
        RENAME exiftool.exe)
install(DIRECTORY "${exiftool_dir}/exiftool_files" DESTINATION "${KESTRUNE_INSTALL_DIR}/bundle")

# The logo as the program's own icon.
set(KESTRUNE_WINDOWS_ICON "${KESTRUNE_RUNTIME_DIR}/Kestrune_logo.ico")
configure_file("${CMAKE_CURRENT_LIST_DIR}/kestrune.rc.in" "${KESTRUNE_PACKAGING_DIR}/kestrune.rc" @ONLY)
target_sources(kestrune PRIVATE "${KESTRUNE_PACKAGING_DIR}/kestrune.rc")
set_source_files_properties("${KESTRUNE_PACKAGING_DIR}/kestrune.rc" TARGET_DIRECTORY kestrune
                            PROPERTIES OBJECT_DEPENDS "${KESTRUNE_WINDOWS_ICON}")
add_dependencies(kestrune kestrune_logo)

# The MSVC runtime, installed beside the programs rather than by a separate redistributable.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION "${KESTRUNE_INSTALL_DIR}")
set(CMAKE_INSTALL_UCRT_LIBRARIES ON)
include(InstallRequiredSystemLibraries)

# libzip, pugixml, expat, ICU and zlib from vcpkg's bin folder. Qt's libraries and plugins are
# left to windeployqt, which also knows the plugins they load; Windows' own libraries stay out.
install(CODE "
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES \"$<TARGET_FILE:kestrune>\" \"$<TARGET_FILE:kestrune-cli>\"
    DIRECTORIES \"${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin\"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    PRE_EXCLUDE_REGEXES \"^api-ms-\" \"^ext-ms-\" \"^[Qq]t6\" \"^(msvcp|vcruntime|ucrtbase|concrt)\"
    POST_EXCLUDE_REGEXES \"^[A-Za-z]:.[Ww][Ii][Nn][Dd][Oo][Ww][Ss].\")
  if(unresolved)
    message(FATAL_ERROR \"Libraries not found for the installation: \${unresolved}\")
  endif()
  file(INSTALL \${resolved} DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRUNE_INSTALL_DIR}\")")

# windeployqt: Qt's libraries, the platform, style, image-format and icon plugins. Translations
# come from our own step (qtbase_*.qm only), the compiler runtime from the rule above.
if(TARGET Qt6::windeployqt)
  get_target_property(KESTRUNE_WINDEPLOYQT Qt6::windeployqt IMPORTED_LOCATION)
else()
  get_target_property(qmake_location Qt6::qmake IMPORTED_LOCATION)
  get_filename_component(qt_bin_dir "${qmake_location}" DIRECTORY)
  find_program(KESTRUNE_WINDEPLOYQT windeployqt HINTS "${qt_bin_dir}" REQUIRED)
endif()
install(CODE "
  set(app_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRUNE_INSTALL_DIR}\")
  execute_process(
    COMMAND \"${KESTRUNE_WINDEPLOYQT}\" --release --no-translations --no-compiler-runtime
            --no-system-d3d-compiler --no-opengl-sw --dir \"\${app_dir}\"
            \"\${app_dir}/kestrune.exe\" \"\${app_dir}/kestrune-cli.exe\"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"windeployqt failed (\${result})\")
  endif()")

# The installer: Program Files\\Kestrune, a Start-menu entry for the application, an uninstaller
# (with its own Start-menu entry and its entry in the installed-apps list), and an earlier
# installation removed first.
file(TO_NATIVE_PATH "${KESTRUNE_WINDOWS_ICON}" installer_icon)
set(CPACK_GENERATOR "NSIS")
set(CPACK_PACKAGE_FILE_NAME "Kestrune-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_EXECUTABLES "kestrune" "Kestrune")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Kestrune")
set(CPACK_NSIS_DISPLAY_NAME "Kestrune ${PROJECT_VERSION}")
set(CPACK_NSIS_MUI_ICON "${installer_icon}")
set(CPACK_NSIS_MUI_UNIICON "${installer_icon}")
set(CPACK_NSIS_INSTALLED_ICON_NAME "kestrune.exe")
set(CPACK_NSIS_URL_INFO_ABOUT "https://kestrune.org")
set(CPACK_NSIS_CONTACT "${KESTRUNE_FEEDBACK_ADDRESS}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "kestrune.exe")
