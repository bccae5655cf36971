// The emulated adapter's drawing operations, checked pixel by pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/services/console.h"
#include "platform/hardware/framebuffer.h"
#include "platform/services/video.h"

namespace {
// Every test draws on the one global screen. Setting the mode beforehand gives each a cleared
// 640x480 picture, and the startup mode afterwards keeps its drawing from reaching other tests.
class Video : public testing::Test {
protected:
    void SetUp() override { set_video_mode(video_mode_640x480); }
    void TearDown() override { set_video_mode(video_mode_startup); }

    // Counts over the current mode's height only, so expected totals must be worked out for that
    // mode. Each comparison adds 0 or 1.
    static int count(uint8_t colour) {
        int n = 0;
        for (int y = 0; y < screen.height; ++y)
            for (int x = 0; x < screen_width; ++x) n += screen.pixels[y][x] == colour;
        return n;
    }
};

TEST_F(Video, ModesHaveTheirSizesAndStartCleared) {
    struct {
        video_request request;
        int height, cell, rows;
    } cases[] = {{video_mode_640x350, 350, 14, 25}, {video_mode_640x480, 480, 16, 30}, {video_mode_highest, 480, 16, 30}};
    for (auto& c : cases) {
        set_color(5);
        // Something has to be on the screen for clearing to show. Row 349 is the last one of the
        // smallest mode, so the rectangle fits whichever mode the previous case left.
        draw_rectangle(rect_filled, 0, 0, 639, 349);
        set_video_mode(c.request);
        EXPECT_EQ(screen.height, c.height);
        EXPECT_EQ(screen.cell_height, c.cell);
        EXPECT_EQ(screen.text_rows, c.rows);
        EXPECT_EQ(count(0), 640 * c.height) << "cleared";
    }
}

TEST_F(Video, LinesIncludeBothEndsAndMoveTheCurrentPoint) {
    set_color(2);
    move_to(10, 20);
    line_to(14, 20);  // horizontal, 5 pixels
    line_to(14, 23);  // on down from the new current point, 3 more
    line_to(11, 26);  // diagonal, 3 more
    // The joints are shared and count once: 5 + 3 + 3 = 11.
    EXPECT_EQ(count(2), 11);
    // The pairs are x then y, while the pixel array is indexed by row first.
    for (auto [x, y] : {std::pair{10, 20}, {14, 20}, {14, 23}, {11, 26}, {12, 25}}) EXPECT_EQ(screen.pixels[y][x], 2);
    EXPECT_EQ(screen.pixels[20][9], 0);
    EXPECT_EQ(screen.pixels[20][15], 0);
    move_to(100, 100);
    line_to(100, 100);
    EXPECT_EQ(screen.pixels[100][100], 2) << "a one-point line is one pixel";
}

TEST_F(Video, ClipRegionLimitsLinesRectanglesAndClearingEdgesIncluded) {
    // Both edges belong to the region, so it is 585 - 55 + 1 = 531 wide and 199 - 45 + 1 = 155
    // high. The checks below look one pixel to either side of each edge.
    set_clip_region(55, 45, 585, 199);
    set_color(2);
    move_to(50, 100);
    line_to(600, 100);
    EXPECT_EQ(screen.pixels[100][54], 0);
    EXPECT_EQ(screen.pixels[100][55], 2);
    EXPECT_EQ(screen.pixels[100][585], 2);
    EXPECT_EQ(screen.pixels[100][586], 0);
    move_to(300, 0);
    line_to(300, 479);
    EXPECT_EQ(screen.pixels[44][300], 0);
    EXPECT_EQ(screen.pixels[45][300], 2);
    EXPECT_EQ(screen.pixels[199][300], 2);
    EXPECT_EQ(screen.pixels[200][300], 0);

    set_color(4);
    draw_rectangle(rect_filled, 54, 190, 58, 210);  // trimmed to 55..58 x 190..199
    EXPECT_EQ(count(4), 4 * 10);

    set_background_color(1);
    clear_clip_region();
    EXPECT_EQ(count(1), 531 * 155);
    // The count covers the whole screen, so it also shows that no line or rectangle left pixels
    // outside the region, where clearing would not have removed them.
    EXPECT_EQ(count(2) + count(4), 0) << "everything inside was drawn over";
}

TEST_F(Video, RectangleBorderIncludesBothCorners) {
    set_color(1);
    draw_rectangle(rect_border, 50, 40, 590, 210);
    EXPECT_EQ(screen.pixels[40][50], 1);
    EXPECT_EQ(screen.pixels[210][590], 1);
    EXPECT_EQ(screen.pixels[41][51], 0);
    // The box is 541 wide and 171 high. The top and bottom rows include the corners, which leaves
    // 169 pixels for each side.
    EXPECT_EQ(count(1), 2 * 541 + 2 * 169);
}

TEST_F(Video, TextPaintsWholeCellsUnclippedAndBlanksErase) {
    set_clip_region(0, 0, 10, 10);  // text ignores the clip region
    set_background_color(0);
    set_text_color(4);
    set_text_position(21, 24);
    write_text("##");
    // Text positions are row then column and start at 1, so row 21, column 24 is cell 20, 23 from
    // zero. With cells 8 wide and 16 high its corner is x = 184, y = 320.
    const int x0 = 23 * 8, y0 = 20 * 16;
    int red = 0;
    for (int y = y0; y < y0 + 16; ++y)
        for (int x = x0; x < x0 + 16; ++x) red += screen.pixels[y][x] == 4;
    // A loose bound asks for visible ink without tying the test to the exact shape of the glyph.
    EXPECT_GT(red, 10);
    EXPECT_EQ(screen.text[20][23], '#');
    EXPECT_EQ(screen.text_column, 26) << "the position advances";

    set_text_position(21, 24);
    write_text("  ");
    EXPECT_EQ(count(4), 0) << "blanks paint the cell's background";
    EXPECT_EQ(screen.text[20][23], ' ');
}

TEST_F(Video, TextPositionIsClampedToTheGrid) {
    struct {
        int16_t row, column, want_row, want_column;
    } cases[] = {{0, 0, 1, 1}, {-5, 90, 1, 80}, {31, 40, 30, 40}, {24, 64, 24, 64}};
    // Row and column are clamped separately to 1 to 30 and 1 to 80, so -5, 90 becomes 1, 80 and a
    // row of 31 becomes 30.
    for (auto& c : cases) {
        set_text_position(c.row, c.column);
        EXPECT_EQ(screen.text_row, c.want_row);
        EXPECT_EQ(screen.text_column, c.want_column);
    }
    // Column 79 is index 78, so a and b fill the last two cells and c would need index 80. The
    // first cell of the next row must stay 0, which rules out wrapping.
    set_text_position(1, 79);
    write_text("abc");  // no wrap: the c falls off the edge
    EXPECT_EQ(screen.text[0][78], 'a');
    EXPECT_EQ(screen.text[0][79], 'b');
    EXPECT_EQ(screen.text[1][0], 0);
}

TEST_F(Video, ConsoleOutputDrawsAtTheTextPositionInLightGrey) {
    set_text_color(4);
    set_text_position(24, 25);
    console_printf("%ld Hz", 10000L);
    // The length is given because the text grid holds cells rather than a terminated string. The
    // eight characters fill indexes 24 to 31, so the next one lands at 32.
    EXPECT_EQ(std::string(&screen.text[23][24], 8), "10000 Hz");
    EXPECT_EQ(count(4), 0) << "the text colour is for graphics text only";
    EXPECT_GT(count(7), 0);
    console_putc('!');
    EXPECT_EQ(screen.text[23][32], '!');
}
}  // namespace

