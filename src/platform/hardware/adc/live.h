// The card's inputs a host provides, as sources.h's makers do: the native
// host's are in host/native/input, the page's in host/web/sources.cpp, the
// tests' stand-in in tests/support. The display is the other half (platform/host.h).
#pragma once
#include <memory>
#include <string>

#include "platform/hardware/adc/adc.h"

std::unique_ptr<adc_source> make_file_source(const std::string& args, std::string& error);
std::unique_ptr<adc_source> make_port_source(const std::string& args, std::string& error);
// bytes: reads files and devices, which only the native host has.
std::unique_ptr<adc_source> make_bytes_source(const std::string& args, std::string& error);
std::unique_ptr<adc_source> make_audio_source(const std::string& args, std::string& error);
// The default input for PYRLAN_ADC=auto; nullptr with a short reason (one
// clause, such as "no sound server answered") where there is none.
std::unique_ptr<adc_source> make_default_audio_source(std::string& reason);
