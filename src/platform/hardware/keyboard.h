// The keyboard buffer: keys from the display back-end, plus the scripted
// keyboard of unattended runs. It calls nothing: the console's key test
// services the display, which fills the buffer.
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
// a second one ends the process at once, unless it came within half a second
// of the first (the same request sent twice). Back-ends may take them over.
void keyboard_catch_signals();
// For a SIGTSTP handler that has put the console back: stops the process as
// the signal's default would and, once continued, makes handler its handler
// again; unless a SIGCONT came since the handler began, when it had
// keyboard_continues() == continues_before.
void stop_as_by_default(void (*handler)(int), unsigned continues_before);
// SIGCONT handlers call this first, so a stop under way knows it was undone.
void keyboard_note_continue();
unsigned keyboard_continues();
// True once SIGINT, SIGTERM or SIGHUP asked the run to end: writes that would
// wait for a reader then give up.
bool keyboard_signalled();
// An async-signal-safe restore to run when a second signal ends the process at once.
void keyboard_on_hard_exit(void (*restore)());
// The key test, once the display has delivered its keys: true when a key
// waits, the script's frames are done, the input ended or the run was interrupted.
bool keyboard_key_test();
// The scripted start key the first time it is asked for in a scripted run; else -1.
int keyboard_scripted_start();
// The next keystroke, taken from the buffer; 0 once input ended or the run was
// interrupted; -1 while there is none yet.
int keyboard_take();
