# Qt's own translations (qtbase_*.qm) for the offered languages, copied from Qt's translations
# folder into translations/ of the resource directory, so that the installed program translates
# Qt's standard buttons without Qt's translation package.
set(KESTRUNE_QT_LANGUAGES ar cs da de el en es fi fr hi hu id it ja ko nb nl pl pt_BR ru sv tr vi
                          zh_CN zh_TW)

# Qt's translations folder as QLibraryInfo reports it.
if(TARGET Qt6::qtpaths)
  get_target_property(kestrune_qtpaths Qt6::qtpaths IMPORTED_LOCATION)
else()
  find_program(kestrune_qtpaths NAMES qtpaths6 qtpaths)
endif()
set(KESTRUNE_QT_TRANSLATIONS_DIR "" CACHE PATH "Folder of Qt's own .qm files (empty: ask qtpaths)")
if(NOT KESTRUNE_QT_TRANSLATIONS_DIR AND kestrune_qtpaths)
  execute_process(COMMAND "${kestrune_qtpaths}" --query QT_INSTALL_TRANSLATIONS
                  OUTPUT_VARIABLE kestrune_qt_translations OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE kestrune_qtpaths_result)
  if(kestrune_qtpaths_result EQUAL 0)
    set(KESTRUNE_QT_TRANSLATIONS_DIR "${kestrune_qt_translations}" CACHE PATH "" FORCE)
  endif()
endif()

# Qt has no file for some offered languages; their dialogs keep Qt's English buttons.
set(kestrune_qt_qm_files "")
foreach(language IN LISTS KESTRUNE_QT_LANGUAGES)
  set(qm "${KESTRUNE_QT_TRANSLATIONS_DIR}/qtbase_${language}.qm")
  if(KESTRUNE_QT_TRANSLATIONS_DIR AND EXISTS "${qm}")
    list(APPEND kestrune_qt_qm_files "${qm}")
  endif()
endforeach()
if(NOT kestrune_qt_qm_files)
  message(WARNING "Qt's own translations (qtbase_*.qm) were not found; install qt6-translations-l10n.")
endif()

set(kestrune_staged_qm_files "")
foreach(qm IN LISTS kestrune_qt_qm_files)
  get_filename_component(name "${qm}" NAME)
  list(APPEND kestrune_staged_qm_files "${KESTRUNE_RUNTIME_DIR}/translations/${name}")
endforeach()
if(kestrune_qt_qm_files)
  add_custom_command(
    OUTPUT ${kestrune_staged_qm_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KESTRUNE_RUNTIME_DIR}/translations"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kestrune_qt_qm_files}
            "${KESTRUNE_RUNTIME_DIR}/translations"
    DEPENDS ${kestrune_qt_qm_files}
    COMMENT "Copying Qt's own translations"
    VERBATIM)
endif()
add_custom_target(kestrune_qt_translations ALL DEPENDS ${kestrune_staged_qm_files})
add_dependencies(kestrune_resources kestrune_qt_translations)
install(FILES ${kestrune_qt_qm_files} DESTINATION "${KESTRUNE_INSTALL_DIR}/translations")