// A display's copy of an earlier screen, brought up to date by the bands the
// screen drew in since, must equal a whole copy after every kind of drawing.
TEST_F(Video, ACopyUpdatedByChangedBandsEqualsTheScreen) {
    struct {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; they draw on the
        // global screen.
        void (*draw)();
    } cases[] = {
        {"a vertical line", [] { fb_line(300, 17, 300, 230, 4); }},
        {"a slanted line", [] { fb_line(10, 5, 600, 470, 3); }},
        {"a single pixel", [] { fb_plot(639, 479, 9); }},
        {"a filled box", [] { fb_fill(20, 100, 200, 111, 2); }},
        {"a text cell", [] { fb_put_cell(30, 80, 'X', 14, 1); }},
        {"a new mode", [] { fb_enter_graphics(0x10); }},
        {"a pixel with no generation bumped", [] { fb_plot(5, 333, 7); }},
    };
    auto stale = std::make_unique<framebuffer>();   // as new, all zero
    auto older = std::make_unique<framebuffer>();   // two screens behind
    fb_copy_changed(*stale, screen);
    for (auto& c : cases) {
        *older = *stale;
        // The operation is drawn twice, with a copy to stale in between. At the comparison stale
        // has missed only the second round, while older, saved before the first, has missed both.
        c.draw();
        fb_copy_changed(*stale, screen);
        c.draw();
        // The row follows the generation, so the line tends to land somewhere new: generation 123
        // gives 479 - 23 = 456. That changes the screen even where the repeated drawing alters no
        // pixel.
        fb_line(0, 479 - screen.generation % 50, 639, 479 - screen.generation % 50, 5);
        for (framebuffer* copy : {stale.get(), older.get()}) {
            fb_copy_changed(*copy, screen);
            // The whole pixel array is compared, not just the rows the current mode shows.
            EXPECT_EQ(std::memcmp(copy->pixels, screen.pixels, sizeof screen.pixels), 0) << c.what;
            EXPECT_EQ(copy->generation, screen.generation) << c.what;
        }
    }
}
