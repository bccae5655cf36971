// The run's graphics screens as an animated GIF, written as they are drawn.
#pragma once
#include <cstdint>
#include <string>

// From now on the screens go to the open file fd (path names it in messages).
void movie_record_to(int fd, const std::string& path);
// The adapter entered a graphics mode: the movie is that screen's size.
void movie_screen_opened();
// A frame is finished (the key test, emulated time `ticks`): it is kept, timed.
void movie_frame(int64_t ticks);
// The adapter leaves graphics: the screen as it stands ends the movie, and the file is finished.
void movie_screen_closed(int64_t ticks);
// True once the movie could not be written whole.
bool movie_failed();
