# The Debian package, made by CPack's DEB generator from the install rules
# (scripts/package.sh: a Release build configured with CMAKE_INSTALL_PREFIX=/usr).
# Depends is what dpkg-shlibdeps finds for every ELF file in the package, the
# program and the decoder copy alike, plus what no ELF file names because Qt
# loads it at run time: the X11 platform plugin.
set(ULVENAR_MAINTAINER "The Ulvenar developers <maintainers@ulvenar.example.org>"
    CACHE STRING "The Debian package's Maintainer field")

# Folders the install makes get these modes whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ulvenar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Ulvenar developers")
set(CPACK_PACKAGE_CONTACT "${ULVENAR_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Strips our own program only: install(PROGRAMS) files such as the decoder
# copy are left as they are, so its bytes still match the check.
set(CPACK_STRIP_FILES ON)
# CPack passes on only CPACK_ variables to the script below.
set(CPACK_ULVENAR_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripPackage.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ULVENAR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ULVENAR_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Wayland desktops run the window natively with qt6-wayland (else through
# XWayland); the last output is opened with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The AppArmor profile where user namespaces are restricted (Ubuntu), put in
# place and taken away again.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "converter of Canon raw photographs to JPEG, GIF, PNG, TIFF and BMP
Ulvenar turns Canon camera raw photographs (CR2, CRW) into JPEG, GIF, PNG,
TIFF or BMP pictures (BMP with 32, 24, 8 or 4 bits per pixel) in one small
window: list the raw files, pick a format and a folder, press Convert.

The package carries its own copy of Debian's raw decoder dcraw, unmodified,
in /usr/lib/ulvenar, and does not use or need the dcraw package. The copy
runs in a sandbox (a file namespace of its own, Landlock, seccomp and
resource limits); the pictures are written by Ulvenar's own writers.")

include(CPack)
