# Joins text files into one, in the order given, each followed by a line end.
# -DOUT=<file> -DFILES=<path>,<path>,...
string(REPLACE "," ";" files "${FILES}")
set(body "")
foreach(path ${files})
  file(READ "${path}" text)
  string(APPEND body "${text}\n")
endforeach()
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
