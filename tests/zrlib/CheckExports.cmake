# Fails unless the library exports exactly the 25 zrlib_* calls (run as: cmake -DLIB=<file> -P this).
set(expected
  zrlib_composeFromLayers zrlib_decoder_config zrlib_decoder_create zrlib_decoder_destroy zrlib_decoder_process
  zrlib_decoder_setBaseImage zrlib_decomposeToLayers zrlib_encoder_config zrlib_encoder_create
  zrlib_encoder_destroy zrlib_encoder_process zrlib_getFrameInfo2 zrlib_getLayerCount zrlib_getLayerSizes
  zrlib_getPixelXByVirtualX zrlib_getPixelYByVirtualY zrlib_getVirtualXByPixelX zrlib_getVirtualYByPixelY
  zrlib_registerAVFrameMgr zrlib_zrimage_create zrlib_zrimage_create_avframe zrlib_zrimage_destroy
  zrlib_zrimage_get_avframe zrlib_zrimage_loadFromZRMem zrlib_zrimage_saveToZRMem)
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
list(LENGTH found n)
message(STATUS "${n} exports")
