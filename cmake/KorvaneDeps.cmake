# The Debian packages the project calls. scripts/setup.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
if(KORVANE_BENCH)
  find_package(benchmark REQUIRED)
endif()
# Qt widgets: the codec's menus and dialogs (codec/ui, platform/ui) and the viewer.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
