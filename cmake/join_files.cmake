# Joins the page's script files into one, in the order given: "use strict" first, then every file
# inside one function, so that all of it is strict and none of its names reach the page's globals.
# -DOUT=<file> -DFILES=<path>,<path>,...
string(REPLACE "," ";" files "${FILES}")
set(body "'use strict';\n(() => {\n")
foreach(path ${files})
  file(READ "${path}" text)
  string(APPEND body "${text}\n")
endforeach()
string(APPEND body "})();\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
