// Version and file-name constants of the application.
#pragma once

namespace kestrune {

inline constexpr char APP_VERSION[] = "1.2.3";
inline constexpr const char* VERSION_NUMBER = APP_VERSION;
inline constexpr char EXCEL_FILE_EXTENSION[] = ".xlsx";
// "~" is the user's home folder; it is expanded where the name is used.
inline constexpr char DEFAULT_FILE_NAME[] = "~/Desktop/Exiftool_export.xlsx";

inline const char* get_app_version() {
    return APP_VERSION;
}

}  // namespace kestrune
