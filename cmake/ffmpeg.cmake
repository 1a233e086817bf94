# FFmpeg's libraries as imported targets, found once whichever module asks first.
foreach(lib avformat avcodec avutil swresample swscale)
  string(TOUPPER ${lib} up)
  if(NOT TARGET PkgConfig::PXNE_${up})
    pkg_check_modules(PXNE_${up} REQUIRED IMPORTED_TARGET GLOBAL lib${lib})
  endif()
endforeach()
# All of them at once.
if(NOT TARGET PkgConfig::PXNE_FFMPEG)
  add_library(PkgConfig::PXNE_FFMPEG INTERFACE IMPORTED GLOBAL)
  target_link_libraries(PkgConfig::PXNE_FFMPEG INTERFACE PkgConfig::PXNE_AVFORMAT PkgConfig::PXNE_AVCODEC
                        PkgConfig::PXNE_AVUTIL PkgConfig::PXNE_SWRESAMPLE PkgConfig::PXNE_SWSCALE)
endif()
