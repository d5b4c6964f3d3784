# Debian packages, one per install component, built by `cpack -G DEB` (./dev package) from a
# build configured for the prefix /usr. Each package is one tarvek_debian_package() call at the
# end of this file; packaging/debian/ holds what all packages share (the changelog, whose
# latest entry gives the Debian revision and the maintainer, and the copyright file) and, in a
# folder named after a package, that package's control files (maintainer scripts, triggers,
# symbols), which go into it as they are.
# Dependencies on Debian's libraries come from dpkg-shlibdeps; those between our own packages
# are named here, since our library is not installed where dpkg-shlibdeps looks.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    return()  # Debian's files go to /usr only: the packages come from a build for /usr
endif()
set(TARVEK_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

file(STRINGS ${TARVEK_DEBIAN_DIR}/changelog TARVEK_CHANGELOG_TOP LIMIT_COUNT 1)
file(STRINGS ${TARVEK_DEBIAN_DIR}/changelog TARVEK_CHANGELOG_SIGNATURE REGEX "^ -- " LIMIT_COUNT 1)
if(NOT TARVEK_CHANGELOG_TOP MATCHES "^tarvek \\(([^)-]+)-([^)]+)\\)")
    message(FATAL_ERROR "packaging/debian/changelog: no version in its first line")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/debian/changelog: its latest entry is for ${CMAKE_MATCH_1}, "
        "the project is ${PROJECT_VERSION}: add an entry for this version")
endif()
set(TARVEK_DEBIAN_VERSION ${PROJECT_VERSION}-${CMAKE_MATCH_2})
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" TARVEK_DEBIAN_MAINTAINER "${TARVEK_CHANGELOG_SIGNATURE}")

