# Installers made by CPack from the install rules: a Debian package on Linux
# (`scripts/package.sh`), a per-user MSI (WiX) on Windows. Both carry the one
# version of project().
set(ORVANE_MAINTAINER "Orvane developers <maintainers@orvane.invalid>")

set(CPACK_PACKAGE_NAME "orvane")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put company seals and signatures onto PDF documents locally")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Orvane")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

if(UNIX AND NOT APPLE)
  include(GNUInstallDirs)
  # The changelog and copyright that every Debian package carries, and the
  # manual page of the program.
  if(NOT DEFINED ORVANE_RELEASE_DATE)
    string(TIMESTAMP ORVANE_RELEASE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  foreach(plain changelog orvane.1)
    if(plain STREQUAL "changelog")
      set(source ${PROJECT_BINARY_DIR}/packaging/changelog)
    else()
      set(source ${PROJECT_SOURCE_DIR}/packaging/linux/${plain})
    endif()
    # gzip -9n: maximal compression, no name or time stamp inside.
    execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${plain}.gz
                    RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${source}")
    endif()
  endforeach()
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/orvane)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright DESTINATION ${doc_dir})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/orvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # orvane_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # The summary is the synopsis line; this is the text below it.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Orvane (Orvane·PDF 本地盖章助手) stamps company seals, seam stamps across\n"
      "the page edges and handwritten signatures onto PDF documents, Word\n"
      "documents and images on this computer, with no server. It can drop\n"
      "trailing blank pages, flatten the result into page pictures and protect\n"
      "it for printing only.")
  # The libraries actually linked (dpkg-shlibdeps), and what runs beside
  # them: the Qt platform and image plugins, Chinese fonts and Qt's own
  # Chinese texts. LibreOffice converts Word input, which is optional.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins, fonts-noto-cjk, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-writer-nogui | libreoffice-writer")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

if(WIN32)
  # The program's folder: orvane.exe, the DLLs it loads (from the vcpkg
  # tree), Qt's plugins and Chinese translations, and the assets beside it.
  install(TARGETS orvane RUNTIME DESTINATION . RUNTIME_DEPENDENCY_SET orvane_dlls)
  install(RUNTIME_DEPENDENCY_SET orvane_dlls DESTINATION .
    PRE_EXCLUDE_REGEXES "api-ms-.*" "ext-ms-.*"
    POST_EXCLUDE_REGEXES ".*[Ss]ystem32/.*"
    DIRECTORIES "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION assets)
  qt_generate_deploy_app_script(TARGET orvane OUTPUT_SCRIPT orvane_qt_deploy NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${orvane_qt_deploy})

  # An MSI for the user alone (no administrator rights), into
  # %LOCALAPPDATA%\Programs\Orvane, with a Start menu entry, "Open with"
  # entries for the accepted inputs, and removal from the system's list of
  # installed programs.
  set(CPACK_GENERATOR "WIX")
  set(CPACK_PACKAGE_FILE_NAME "orvane-${PROJECT_VERSION}-win64")
  set(CPACK_WIX_UPGRADE_GUID "0DE2F3F6-DCF0-474F-B6B6-95F99A5EEBAC")
  set(CPACK_WIX_INSTALL_SCOPE "perUser")
  set(CPACK_WIX_PROGRAM_MENU_FOLDER "Orvane")
  set(CPACK_PACKAGE_EXECUTABLES "orvane" "Orvane·PDF 本地盖章助手")
  set(CPACK_WIX_CULTURES "zh-CN")
  set(CPACK_WIX_PATCH_FILE ${PROJECT_SOURCE_DIR}/packaging/windows/file-associations.xml)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/copyright ${PROJECT_BINARY_DIR}/packaging/licence.txt COPYONLY)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/packaging/licence.txt)
endif()

include(CPack)
