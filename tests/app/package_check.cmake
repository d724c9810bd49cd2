# Builds the Debian package from this build's install rules with CPack and
# checks what it holds: the program, its icon, menu entry, manual page and
# Debian documents under /usr and nowhere else, and control fields that name
# the linked libraries (found by dpkg-shlibdeps) and what runs beside them.
# Variables: BUILD_DIR, WORK_DIR, VERSION.
set(out "${WORK_DIR}/package-check")
file(REMOVE_RECURSE "${out}")
file(MAKE_DIRECTORY "${out}")

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND ${CMAKE_CPACK_COMMAND} --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${out}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(deb "${out}/orvane_${VERSION}_${arch}.deb")
if(NOT status EQUAL 0 OR NOT EXISTS "${deb}")
  message(FATAL_ERROR "cpack did not make ${deb} (${status}):\n${output}")
endif()

execute_process(COMMAND dpkg-deb --contents "${deb}" RESULT_VARIABLE status OUTPUT_VARIABLE listing)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --contents failed on ${deb}")
endif()
# "-rwxr-xr-x root/root 123 2026-01-01 00:00 ./usr/bin/orvane": owner and path.
string(REPLACE "\n" ";" lines "${listing}")
set(files "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([-dl])[^ ]+ +([^ ]+) +[0-9]+ [^ ]+ [^ ]+ \\./(.*)$")
    # Saved first: every MATCHES below resets CMAKE_MATCH_<n>.
    set(kind "${CMAKE_MATCH_1}")
    set(owner "${CMAKE_MATCH_2}")
    set(path "${CMAKE_MATCH_3}")
    if(NOT owner STREQUAL "root/root")
      message(FATAL_ERROR "not owned by root: ${line}")
    endif()
    if(NOT path STREQUAL "" AND NOT path MATCHES "^usr/")
      message(FATAL_ERROR "outside /usr: ${line}")
    endif()
    if(kind STREQUAL "-")
      list(APPEND files "${path}")
    endif()
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected listing line: ${line}")
  endif()
endforeach()
list(SORT files)
set(expected
  usr/bin/orvane
  usr/share/applications/orvane.desktop
  usr/share/doc/orvane/changelog.gz
  usr/share/doc/orvane/copyright
  usr/share/icons/hicolor/256x256/apps/orvane.png
  usr/share/man/man1/orvane.1.gz
  usr/share/orvane/assets/orvane-logo.png)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds\n  ${files}\nexpected\n  ${expected}\n${listing}")
endif()

function(field name out_var)
  execute_process(COMMAND dpkg-deb --field "${deb}" ${name} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()
field(Package package)
field(Version version)
field(Architecture architecture)
field(Depends depends)
field(Recommends recommends)
if(NOT package STREQUAL "orvane" OR NOT version STREQUAL VERSION OR NOT architecture STREQUAL arch)
  message(FATAL_ERROR "control: Package '${package}', Version '${version}', Architecture '${architecture}'")
endif()
# Linked libraries come with a version floor from their shlibs or symbols files.
foreach(needed "libqpdf[0-9]+ \\(>[=>] " "libvips42 \\(>[=>] " "libqt6widgets6 \\(>[=>] " "libqt6pdf6 \\(>[=>] "
               "libssl3 \\(>[=>] " "qt6-qpa-plugins" "fonts-noto-cjk" "qt6-translations-l10n")
  if(NOT depends MATCHES "(^|, )${needed}")
    message(FATAL_ERROR "Depends lacks ${needed}: ${depends}")
  endif()
endforeach()
if(NOT recommends MATCHES "libreoffice-writer")
  message(FATAL_ERROR "Recommends lacks LibreOffice Writer: ${recommends}")
endif()
file(REMOVE_RECURSE "${out}")
