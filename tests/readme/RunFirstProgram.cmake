# Runs the README's first program (PROGRAM) on its three eyes (EYES, a
# folder) and checks that it ends with 0 and prints what the README says: a
# score above 0 for the other capture of the probe's eye, 0 for the other
# eye, and that eye identified.
execute_process(COMMAND ${PROGRAM} ${EYES}/eye_a.png ${EYES}/eye_b.png ${EYES}/probe.png
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the first program ended with ${result}")
endif()
set(expected "^[^\n]*/eye_a\\.png: score [1-9][0-9]*\n[^\n]*/eye_b\\.png: score 0\nidentified: [^\n]*/eye_a\\.png\n$")
if(NOT output MATCHES "${expected}")
  message(FATAL_ERROR "the first program's output is not what the README says")
endif()
