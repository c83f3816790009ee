# Fails unless the codec library exports exactly its driver entry and the thirteen control calls, and
# carries nothing that would keep it loaded after its last close (unique symbols, the no-delete flag).
# Run as: cmake -DLIB=<file> -P this.
set(expected
  AddInstancePopupItem DriverProc EnableZoomMode GetCaption GetCurrentImageHeight GetCurrentImageWidth
  LoadInstancesMotionInfo SaveInstancesMotionInfo SetCreateTrayIconOnLoad SetDecompressKeyFrameOnly
  SetDecompressScale SetInstancePopupMgrEvent SetZoomRect ShowInstancePopup)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
execute_process(COMMAND readelf -sW ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR symbols MATCHES " UNIQUE ")
  message(FATAL_ERROR "${LIB} has unique symbols, which keep it loaded")
endif()
execute_process(COMMAND readelf -dW ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR dynamic MATCHES "NODELETE")
  message(FATAL_ERROR "${LIB} is marked not to be unloaded")
endif()
list(LENGTH found n)
message(STATUS "${n} exports")
