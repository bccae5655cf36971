// port - real x86 port input, for a real ADC card on Linux.
#include <cerrno>
#include <cstring>

#include "platform/hardware/adc/sources.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>

namespace {
class hardware_port_source : public adc_source {
public:
    uint8_t sample(double, uint16_t port) override {
        // Access is granted port by port, on first use.
        if (port != granted_) {
            if (ioperm(port, 1, 1) != 0) return 0xFF;
            granted_ = port;
        }
        return inb(port);
    }
    std::string describe() const override { return "x86 port input"; }

private:
    int granted_ = -1;
};
}  // namespace

std::unique_ptr<adc_source> make_port_source(const std::string&, std::string& error) {
    // Ask once now, on an unused port, so a refusal is told before anything is shown.
    if (ioperm(0x80, 1, 1) != 0) {
        error = std::string("x86 port access was refused (") + std::strerror(errno) +
                "); it needs root or the CAP_SYS_RAWIO capability";
        return nullptr;
    }
    ioperm(0x80, 1, 0);
    return std::make_unique<hardware_port_source>();
}
#else
std::unique_ptr<adc_source> make_port_source(const std::string&, std::string& error) {
    error = "x86 port input needs Linux on an x86 processor";
    return nullptr;
}
#endif
