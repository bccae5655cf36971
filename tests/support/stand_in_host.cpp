// A stand-in host for the PC's own tests: a display that shows nothing and
// takes no keys, and no live input, so they link without SDL, X11, chafa or
// libpulse.
#include <memory>
#include <string>

#include "platform/hardware/adc/live.h"
#include "platform/host.h"

namespace {
class no_display : public display_output {
public:
    void service() override {}
    void wait_for_input(int) override {}
};
no_display shown;

std::unique_ptr<adc_source> none_here(const char* what, std::string& error) {
    error = std::string(what) + " is not in the stand-in host";
    return nullptr;
}
}  // namespace

bool output_select(display_kind, std::string&) { return true; }
display_output& output() { return shown; }

std::unique_ptr<adc_source> make_file_source(const std::string&, std::string& error) {
    return none_here("file input", error);
}
std::unique_ptr<adc_source> make_bytes_source(const std::string&, std::string& error) {
    return none_here("bytes input", error);
}
std::unique_ptr<adc_source> make_port_source(const std::string&, std::string& error) {
    return none_here("port input", error);
}
std::unique_ptr<adc_source> make_audio_source(const std::string&, std::string& error) {
    return none_here("live input", error);
}
std::unique_ptr<adc_source> make_default_audio_source(std::string& reason) {
    reason = "the stand-in host has no live input";
    return nullptr;
}
