// How the emulated PC is set up: the PYRLAN_* environment, read once at start.
#pragma once
#include <cstdint>
#include <string>

#include "platform/hardware/clock.h"
#include "platform/host.h"

// How the window and the page fit the picture to their room.
enum class window_scaling { sharp, whole };

struct machine_settings {
    display_kind display = display_kind::automatic;
    std::string snapshot;  // NAME.png, or empty for none
    bool frames_scripted = false;
    uint32_t frames = 0;
    clock_kind clock = clock_kind::paced;
    std::string adc = "auto";
    double gain_db = 0.0;    // the ADC card's input gain
    std::string record;      // where every reading is written, or empty
    std::string movie;       // NAME.gif, the run as an animated GIF, or empty
    terminal_format terminal = terminal_format::automatic;  // how the terminal display draws
    int persistence_ms = 0;  // how long the monitor's phosphor glows on; 0 for none
    window_scaling scaling = window_scaling::sharp;  // how the window and the page fit the picture
};

// Reads the settings from a getenv-like lookup; on a bad value returns false
// with a one-line message naming the variable, the value and what is accepted.
bool parse_machine_settings(const char* (*lookup)(const char* name), machine_settings& out, std::string& error);

// The settings in force, read from the environment at power-on.
const machine_settings& machine();

// Reads the settings, once; a bad setting ends the process with status 1.
void power_on();

// Set once the devices are attached. Every port access looks at it, so the
// look is inline.
inline bool devices_attached_flag = false;

// The first time: reads the settings and attaches the devices.
void attach_devices_once();

// Attaches the devices (clock, timer, keyboard, ADC source, display), once, the
// first time the program goes past the text console; a source or display that
// cannot be had ends the process with status 1 before anything is shown.
inline void devices_on() {
    if (!devices_attached_flag) attach_devices_once();
}

// True once devices_on has run.
inline bool devices_attached() { return devices_attached_flag; }

// For tests: use these settings instead of the environment.
void power_on_with(const machine_settings& settings);
