# Checks that the examples of a guide are the examples its suites run: the
# guide's ```js blocks, in order, and the text between each
# "// ---- guide: <title> ----" line and the next "// ---- end ----" line of
# the suites, taken one suite after the other, must be the same.
#   cmake -DGUIDE=docs/language.md "-DSUITES=a.tvs;b.tvs" -P guide_examples.cmake
# Texts are cut by position, never split into CMake lists: examples hold
# semicolons and brackets.
cmake_minimum_required(VERSION 3.25)

# Sets ${prefix}_count and ${prefix}_<n> (n from 0) to the blocks of text
# that begin after each open mark (and the rest of its line) and end
# before the next close mark.
function(cut_blocks text open close prefix)
  set(count 0)
  while(TRUE)
    string(FIND "${text}" "${open}" start)
    if(start EQUAL -1)
      break()
    endif()
    string(LENGTH "${open}" length)
    math(EXPR start "${start} + ${length}")
    string(SUBSTRING "${text}" ${start} -1 text)
    string(FIND "${text}" "\n" line_end)
    math(EXPR line_end "${line_end} + 1")
    string(SUBSTRING "${text}" ${line_end} -1 text)
    string(FIND "${text}" "${close}" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "${prefix}: block ${count} has no \"${close}\"")
    endif()
    string(SUBSTRING "${text}" 0 ${end} block)
    set(${prefix}_${count} "${block}" PARENT_SCOPE)
    math(EXPR count "${count} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
  endwhile()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

file(READ "${GUIDE}" guide)
cut_blocks("${guide}" "\n```js" "```\n" guide)
set(suite_count 0)
foreach(suite ${SUITES})
  file(READ "${suite}" text)
  cut_blocks("${text}" "\n// ---- guide: " "// ---- end ----\n" part)
  if(part_count EQUAL 0)
    message(FATAL_ERROR "${suite} runs no example of ${GUIDE}")
  endif()
  math(EXPR last "${part_count} - 1")
  foreach(i RANGE 0 ${last})
    set(suite_${suite_count} "${part_${i}}")
    math(EXPR suite_count "${suite_count} + 1")
  endforeach()
endforeach()

if(guide_count EQUAL 0)
  message(FATAL_ERROR "${GUIDE} shows no ```js example")
endif()
math(EXPR last "${guide_count} - 1")
foreach(i RANGE 0 ${last})
  if(i GREATER_EQUAL suite_count)
    message(FATAL_ERROR "example ${i} of ${GUIDE} is in no suite:\n${guide_${i}}")
  endif()
  if(NOT "${guide_${i}}" STREQUAL "${suite_${i}}")
    message(FATAL_ERROR "example ${i} differs:\nthe guide:\n${guide_${i}}\nthe suite:\n${suite_${i}}")
  endif()
endforeach()
if(suite_count GREATER guide_count)
  message(FATAL_ERROR "the suites run ${suite_count} examples, ${GUIDE} shows ${guide_count}")
endif()
message(STATUS "${guide_count} examples, the same in ${GUIDE} and the suites")
