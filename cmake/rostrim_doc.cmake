# ROSTRIM.DOC, the manual as a DOS text file: mandoc's plain text, less its
# overstrikes, with CR LF line ends. mandoc's ASCII output is code page 437
# as it stands. cmake -DMANDOC=... -DPAGE=... -DOUT=... -P rostrim_doc.cmake
execute_process(COMMAND ${MANDOC} -T ascii -O width=78 ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mandoc could not set ${PAGE}")
endif()
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
