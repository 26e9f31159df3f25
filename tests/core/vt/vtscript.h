#pragma once
// Runs a byte script (.vtt) against the emulator.
//
//   # comment                      blank lines and comments are skipped
//   RESET                          a fresh emulator
//   PUSH "bytes"                   feed bytes; escapes \e \r \n \t \b \a \0 \\ \" \xHH
//   CHARSET n | TEXTCOLOUR #rrggbb | BACKCOLOUR #rrggbb | RECOLOUR #rrggbb | CURSORROW n
//   HOOK hh "text"                 byte 0xhh is replaced by text before interpretation
//   ENCODING raw|utf-8|gbk         how the emulator decodes text from now on (raw at RESET)
//   GUARDROWS [on|off]             the program's cursor guard (vt::CursorGuard) answers every
//                                  cursor move from now on, switched on (the default) or off
//   ?cursor = R,C                  1-based; C is 80 while a wrap is pending
//   ?row N = "text"                buffer row N (-474 to 25) without its trailing blanks
//   ?text R,C = "text"             the characters from row R, column C on (as many as given;
//                                  a wide character is one character over two cells)
//   ?cell R,C = fg:COLOUR bg:COLOUR [bold] [underline] [blink] [reverse]   exact attributes
//   ?reply = "bytes"               all replies since the last ?reply
//   ?moves = "R,C R,C ..."         cursor notifications since the last ?moves
//   ?bells = N                     bells since the last ?bells
//   ?mode NAME = on|off            ansi cursorkeys keypad newline autowrap insert reverse autorepeat
//                                  cursor (shown)
//   ?charset = n   ?textcolour = COLOUR   ?backcolour = COLOUR
// COLOUR is a name of the eight (black red green yellow blue magenta cyan white: the text
// palette after fg:, the background palette after bg:), default (the built-in text or
// background colour) or #rrggbb.
#include <cstddef>
#include <string>

// Runs the script; returns "" when every check holds, else "file:line: what failed".
// With `bytewise` every PUSH is fed one byte per call instead of whole; with `split` > 0 every
// PUSH is fed as two blocks, cut after that many bytes (when it has more).
std::string runVtScript(const std::string& path, bool bytewise, std::size_t split = 0);
