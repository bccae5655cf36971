// The PC's own command line: arguments that begin with "--" set up the
// emulated PC, as an emulator's options do, and the program never sees them.
// Each PYRLAN_* setting is also an option (PYRLAN_GAIN is --gain), which
// overrides the variable.
#pragma once
#include <string>

struct machine_option {
    const char* variable;  // PYRLAN_GAIN
    const char* option;    // --gain
    const char* value;     // what the value looks like, for the help: DB
    const char* what;      // one line for the help
};

// Every setting of the emulated PC, in the order the help lists them.
extern const machine_option machine_options[];
extern const int machine_option_count;

inline constexpr const char* pyrlan_version = "1.0";

enum class command_line_action { run, help, version, list_devices, refuse };

struct command_line_result {
    command_line_action action = command_line_action::run;
    std::string error;       // for refuse: one line
    std::string file_hint;   // an argument with no flag character, as the PC reads it: a note, once
};

// Takes the PC's options out of argv, keeping the program's arguments in
// order at its front; the slots left over at the end become empty strings,
// which the program ignores. Options are remembered for machine_setting.
// "--" alone hands every later argument to the program unchanged.
command_line_result take_machine_options(int argc, char** argv);

// A getenv for the settings: the option if one was given, else the variable.
const char* machine_setting(const char* variable);

// Refuses a PYRLAN_* variable in the environment that is no setting, naming
// the nearest one; environment is an environ-like list, or nullptr for the
// process's own.
bool check_setting_names(std::string& error, char** environment = nullptr);

// An error about a setting given as an option names the option, as typed:
// PYRLAN_GAIN="x" becomes --gain="x".
std::string as_typed(const std::string& message);

// What --help prints.
std::string machine_help();

// Forgets the options taken (for tests).
void forget_machine_options();
