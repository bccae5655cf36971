// Unit tests run on an emulated PC set up here, never from the caller's environment.
#include <gtest/gtest.h>

#include "platform/machine.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    machine_settings quiet;
    quiet.display = display_kind::none;
    quiet.clock = clock_kind::virtual_clock;
    quiet.adc = "const:128";
    power_on_with(quiet);
    return RUN_ALL_TESTS();
}
