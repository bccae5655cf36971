// const:N - the same reading every time.
#include <cstdio>

#include "platform/hardware/adc/sources.h"

namespace {
class const_source : public adc_source {
public:
    explicit const_source(uint8_t value) : value_(value) {}
    uint8_t sample(double, uint16_t) override { return value_; }
    std::string describe() const override {
        char text[32];
        std::snprintf(text, sizeof text, "constant %u", value_);
        return text;
    }

private:
    uint8_t value_;
};
}  // namespace

std::unique_ptr<adc_source> make_const_source(const std::string& args, std::string& error) {
    double v;
    // parse_number leaves v unset when it refuses the text, and || then skips the second test. The
    // range check also keeps the cast to int defined: 12.5 casts to 12, differs and is refused,
    // while 12.0 passes.
    if (!parse_number(args, 0.0, 255.0, v) || v != double(int(v))) {
        error = "use const:N, with N a whole number from 0 to 255";
        return nullptr;
    }
    return std::make_unique<const_source>(uint8_t(v));
}
