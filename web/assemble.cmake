# Puts the page together as one file: the scanner module (with its WebAssembly inside) and the
# worker go into a text block that the page turns into a worker, the page's own code after it.
#   cmake -DSOURCE=web -DMODULE=letterruns_web.js -DOUTPUT=letterruns.html -P assemble.cmake
file(READ ${SOURCE}/index.html page)
file(READ ${MODULE} module)
file(READ ${SOURCE}/worker.js worker)
file(READ ${SOURCE}/app.js app)
set(worker_source "${module}\n${worker}")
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
