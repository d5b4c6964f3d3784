# Run by the setup and clean-up steps of tarvek_add_simulated_bus_fixture(): the simulated
# instruments of a bus file keep their state machine-wide between processes, so a test's bus
# starts from its file's values (the copy, then a reset) and leaves no shared object behind.
#   setup:    cmake -DTARVEK=<tarvek program> -DBUS=<bus file> [-DCOPY="<files>;..."]
#                   [-DREMOVE="<files>"] -P simulated_bus_fixture.cmake
#   clean-up: cmake -DREMOVE_BUS_OBJECTS=<tarvek_remove_simulated_bus_objects> -DBUS=<bus file>
#                   -P simulated_bus_fixture.cmake
if(REMOVE_BUS_OBJECTS)
    execute_process(COMMAND "${REMOVE_BUS_OBJECTS}" "${BUS}" RESULT_VARIABLE status OUTPUT_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "removing the shared objects of ${BUS} failed: ${status}")
    endif()
    return()
endif()
get_filename_component(folder "${BUS}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
if(REMOVE)
    file(REMOVE ${REMOVE})
endif()
if(COPY)
    file(COPY ${COPY} DESTINATION "${folder}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TARVEK_SIMULATION=${BUS}" "${TARVEK}" sim reset
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "tarvek sim reset on ${BUS} failed: ${status}")
endif()
