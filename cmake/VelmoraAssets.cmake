# The engraving font is not in the repository: scripts/setup fetches it into assets/fonts. Without
# it the program's build and the engraving tests cannot work, so say so before anything is built.
include_guard(GLOBAL)

foreach(file IN ITEMS Bravura.otf Bravura.json)
  if(NOT EXISTS "${CMAKE_SOURCE_DIR}/assets/fonts/${file}")
    message(FATAL_ERROR "assets/fonts/${file} is missing: the Bravura font is not part of the repository. "
                        "Run scripts/setup first; it fetches the font (and installs the packages the build needs).")
  endif()
endforeach()
