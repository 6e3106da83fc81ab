# The .deb's copyright file in Debian's machine-readable format (copyright-format 1.0), written to
# ${doc}/copyright from copyright.in: our LICENSE as the text of the "Files: *" stanza, then the
# code built in with ours, its holders and texts taken from Debian's own copyright files for it.

# TEXT as the continuation lines of a field: each line indented by one space, an empty line as
# " .", trailing white space and the final line ends dropped.
function(nl_dep5_lines out text)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  # Twice: a run of empty lines has every other one left by the first pass.
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Group 1 of the first match of REGEX in FILE, trailing white space dropped. A miss stops the
# configuration: the copyright file would lose a holder or a licence text.
function(nl_dep5_take out file regex)
  file(READ ${file} text)
  if(NOT "\n${text}" MATCHES "${regex}")
    message(FATAL_ERROR "${file} has nothing matching ${regex}")
  endif()
  string(REGEX REPLACE "[ \t]+(\n|$)" "\\1" found "${CMAKE_MATCH_1}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
nl_dep5_lines(NL_DEP5_LICENSE "${license}")
file(READ ${NL_IMGUI_DIR}/LICENSE.txt license)
nl_dep5_lines(NL_DEP5_LICENSE_IMGUI "${license}")

set(imgui_copyright ${NL_IMGUI_DIR}/debian/copyright)
nl_dep5_take(NL_IMGUI_COPYRIGHT ${imgui_copyright} "\nFiles: \\*\nCopyright: ([^\n]+)")
nl_dep5_take(NL_IMSTB_COPYRIGHT ${imgui_copyright} "\nFiles: imstb_\\*\\.h\nCopyright: ([^\n]+)")
set(stb_copyright /usr/share/doc/libstb-dev/copyright)
nl_dep5_take(NL_STB_COPYRIGHT ${stb_copyright} "\nFiles: \\*\nCopyright: ([^\n]+)")
# The two licences the stb stanzas name: stb's stand-alone paragraphs (after an empty line, unlike
# a Files stanza's own License field), as its file has them.
nl_dep5_take(NL_STB_PUBLIC_DOMAIN ${stb_copyright} "\n\n(License: public-domain(\n [^\n]*)+)")
nl_dep5_take(NL_STB_EXPAT ${stb_copyright} "\n\n(License: Expat(\n [^\n]*)+)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${doc}/copyright @ONLY)
# configure_file watches only its template: a change to a text read above configures again too.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE
  ${NL_IMGUI_DIR}/LICENSE.txt ${imgui_copyright} ${stb_copyright})
