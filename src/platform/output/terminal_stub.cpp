/*
 * Refuses the terminal display: fills in the error, returns null.
 */
#include "platform/output/output.h"

display_output* make_terminal_output(std::string& error) {
    error = "PYRLAN_DISPLAY=terminal is not built yet; use none";
    return nullptr;
}
