# The Debian package of the programs: `cpack -G DEB` in the build folder
# makes <name>_<version>_<architecture>.deb. Name and version are those of the
# newest entry of packaging/changelog, the one place they are written.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog kit_changelog_head LIMIT_COUNT 1)
if(NOT kit_changelog_head MATCHES "^([a-z0-9][a-z0-9.+-]+) \\(([0-9][A-Za-z0-9.+~]*)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is not 'NAME (VERSION) ...'")
endif()
set(KIT_PACKAGE_NAME ${CMAKE_MATCH_1})
set(KIT_PACKAGE_VERSION ${CMAKE_MATCH_2})
# The programs' --version comes from the project's version: the two agree.
if(NOT KIT_PACKAGE_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog says ${KIT_PACKAGE_VERSION}, the project ${PROJECT_VERSION}")
endif()

include(GNUInstallDirs)
set(kit_package_docdir ${CMAKE_INSTALL_DATADIR}/doc/${KIT_PACKAGE_NAME})

# The copyright file in Debian's machine-readable form, with the text of
# LICENSE as the license's body: lines indented by one blank, "." for an
# empty one.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kit_license_lines)
list(FILTER kit_license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(kit_license_body "")
foreach(line IN LISTS kit_license_lines)
  if(line STREQUAL "")
    string(APPEND kit_license_body " .\n")
  else()
    string(APPEND kit_license_body " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" kit_license_body "${kit_license_body}")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kit_copyright_line REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" kit_copyright_holder "${kit_copyright_line}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${kit_copyright_holder}\n"
  "License: Expat\n"
  "${kit_license_body}")
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${kit_package_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${KIT_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "The kitinstall developers")
set(CPACK_PACKAGE_CONTACT "The kitinstall developers <kitinstall@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installer for VELK & VOLK software kits, and kit tools")
set(CPACK_PACKAGE_DESCRIPTION
  "The bilingual (English/French) text-mode installer of VELK & VOLK software
kits: a catalog, CATALOG.DAT, and numbered volume files, one per
distribution disk, holding files stored plain or LZW-compressed. It lets the
user choose the packages and their paths, and checks every installed file.
Its name is install, so it lives in /usr/libexec/velk, off the search path,
where it never hides the system's install(1); man velk-install describes it.

kittool builds kits (kittool build), lists them (kittool list), verifies
them without installing anything (kittool verify) and installs them
unattended, all or nothing (kittool extract), from folders, from raw FAT
disk images of the kit's floppies or from archives (zip, 7z, tar, ISO 9660)
of either. Each installation leaves a receipt: kittool installed lists
them, kittool check holds a tree against its receipt, kittool remove takes
it away, and kittool extract --update moves it to the next release.
tallyfile prints the checksum of an installed data file.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# What Debian's own packaging helpers would do besides (debian_files.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake)
set(CPACK_KIT_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
set(CPACK_KIT_DOCDIR ${kit_package_docdir})
set(CPACK_KIT_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_KIT_STRIP ${CMAKE_STRIP})
include(CPack)
