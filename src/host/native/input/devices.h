// What the native host's sound system can capture from.
#pragma once
#include <string>
#include <vector>

// The capture devices audio:NAME can open, for --list-devices; false with a
// message when the sound system cannot be asked.
struct capture_device {
    std::string name;
    bool monitor;  // what an output plays
};
bool list_capture_devices(std::vector<capture_device>& devices, std::string& error);
