/*
 * Refuses the window display and reports that none is possible.
 */
#include "platform/output/output.h"

display_output* make_window_output(std::string& error) {
    error = "PYRLAN_DISPLAY=window is not built yet; use none";
    return nullptr;
}
bool window_output_possible() { return false; }
