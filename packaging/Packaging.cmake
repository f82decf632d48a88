# Packages: a .deb of the tools, their manual pages and the copyright file on Linux, a .zip of
# vornbek.exe, vornbek-make.exe and README.txt for Windows.
set(CPACK_PACKAGE_NAME vornbek)
set(CPACK_PACKAGE_VENDOR "The vornbek developers")
set(CPACK_PACKAGE_CONTACT "The vornbek developers <vornbek@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write a patched copy of a file after proving its size and MD5")
set(CPACK_PACKAGE_DESCRIPTION
    "vornbek writes a patched copy of one file, but only after proving that the source is exactly \
the file the patch was made for: its size and its MD5 digest. The destination, which may be the \
source itself, is replaced whole or not at all.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C++ runtime and libgcc are linked in, so this finds only the libc version the programs need.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
