// Ctrl-Break, which ends a run at once, as DOS's INT 23h did. The devices
// raise it; the layer above installs the handler, as DOS set the vector, so
// nothing here calls up.
#pragma once

// Any thread: the user asked the run to end (a signal, the display closed, Ctrl-C).
void raise_ctrl_break();
// Sets the handler the next service_ctrl_break runs; it ends the run and does not return.
void set_ctrl_break_handler(void (*handler)());
// The machine's thread, about once a millisecond while the program reads the
// timer: once Ctrl-Break is raised, runs the handler (once), which ends the
// run the normal way (status 0, snapshot written, console back), dropping the
// frame in progress.
void service_ctrl_break();
// A thread that must not go back where it came from: raises Ctrl-Break and
// runs the handler at once; with none installed, ends the process with status 0.
[[noreturn]] void ctrl_break_now();
