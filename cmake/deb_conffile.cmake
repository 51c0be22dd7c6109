# Run by cpack after the staging install, before the .deb is made: puts the
# commented system settings file at /etc/kavendo.conf in the package's tree.
# (file(COPY), as file(INSTALL) would put cpack's DESTDIR in front again.)
if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY OR NOT CPACK_KAVENDO_CONF)
  message(FATAL_ERROR "deb_conffile.cmake is for cpack's pre-build step")
endif()
file(COPY ${CPACK_KAVENDO_CONF} DESTINATION ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
