// The keyboard buffer: keys from the display back-end, plus the scripted
// keyboard of unattended runs.
#pragma once
#include <cstdint>

// Empties the buffer and sets up the script (scripted: answer the start key,
// then report a key at test frames+1).
void keyboard_reset(bool scripted, uint32_t frames);
// A back-end delivers one keystroke.
void keyboard_push(int key);
// A back-end's input has ended (EOF, window closed): from now on a key is always waiting.
void keyboard_input_ended();
// The user closed the display or interrupted the run: a key waits from now on, script or not.
void keyboard_quit();
// True once the input has ended.
bool keyboard_ended();
// SIGINT, SIGTERM and SIGHUP end the run the normal way at the next key test;
// a second one ends the process at once. Back-ends may take them over.
void keyboard_catch_signals();
// For a SIGTSTP handler that has put the console back: stops the process as
// the signal's default would and, once continued, makes handler its handler again.
void stop_as_by_default(void (*handler)(int));
// An async-signal-safe restore to run when a second signal ends the process at once.
void keyboard_on_hard_exit(void (*restore)());
