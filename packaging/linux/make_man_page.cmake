# Writes the manual page of kestrune-cli from its own help text, so the two never disagree.
# Arguments: -DCLI=program -DVERSION=x.y.z -DOUTPUT=kestrune-cli.1
execute_process(COMMAND "${CLI}" --help
                OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "kestrune-cli --help failed (${result})")
endif()

# roff reads a backslash as an escape, a leading dot or quote as a request and "-" as a hyphen.
function(to_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(PREPEND text "\n")
  string(REPLACE "\n." "\n\\&." text "${text}")
  string(REPLACE "\n'" "\n\\&'" text "${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The help opens with "Usage:" and the command lines up to the first blank line.
string(REGEX REPLACE "\n+$" "" help "${help}")
string(FIND "${help}" "\n\n" body_start)
string(SUBSTRING "${help}" 0 ${body_start} usage)
math(EXPR body_start "${body_start} + 2")
string(SUBSTRING "${help}" ${body_start} -1 body)
string(REGEX REPLACE "^Usage:\n" "" usage "${usage}")
string(REPLACE "\n  " "\n" usage "\n${usage}")
string(SUBSTRING "${usage}" 1 -1 usage)
to_roff("${usage}" usage)
to_roff("${body}" body)
string(REPLACE "\n\n" "\n.sp\n" body "${body}")

file(WRITE "${OUTPUT}" ".TH KESTRUNE\\-CLI 1 \"\" \"kestrune\\-cli ${VERSION}\" \"User Commands\"
.SH NAME
kestrune\\-cli \\- lists the metadata of photo folders in Excel workbooks and writes edits back
.SH SYNOPSIS
.nf
${usage}
.fi
.SH DESCRIPTION
kestrune\\-cli runs ExifTool over folders of photos and media and turns what it reports into
an Excel workbook with one row per file and one column per tag, appends newly found files to
an existing workbook, and writes edits made in a workbook back into the files after a review.
It is the terminal front end of the Kestrune desktop application.
.PP
.nf
${body}
.fi
.SH SEE ALSO
.BR kestrune (1),
.BR exiftool (1)
")
