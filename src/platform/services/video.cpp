/*
 * Carries out the program's graphics calls on the shared screen state and the framebuffer.
 * set_video_mode switches between text and graphics and brings the snapshot, movie and display
 * along; the drawing calls do nothing in text mode, while colours and positions are kept in either
 * mode.
 */
#include "platform/services/video.h"

#include <algorithm>

#include "platform/hardware/clock.h"
#include "platform/hardware/framebuffer.h"
#include "platform/machine.h"
#include "platform/shared/movie.h"
#include "platform/host.h"
#include "platform/shared/snapshot.h"

void set_video_mode(video_request request) {
    devices_on();
    if (request == video_mode_startup) {
        // Already in text mode: returning here keeps a second request from writing the snapshot
        // again.
        if (!screen.graphics) return;
        // The snapshot and movie are finished before fb_enter_text ends the graphics screen they
        // record.
        if (!machine().snapshot.empty()) write_snapshot(machine().snapshot);
        movie_screen_closed(clock_ticks());
        output().close();
        fb_enter_text();
        return;
    }
    // The emulated adapter is a VGA, so its best mode is 12h.
    fb_enter_graphics(request == video_mode_640x350 ? 0x10 : 0x12);
    movie_screen_opened();
    // Opened after the mode is set, because a window sizes its texture from screen.height.
    output().open();
}

// Only the low four bits count: 17 becomes 1.
void set_color(int16_t colour) { screen.colour = uint8_t(colour & 0x0F); }

void set_background_color(int16_t colour) { screen.background = uint8_t(colour & 0x0F); }

void draw_rectangle(rect_style style, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (!screen.graphics) return;
    if (style == rect_filled) {
        fb_fill(x1, y1, x2, y2, screen.colour);
        return;
    }
    fb_line(x1, y1, x2, y1, screen.colour);
    fb_line(x2, y1, x2, y2, screen.colour);
    fb_line(x2, y2, x1, y2, screen.colour);
    fb_line(x1, y2, x1, y1, screen.colour);
}

void move_to(int16_t x, int16_t y) {
    screen.cur_x = x;
    screen.cur_y = y;
}

void line_to(int16_t x, int16_t y) {
    if (screen.graphics) fb_line(screen.cur_x, screen.cur_y, x, y, screen.colour);
    // The position moves even in text mode, where no line is drawn.
    move_to(x, y);
}

void set_clip_region(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (screen.graphics) fb_set_clip(x1, y1, x2, y2);
}

void clear_clip_region() {
    // Fills the current clip rectangle, not the whole screen.
    if (screen.graphics) fb_fill(screen.clip.x1, screen.clip.y1, screen.clip.x2, screen.clip.y2, screen.background);
}

void set_text_color(int16_t colour) { screen.text_fg = uint8_t(colour & 0x0F); }

void set_text_position(int16_t row, int16_t column) {
    const int16_t rows = screen.graphics ? screen.text_rows : int16_t(25);
    screen.text_row = std::clamp<int16_t>(row, 1, rows);
    screen.text_column = std::clamp<int16_t>(column, 1, text_columns);
}

void write_text(const char* text) {
    for (; *text; ++text) {
        // Graphics text does not wrap: what runs past column 80 is cut off.
        fb_put_cell(screen.text_row, screen.text_column, *text, screen.text_fg, screen.background);
        // The column stops one past the last, so a long string cannot run it up further, and
        // console output that follows starts a new row.
        if (screen.text_column <= text_columns) ++screen.text_column;
    }
}
