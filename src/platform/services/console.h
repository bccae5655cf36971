// DOS console and keyboard services of the run-time library.
#pragma once

// printf-style output at the text position (standard output in text mode).
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one character at the text position, which then advances.
void console_putc(char c);
// True while a keystroke is waiting; neither consumes it nor waits.
bool key_waiting();
// Waits for one keystroke and consumes it, without echo.
int read_key();
// Ends the process with the given status.
[[noreturn]] void exit_program(int status);
