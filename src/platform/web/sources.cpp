// The sources that need the host: in the browser there is no file system to
// read sound files from and no I/O port; live input is the microphone.
#include "platform/adc/sources.h"

std::unique_ptr<adc_source> make_file_source(const std::string&, std::string& error) {
    error = "file: is not available in the browser; use demo, sine, square, noise, const or audio";
    return nullptr;
}

std::unique_ptr<adc_source> make_port_source(const std::string&, std::string& error) {
    error = "port is not available in the browser; use demo, sine, square, noise, const or audio";
    return nullptr;
}

std::unique_ptr<adc_source> make_audio_source(const std::string&, std::string& error) {
    error = "live input is not available in this build of the page yet; use demo, sine, square, noise or const";
    return nullptr;
}

std::unique_ptr<adc_source> make_default_audio_source(std::string& reason) {
    reason = "no microphone in this build of the page yet";
    return nullptr;
}
