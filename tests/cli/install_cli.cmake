# Installs the library and the command line into a scratch prefix, afresh each run.
file(REMOVE_RECURSE ${PREFIX})
foreach(component runtime cli)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                            --component ${component}
                    RESULT_VARIABLE result OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cmake --install --component ${component} failed")
    endif()
endforeach()
