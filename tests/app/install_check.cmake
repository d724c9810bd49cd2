# Installs the build into a fresh DESTDIR under the prefix /usr and checks
# that the program, its icon and a valid desktop entry land where a Linux
# desktop looks for them, and that the installed program runs.
# Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR.
set(root "${WORK_DIR}/install-root")
file(REMOVE_RECURSE "${root}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${root}" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(program "${root}/usr/bin/orvane")
set(entry "${root}/usr/share/applications/orvane.desktop")
foreach(file "${program}" "${entry}"
             "${root}/usr/share/orvane/assets/orvane-logo.png"
             "${root}/usr/share/icons/hicolor/256x256/apps/orvane.png")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${entry}:\n${output}")
endif()

# Whole lines; the MIME list holds semicolons, so no CMake lists here.
file(READ "${entry}" content)
function(expect_line line)
  string(FIND "\n${content}" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks the line: ${line}")
  endif()
endfunction()
expect_line("Name=Orvane·PDF 本地盖章助手")
expect_line("Exec=orvane %f")
expect_line("Icon=orvane")
expect_line("MimeType=application/pdf;application/msword;application/vnd.openxmlformats-officedocument.wordprocessingml.document;image/png;image/jpeg;image/webp;image/bmp;image/tiff;")

# The installed program does a whole job.
execute_process(
  COMMAND "${program}" --smoke-test "${SOURCE_DIR}/samples/contract.pdf" "${SOURCE_DIR}/samples/seal.png"
          "${WORK_DIR}/install-smoke.pdf"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK_DIR}/install-smoke.pdf")
  message(FATAL_ERROR "the installed program's smoke test failed (${status}):\n${output}")
endif()
file(REMOVE_RECURSE "${root}" "${WORK_DIR}/install-smoke.pdf")
