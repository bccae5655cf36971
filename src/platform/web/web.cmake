# The browser host: the page is the monitor, its keys the keyboard, the
# microphone the card's input; the program is the same.
target_sources(pyrlan_platform PRIVATE
  src/platform/web/page.cpp
  src/platform/web/files.cpp
  src/platform/web/sources.cpp)
