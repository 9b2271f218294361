# Copies the text file IN to OUT with each line ended in CR LF, as DOS
# reads text: cmake -DIN=from -DOUT=to -P crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
