# The Debian package for Linux players (scripts/package): CPack's DEB generator over the install
# rules, installed under /usr. dpkg-shlibdeps reads every program and module in it (the launcher,
# its window module and the builder's prebuilt game) for the libraries they need; Depends adds what
# no program links: the builder is a Python 3 program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumo-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kite Hollow")
set(CPACK_PACKAGE_CONTACT "Kite Hollow <lumo-launcher@kitehollow.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the native PC build of Pogo: Lumo Quest")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Lumo Launcher prepares and starts the native PC build of Pogo: Lumo Quest from the\n"
    "player's own Wii disc image of the PAL release (disc ID SKQP4Z). It checks the image,\n"
    "extracts the game files, has the game builder compile the native game from them and\n"
    "starts it with its settings and controller files, from a desktop window or the\n"
    "command line.\n"
    "\n"
    "The package contains no game code or data: everything the game needs comes from the\n"
    "player's disc.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
# "Show in file browser" opens folders with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/prerm.in ${CMAKE_BINARY_DIR}/debian/prerm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/prerm)

include(CPack)
