# Run by cpack on the tree it is about to pack (the programs already
# stripped of their symbols): what Debian's packaging helpers would have
# done. The compiler's notes leave the programs, manual pages are
# compressed, and the changelog goes in beside the copyright file,
# compressed too; gzip -n keeps names and times out of the compressed
# files, so the same tree packs the same.
set(kit_root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
find_program(KIT_GZIP gzip REQUIRED)

function(kit_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()

if(CPACK_KIT_STRIP)
  file(GLOB kit_programs ${kit_root}/bin/* ${kit_root}/libexec/*/*)
  foreach(program IN LISTS kit_programs)
    file(READ ${program} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      kit_run(${CPACK_KIT_STRIP} --remove-section=.comment --remove-section=.note ${program})
    endif()
  endforeach()
endif()

file(GLOB kit_pages ${kit_root}/${CPACK_KIT_MANDIR}/man*/*.[1-9])
foreach(page IN LISTS kit_pages)
  kit_run(${KIT_GZIP} -9nf ${page})
endforeach()

# A package whose version has no Debian revision is a native one: its
# changelog is changelog.gz, not changelog.Debian.gz.
set(kit_changelog ${kit_root}/${CPACK_KIT_DOCDIR}/changelog)
if(CPACK_PACKAGE_VERSION MATCHES "-")
  set(kit_changelog ${kit_changelog}.Debian)
endif()
configure_file(${CPACK_KIT_CHANGELOG} ${kit_changelog} COPYONLY)
file(CHMOD ${kit_changelog} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
kit_run(${KIT_GZIP} -9nf ${kit_changelog})
