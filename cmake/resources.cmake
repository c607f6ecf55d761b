# The resource directory beside the programs: bundle/ with the ExifTool link, templates/,
# translations/ and the logo files, in the build tree and in the install tree.
if(WIN32)
  set(KESTRUNE_EXIFTOOL_NAME "exiftool.exe")
else()
  set(KESTRUNE_EXIFTOOL_NAME "exiftool")
endif()

find_program(KESTRUNE_SYSTEM_EXIFTOOL NAMES exiftool exiftool.exe)
if(NOT KESTRUNE_SYSTEM_EXIFTOOL)
  message(WARNING "ExifTool was not found; the resource directory gets no bundle/${KESTRUNE_EXIFTOOL_NAME}. "
                  "Run scripts/install-deps (it installs libimage-exiftool-perl).")
endif()

set(KESTRUNE_BUNDLE_LINK "${KESTRUNE_RUNTIME_DIR}/bundle/${KESTRUNE_EXIFTOOL_NAME}")
set(KESTRUNE_RESOURCE_SOURCE "${CMAKE_SOURCE_DIR}/resources")

add_custom_target(kestrune_resources ALL
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${KESTRUNE_RESOURCE_SOURCE}
          -DRUNTIME_DIR=${KESTRUNE_RUNTIME_DIR}
          -DEXIFTOOL=${KESTRUNE_SYSTEM_EXIFTOOL}
          -DLINK=${KESTRUNE_BUNDLE_LINK}
          -P ${CMAKE_SOURCE_DIR}/cmake/stage_resources.cmake
  COMMENT "Staging the resource directory"
  VERBATIM)

install(DIRECTORY "${KESTRUNE_RESOURCE_SOURCE}/" DESTINATION "${KESTRUNE_INSTALL_DIR}"
        PATTERN ".gitkeep" EXCLUDE)
install(DIRECTORY DESTINATION "${KESTRUNE_INSTALL_DIR}/templates")
# Windows installs ExifTool's own Windows distribution instead (packaging/windows/).
if(KESTRUNE_SYSTEM_EXIFTOOL AND NOT WIN32)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRUNE_INSTALL_DIR}/bundle\")
    file(CREATE_LINK \"${KESTRUNE_SYSTEM_EXIFTOOL}\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRUNE_INSTALL_DIR}/bundle/${KESTRUNE_EXIFTOOL_NAME}\" COPY_ON_ERROR SYMBOLIC)")
endif()

# The logo files are drawn by the build, so they always match the drawing code.
add_executable(make_logo "${CMAKE_SOURCE_DIR}/tools/make_logo.cpp")
target_link_libraries(make_logo PRIVATE Qt6::Gui kestrune_warnings)
set_target_properties(make_logo PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")
add_custom_command(
  OUTPUT "${KESTRUNE_RUNTIME_DIR}/Kestrune_logo.png"
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:make_logo> "${KESTRUNE_RUNTIME_DIR}"
  DEPENDS make_logo
  COMMENT "Drawing the logo files")
add_custom_target(kestrune_logo ALL DEPENDS "${KESTRUNE_RUNTIME_DIR}/Kestrune_logo.png")
add_dependencies(kestrune_resources kestrune_logo)
install(FILES "${KESTRUNE_RUNTIME_DIR}/Kestrune_logo.png" "${KESTRUNE_RUNTIME_DIR}/Kestrune_logo.ico"
        DESTINATION "${KESTRUNE_INSTALL_DIR}" OPTIONAL)

# Qt's own translations (standard buttons, text field menus) of every offered language that Qt
# ships, beside our language tables in translations/. Qt names Brazilian Portuguese and the two
# Chinese scripts by region; pt-PT uses the Brazilian file. Languages Qt does not ship keep
# Qt's English texts.
set(KESTRUNE_QT_TRANSLATIONS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}")
set(KESTRUNE_QT_TRANSLATION_FILES "")
foreach(qt_name ar cs da de el es fi fr hi hu id it ja ko nb nl pl pt_BR ru sv tr vi zh_CN zh_TW)
  if(EXISTS "${KESTRUNE_QT_TRANSLATIONS}/qtbase_${qt_name}.qm")
    list(APPEND KESTRUNE_QT_TRANSLATION_FILES "${KESTRUNE_QT_TRANSLATIONS}/qtbase_${qt_name}.qm")
  endif()
endforeach()
if(KESTRUNE_QT_TRANSLATION_FILES)
  add_custom_command(TARGET kestrune_resources POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KESTRUNE_QT_TRANSLATION_FILES}
            "${KESTRUNE_RUNTIME_DIR}/translations/"
    COMMENT "Copying Qt's own translations"
    VERBATIM)
  install(FILES ${KESTRUNE_QT_TRANSLATION_FILES} DESTINATION "${KESTRUNE_INSTALL_DIR}/translations")
else()
  message(WARNING "Qt's translations (qtbase_*.qm) were not found in '${KESTRUNE_QT_TRANSLATIONS}'; "
                  "Qt's own texts stay English. Run scripts/install-deps.")
endif()
