# cmake -DREADME=<README.md> -DSOURCE=<file> -DNAME=<path shown> -DKIND=code|excerpt
#       -P check_readme_code.cmake
#
# Finds the README's code block that follows the line "<!-- KIND: NAME -->".
# A "code" block must be exactly the file SOURCE; an "excerpt" block must
# appear in it word for word. So the code the README shows is code that is
# built and tested.
file(READ ${README} readme)
file(READ ${SOURCE} source)
set(marker "<!-- ${KIND}: ${NAME} -->\n```cpp\n")
string(FIND "${readme}" "${marker}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no code block marked '<!-- ${KIND}: ${NAME} -->'")
endif()
string(LENGTH "${marker}" marker_length)
math(EXPR start "${start} + ${marker_length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```\n" end)
if(end EQUAL -1)
  message(FATAL_ERROR "the code block of ${NAME} in ${README} is not closed")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} shown)
if(KIND STREQUAL "code")
  if(NOT shown STREQUAL source)
    message(FATAL_ERROR "the README's code block differs from ${SOURCE}: copy the file into it")
  endif()
else()
  string(FIND "${source}" "${shown}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the README's excerpt is not in ${SOURCE}: copy it from the file")
  endif()
endif()
