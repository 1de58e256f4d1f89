# Puts the page together as one file: the scanner module (with its WebAssembly inside) and the
# worker's parts go into a text block that the page turns into a worker, the page's own parts
# after it. Parts are listed with commas between them.
#   cmake -DSOURCE=web -DMODULE=letterruns_web.js -DOUTPUT=letterruns.html
#         -DPAGE_PARTS=a.js,b.js -DWORKER_PARTS=c.js,d.js -P assemble.cmake
file(READ ${SOURCE}/index.html page)
file(READ ${MODULE} worker_source)
string(REPLACE "," ";" worker_parts "${WORKER_PARTS}")
string(REPLACE "," ";" page_parts "${PAGE_PARTS}")
foreach(part IN LISTS worker_parts)
  file(READ ${part} text)
  string(APPEND worker_source "\n${text}")
endforeach()
set(app "")
foreach(part IN LISTS page_parts)
  file(READ ${part} text)
  string(APPEND app "${text}\n")
endforeach()
foreach(part worker_source app)
  string(FIND "${${part}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${part} holds </script, which would end its block in the page")
  endif()
endforeach()
# Placeholders replaced by plain search, not configure_file: the scripts hold @ and ${}.
string(REPLACE "@WORKER_SOURCE@" "${worker_source}" page "${page}")
string(REPLACE "@APP_SOURCE@" "${app}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