set(TARVEK_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
tarvek_gzip(${TARVEK_DEBIAN_DIR}/changelog ${TARVEK_DEBIAN_CHANGELOG})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvek)
set(CPACK_PACKAGE_VENDOR "Tarvek developers")
set(CPACK_PACKAGE_CONTACT "${TARVEK_DEBIAN_MAINTAINER}")
# CPack puts this summary before every package's own description unless it is CPack's own
# default; each package names its own synopsis instead.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for each package that holds a shared library (beside its symbols file).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
string(REGEX REPLACE "^.*-" "" CPACK_DEBIAN_PACKAGE_RELEASE ${TARVEK_DEBIAN_VERSION})
# Our own library lives in the staging folder while the other packages are made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# Control files keep their modes (maintainer scripts executable, the rest 0644).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# tarvek_debian_package(COMPONENT NAME SECTION SYNOPSIS DESCRIPTION
#                       [DEPENDS ...] [RECOMMENDS ...] [SUGGESTS ...] [ARCHITECTURE all]
#                       [NO_SHLIBDEPS])
# The Debian package NAME of the install component COMPONENT. DESCRIPTION is plain text of at
# most 79 characters a line, one paragraph; CPack indents it. The package also gets the
# copyright file and the changelog in /usr/share/doc/NAME, the lintian overrides of
# packaging/debian/lintian-overrides, and the control files in packaging/debian/NAME/.
function(tarvek_debian_package)
    cmake_parse_arguments(ARG "NO_SHLIBDEPS" "COMPONENT;NAME;SECTION;SYNOPSIS;DESCRIPTION;ARCHITECTURE"
        "DEPENDS;RECOMMENDS;SUGGESTS" ${ARGN})
    string(TOUPPER ${ARG_COMPONENT} component)
    set(prefix CPACK_DEBIAN_${component}_PACKAGE)
    set(${prefix}_NAME ${ARG_NAME} PARENT_SCOPE)
    set(${prefix}_SECTION ${ARG_SECTION} PARENT_SCOPE)
    set(CPACK_COMPONENT_${component}_DESCRIPTION "${ARG_SYNOPSIS}\n${ARG_DESCRIPTION}" PARENT_SCOPE)
    if(ARG_DEPENDS)
        list(JOIN ARG_DEPENDS ", " depends)
        set(${prefix}_DEPENDS "${depends}" PARENT_SCOPE)
    endif()
    if(ARG_RECOMMENDS)
        list(JOIN ARG_RECOMMENDS ", " recommends)
        set(${prefix}_RECOMMENDS "${recommends}" PARENT_SCOPE)
    endif()
    if(ARG_SUGGESTS)
        list(JOIN ARG_SUGGESTS ", " suggests)
        set(${prefix}_SUGGESTS "${suggests}" PARENT_SCOPE)
    endif()
    if(ARG_ARCHITECTURE)
        set(${prefix}_ARCHITECTURE ${ARG_ARCHITECTURE} PARENT_SCOPE)
    endif()
    if(ARG_NO_SHLIBDEPS)
        set(${prefix}_SHLIBDEPS OFF PARENT_SCOPE)
    endif()
    file(GLOB control_files ${TARVEK_DEBIAN_DIR}/${ARG_NAME}/*)
    if(control_files)
        set(${prefix}_CONTROL_EXTRA "${control_files}" PARENT_SCOPE)
    endif()
    # Only in the package: `cmake --install` leaves Debian's documents out.
    install(FILES ${TARVEK_DEBIAN_DIR}/copyright ${TARVEK_DEBIAN_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ARG_NAME} COMPONENT ${ARG_COMPONENT}
        EXCLUDE_FROM_ALL)
    set(PACKAGE ${ARG_NAME})
    configure_file(${TARVEK_DEBIAN_DIR}/lintian-overrides
        ${CMAKE_BINARY_DIR}/packaging/lintian-overrides/${ARG_NAME} @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian-overrides/${ARG_NAME}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${ARG_COMPONENT}
        EXCLUDE_FROM_ALL)
endfunction()
set(TARVEK_RUNTIME_DEPENDS "libtarvek64-5 (= ${TARVEK_DEBIAN_VERSION})")

tarvek_debian_package(COMPONENT runtime NAME libtarvek64-5 SECTION libs
    SYNOPSIS "library to control USB instrument modules"
    DESCRIPTION "libTarvek64 is the shared library through which programs list, open and
drive the USB instrument modules of vendor 0x5C1B. The package also holds the
udev rule that gives logged-in users and the group plugdev access to them.")

tarvek_debian_package(COMPONENT development NAME libtarvek64-dev SECTION libdevel
    DEPENDS "${TARVEK_RUNTIME_DEPENDS}" RECOMMENDS tarvek-demo
    SYNOPSIS "library to control USB instrument modules - development files"
    DESCRIPTION "The C header, pkg-config file and CMake package of libTarvek64, its
type library description, an example host program, a machine-store template
and the document on sharing instruments between threads and processes.")

# The demo bus of every program's documents: the packages of the programs recommend it.
tarvek_debian_package(COMPONENT demo NAME tarvek-demo SECTION science ARCHITECTURE all
    NO_SHLIBDEPS
    SYNOPSIS "simulated demo bus for the Tarvek programs"
    DESCRIPTION "A simulated bus of instrument modules (a carrier, a scope, a generator and
an unplugged counter) with its machine store of logical names, on which the
examples of the Tarvek programs' documents run: set TARVEK_SIMULATION and
TARVEK_MACHINE_REGISTRY to the files in /usr/share/tarvek/examples.")

tarvek_debian_package(COMPONENT scanner NAME pravis64 SECTION science
    DEPENDS "${TARVEK_RUNTIME_DEPENDS}" RECOMMENDS gultan tarvek-demo
    SYNOPSIS "scanner of USB instrument modules"
    DESCRIPTION "Pravis64 lists the stored logical names and the connected instrument
modules, names, renames and forgets instruments, and starts the register
monitor.")

tarvek_debian_package(COMPONENT cli NAME tarvek-cli SECTION science
    DEPENDS "${TARVEK_RUNTIME_DEPENDS}" RECOMMENDS tarvek-demo
    SYNOPSIS "command line for USB instrument modules"
    DESCRIPTION "tarvek lists instruments, reads and writes their registers, moves bulk
data, shows events, edits logical names, follows hot-plug and says why an
instrument cannot be reached.")

tarvek_debian_package(COMPONENT monitor NAME gultan SECTION science
    DEPENDS "${TARVEK_RUNTIME_DEPENDS}" RECOMMENDS tarvek-demo
    SYNOPSIS "register monitor for USB instrument modules"
    DESCRIPTION "Gultan polls chosen registers of one instrument, plots them over time,
writes edited values and logs the instrument's events.")

tarvek_debian_package(COMPONENT python NAME python3-tarvek SECTION python
    DEPENDS "${TARVEK_RUNTIME_DEPENDS}" python3 RECOMMENDS tarvek-demo ARCHITECTURE all
    NO_SHLIBDEPS
    SYNOPSIS "Python module to control USB instrument modules"
    DESCRIPTION "The module tarvek gives Python the instruments, sessions, registers,
bulk data and events of libTarvek64, through ctypes.")

tarvek_debian_package(COMPONENT tango NAME tarvek-tango SECTION science
    DEPENDS "${TARVEK_RUNTIME_DEPENDS}" RECOMMENDS tarvek-demo SUGGESTS tango-db python3-tango
    SYNOPSIS "Tango device server for USB instrument modules"
    DESCRIPTION "TarvekInstrument serves each instrument of the machine as a Tango device:
registers as typed attributes, commands for registers and bulk data, events,
and State with change events on unplug and replug; a TarvekBus device lists
the instruments and registers a device for each in the Tango database.")

include(CPack)
