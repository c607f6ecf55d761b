# Installing Kestrune as a package: the desktop integration and the Debian package (CPack DEB)
# on Linux, the installer on Windows (packaging/windows/windows.cmake).
set(KESTRUNE_APP_ID "org.kestrune.Kestrune")
set(KESTRUNE_RELEASE_DATE "2026-12-16")
set(KESTRUNE_FEEDBACK_ADDRESS "feedback@kestrune.org")
set(KESTRUNE_PACKAGING_DIR "${CMAKE_BINARY_DIR}/packaging")

# A package holds what the build made; packaging does not build the test suite first. The
# target below builds exactly what the install rules take.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(kestrune_package_contents)
add_dependencies(kestrune_package_contents kestrune kestrune-cli kestrune_resources
                 kestrune_templates kestrune_logo)

set(CPACK_PACKAGE_NAME "kestrune")
set(CPACK_PACKAGE_VENDOR "The Kestrune developers")
set(CPACK_PACKAGE_CONTACT "The Kestrune developers <${KESTRUNE_FEEDBACK_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo metadata listed in Excel workbooks and written back")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://kestrune.org")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kestrune")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/windows/windows.cmake")
elseif(NOT APPLE)
  set(linux_dir "${CMAKE_CURRENT_LIST_DIR}/linux")

  # The programs are started from the search path; they find their resource directory through
  # their real location, which the links do not change.
  foreach(program kestrune kestrune-cli)
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(CREATE_LINK \"../${KESTRUNE_INSTALL_DIR}/${program}\"
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\" SYMBOLIC)")
  endforeach()

  install(FILES "${linux_dir}/${KESTRUNE_APP_ID}.desktop" DESTINATION share/applications)
  configure_file("${linux_dir}/${KESTRUNE_APP_ID}.metainfo.xml.in"
                 "${KESTRUNE_PACKAGING_DIR}/${KESTRUNE_APP_ID}.metainfo.xml" @ONLY)
  install(FILES "${KESTRUNE_PACKAGING_DIR}/${KESTRUNE_APP_ID}.metainfo.xml" DESTINATION share/metainfo)

  # The icon theme sizes, drawn by the same code as the logo files.
  add_custom_command(
    OUTPUT "${KESTRUNE_PACKAGING_DIR}/icons/48x48/apps/${KESTRUNE_APP_ID}.png"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KESTRUNE_PACKAGING_DIR}/logo"
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:make_logo>
            "${KESTRUNE_PACKAGING_DIR}/logo" "${KESTRUNE_PACKAGING_DIR}/icons" "${KESTRUNE_APP_ID}"
    DEPENDS make_logo
    COMMENT "Drawing the desktop icons")
  add_custom_target(kestrune_desktop_icons DEPENDS "${KESTRUNE_PACKAGING_DIR}/icons/48x48/apps/${KESTRUNE_APP_ID}.png")
  install(DIRECTORY "${KESTRUNE_PACKAGING_DIR}/icons/" DESTINATION share/icons/hicolor)

  # Manual pages, compressed as Debian wants them.
  find_program(KESTRUNE_GZIP gzip REQUIRED)
  set(man_dir "${KESTRUNE_PACKAGING_DIR}/man")
  add_custom_command(
    OUTPUT "${man_dir}/kestrune-cli.1.gz" "${man_dir}/kestrune.1.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${man_dir}"
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:kestrune-cli> -DVERSION=${PROJECT_VERSION}
            -DOUTPUT=${man_dir}/kestrune-cli.1 -P "${linux_dir}/make_man_page.cmake"
    COMMAND ${CMAKE_COMMAND} -E copy "${linux_dir}/kestrune.1" "${man_dir}/kestrune.1"
    COMMAND "${KESTRUNE_GZIP}" -9nf "${man_dir}/kestrune-cli.1" "${man_dir}/kestrune.1"
    DEPENDS kestrune-cli "${linux_dir}/make_man_page.cmake" "${linux_dir}/kestrune.1"
    COMMENT "Writing the manual pages"
    VERBATIM)
  add_custom_target(kestrune_man_pages DEPENDS "${man_dir}/kestrune-cli.1.gz")
  install(FILES "${man_dir}/kestrune-cli.1.gz" "${man_dir}/kestrune.1.gz" DESTINATION share/man/man1)

  add_custom_command(
    OUTPUT "${KESTRUNE_PACKAGING_DIR}/changelog.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${linux_dir}/changelog" "${KESTRUNE_PACKAGING_DIR}/changelog"
    COMMAND "${KESTRUNE_GZIP}" -9nf "${KESTRUNE_PACKAGING_DIR}/changelog"
    DEPENDS "${linux_dir}/changelog"
    COMMENT "Compressing the package changelog"
    VERBATIM)
  add_custom_target(kestrune_package_changelog DEPENDS "${KESTRUNE_PACKAGING_DIR}/changelog.gz")
  install(FILES "${linux_dir}/copyright" "${KESTRUNE_PACKAGING_DIR}/changelog.gz"
          DESTINATION share/doc/kestrune)

  add_dependencies(kestrune_package_contents kestrune_desktop_icons kestrune_man_pages
                   kestrune_package_changelog)

  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # The Qt, libzip, pugixml, expat and ICU runtime packages come from the programs' own links;
  # ExifTool is a program, so it is named.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libimage-exiftool-perl")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # CPack puts the summary on the first line itself.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestrune runs ExifTool over folders of photos and media and turns what it
reports into an Excel workbook (.xlsx) with one row per file and one column
per metadata tag. It appends newly found files to workbooks kept for years
without damaging their sheets, formulas, formats, tables and filters, and
writes edits made in a workbook back into the files after a reviewed plan.
.
The package holds the desktop application and kestrune-cli, the same jobs
from a terminal.")
endif()

include(CPack)
