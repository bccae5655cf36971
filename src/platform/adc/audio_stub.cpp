// audio[:NAME] - live input from a sound card; not built yet.
#include "platform/adc/sources.h"

std::unique_ptr<adc_source> make_audio_source(const std::string&, std::string& error) {
    error = "live audio input is not built yet";
    return nullptr;
}
