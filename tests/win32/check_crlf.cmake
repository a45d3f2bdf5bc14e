# Every line of each of FILES (a list separated by '|') ends in CRLF, as Windows's editors expect.
# The bytes are compared as hex pairs: reading as text drops the CRs.
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1 " pairs "${hex}")
  string(REPLACE "0d 0a " "" bare "${pairs}")
  string(FIND " ${bare}" " 0a " lf)
  if(pairs STREQUAL bare OR NOT lf EQUAL -1)
    message(FATAL_ERROR "${file}: a line ends without CR, or the file has no lines")
  endif()
  message(STATUS "${file}: CRLF throughout")
endforeach()
