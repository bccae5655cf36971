// The PC's start-up, before the program's main: its own options are taken out
// of the command line, so the program sees only its flags. Linked into the
// program alone; a test runner's options are its own.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/native/input/devices.h"
#include "platform/options.h"

namespace {
// Each returns the exit status, having freed what it used: the leak checker
// runs at exit.
int list_devices() {
    std::vector<capture_device> devices;
    std::string error;
    if (!list_capture_devices(devices, error)) {
        std::fprintf(stderr, "pyrlan: cannot list the capture devices: %s\n", error.c_str());
        return 1;
    }
    for (const capture_device& d : devices) std::printf("%s%s\n", d.name.c_str(), d.monitor ? " (monitor)" : "");
    if (devices.empty()) std::fprintf(stderr, "pyrlan: the sound system offers no capture device\n");
    return 0;
}

int act_on_options(int argc, char** argv) {
    const command_line_result r = take_machine_options(argc, argv);
    switch (r.action) {
    case command_line_action::help:
        std::fputs(machine_help().c_str(), stdout);
        return 0;
    case command_line_action::version:
        std::printf("pyrlan %s\n", pyrlan_version);
        return 0;
    case command_line_action::list_devices:
        return list_devices();
    case command_line_action::refuse:
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    case command_line_action::run:
        break;
    }
    if (!r.file_hint.empty()) std::fprintf(stderr, "%s\n", r.file_hint.c_str());
    return -1;
}

// glibc calls the functions of .init_array with the program's own argc, argv
// and environment, the very argv main gets.
void take_options(int argc, char** argv, char**) {
    if (const int status = act_on_options(argc, argv); status >= 0) std::exit(status);
}
}  // namespace

__attribute__((section(".init_array"), used)) void (*const pyrlan_take_options)(int, char**, char**) = take_options;
