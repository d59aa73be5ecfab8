# Writes the package's copyright file in Debian's machine-readable format: our own licence
# (LICENSE) for the program and the scaling library, and the notices of cjpeg-mod, taken from
# the encoder's source by scripts/tools.sh and kept beside the cached binary (notices/).
#   cmake -DLICENSE=<LICENSE> -DNOTICES=<folder> -DOUTPUT=<file> -P copyright.cmake

# `text` as the body of a licence paragraph: each line indented by one space, empty lines as ".".
function(paragraph_body text out)
  string(REGEX REPLACE "^\n+" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  set(text "\n${text}")
  while(text MATCHES "\n\n")
    string(REPLACE "\n\n" "\n.\n" text "${text}")
  endwhile()
  string(REPLACE "\n" "\n " text "${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  set(${out} "${text}\n" PARENT_SCOPE)
endfunction()

function(notice name out)
  set(file "${NOTICES}/${name}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "copyright: ${file} is missing; run scripts/tools.sh")
  endif()
  file(READ "${file}" text)
  paragraph_body("${text}" body)
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

file(READ "${LICENSE}" mit)
string(REGEX REPLACE "^MIT License\n\n" "" mit "${mit}")
paragraph_body("${mit}" mit_body)
notice(ijg-legal-issues.txt ijg_body)
notice(turbojpeg-bsd.txt bsd_body)
notice(simd-zlib.txt zlib_body)
notice(LICENSE.md summary_body)

file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: core
Comment: The program, its JPEG scaling library and the packaging are this project's own
 work. The package also carries cjpeg-mod, the cjpeg program of the mozjpeg encoder, built
 from the source that the npm package mozjpeg@8.0.0 ships; this software is based in part on
 the work of the Independent JPEG Group. The other tools in usr/lib/core/bin are links to
 programs of Debian's packages, which carry their own copyright files.

Files: *
Copyright: 2026 The core developers
License: MIT

Files: usr/lib/core/libepeg.so
Copyright: 2026 The core developers
License: MIT
Comment: Our JPEG scaling library (libepeg/ in the source), which uses Debian's libjpeg-turbo.

Files: usr/lib/core/bin/cjpeg-mod
Copyright: 1991-2016, Thomas G. Lane, Guido Vollbeding
           2009-2016, D. R. Commander
           2014, Mozilla Corporation
           2009, Pierre Ossman for Cendio AB
           1999-2006, MIYASAKA Masaru
License: IJG and BSD-3-clause and Zlib
Comment: The encoder's own summary of its licences (LICENSE.md of its source):
${summary_body}
License: MIT
${mit_body}
License: IJG
${ijg_body}
License: BSD-3-clause
${bsd_body}
License: Zlib
${zlib_body}")
