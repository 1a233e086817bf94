# FFmpeg's libraries as imported targets, found once whichever module asks first.
foreach(lib avformat avcodec avutil swresample)
  string(TOUPPER ${lib} up)
  if(NOT TARGET PkgConfig::PXNE_${up})
    pkg_check_modules(PXNE_${up} REQUIRED IMPORTED_TARGET GLOBAL lib${lib})
  endif()
endforeach()
