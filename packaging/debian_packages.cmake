# Debian packages, one per install component, built by `cpack -G DEB` (./dev package):
#   libtarvek64-5    the library and its udev rule
#   libtarvek64-dev  header, pkg-config and CMake files, type library, examples
#   pravis64         the scanner; tarvek-cli the command line; gultan the register monitor
#   python3-tarvek   the Python package
#   tarvek-tango     the Tango device server TarvekInstrument
# Dependencies on Debian's libraries come from dpkg-shlibdeps; those between our own packages
# are named here, since our library is not installed where dpkg-shlibdeps looks.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvek)
set(CPACK_PACKAGE_VENDOR "Tarvek developers")
set(CPACK_PACKAGE_CONTACT "Tarvek developers <tarvek@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Our own library lives in the staging folder while the other packages are made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)

set(TARVEK_RUNTIME_DEPENDS "libtarvek64-5 (= ${PROJECT_VERSION}-1)")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtarvek64-5)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Control of USB instrument modules: the library libTarvek64\n The shared library through which programs list, open and drive the USB\n instrument modules of vendor 0x5C1B, and the udev rule that gives logged-in\n users and the group plugdev access to them.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtarvek64-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${TARVEK_RUNTIME_DEPENDS}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Control of USB instrument modules: development files\n The C header, pkg-config file and CMake package of libTarvek64, its type\n library description, an example host program and a simulated demo bus.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_SCANNER_PACKAGE_NAME pravis64)
set(CPACK_DEBIAN_SCANNER_PACKAGE_DEPENDS "${TARVEK_RUNTIME_DEPENDS}")
set(CPACK_DEBIAN_SCANNER_PACKAGE_RECOMMENDS gultan)
set(CPACK_COMPONENT_SCANNER_DESCRIPTION
    "Instrument scanner for USB instrument modules\n Pravis64 lists the stored logical names and the connected instrument modules,\n names, renames and forgets instruments, and starts the register monitor.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME tarvek-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${TARVEK_RUNTIME_DEPENDS}")
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "Command line for USB instrument modules\n tarvek lists instruments, reads and writes their registers, moves bulk data,\n shows events, edits logical names, follows hot-plug and says why an\n instrument cannot be reached.")

set(CPACK_DEBIAN_MONITOR_PACKAGE_NAME gultan)
set(CPACK_DEBIAN_MONITOR_PACKAGE_DEPENDS "${TARVEK_RUNTIME_DEPENDS}")
set(CPACK_COMPONENT_MONITOR_DESCRIPTION
    "Register monitor for USB instrument modules\n Gultan polls chosen registers of one instrument, plots them over time, writes\n edited values and logs the instrument's events.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tarvek)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${TARVEK_RUNTIME_DEPENDS}, python3")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python package for USB instrument modules\n The module tarvek: instruments, sessions, registers, bulk data and events of\n libTarvek64 from Python, through ctypes.")

set(CPACK_DEBIAN_TANGO_PACKAGE_NAME tarvek-tango)
set(CPACK_DEBIAN_TANGO_PACKAGE_DEPENDS "${TARVEK_RUNTIME_DEPENDS}")
set(CPACK_DEBIAN_TANGO_PACKAGE_SUGGESTS "tango-db, python3-tango")
set(CPACK_COMPONENT_TANGO_DESCRIPTION
    "Tango device server for USB instrument modules\n TarvekInstrument serves each instrument of the machine as a Tango device:\n registers as typed attributes, commands for registers and bulk data, events,\n and State with change events on unplug and replug; a TarvekBus device lists\n the instruments and registers a device for each in the Tango database.")

include(CPack)
