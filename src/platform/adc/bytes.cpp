// bytes:PATH - each read takes the file's next byte, looping; bytes:- reads
// standard input without waiting, holding the last byte while none is there.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/adc/sources.h"

namespace {
class file_bytes_source : public adc_source {
public:
    file_bytes_source(std::vector<uint8_t> data, std::string path) : data_(std::move(data)), path_(std::move(path)) {}
    uint8_t sample(double, uint16_t) override {
        const uint8_t v = data_[next_];
        if (++next_ == data_.size()) next_ = 0;
        return v;
    }
    std::string describe() const override { return "bytes of " + path_; }

private:
    std::vector<uint8_t> data_;
    std::string path_;
    size_t next_ = 0;
};

class stdin_bytes_source : public adc_source {
public:
    stdin_bytes_source() {
        flags_ = fcntl(0, F_GETFL);
        if (flags_ != -1) fcntl(0, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~stdin_bytes_source() override {
        if (flags_ != -1) fcntl(0, F_SETFL, flags_);
    }
    uint8_t sample(double, uint16_t) override {
        if (pos_ == len_ && !ended_) {
            const ssize_t n = read(0, buffer_, sizeof buffer_);
            if (n > 0) {
                len_ = size_t(n);
                pos_ = 0;
            } else if (n == 0) {
                ended_ = true;
            }
        }
        if (pos_ < len_) last_ = buffer_[pos_++];
        return last_;
    }
    std::string describe() const override { return "bytes of standard input"; }

private:
    int flags_;
    uint8_t buffer_[4096];
    size_t pos_ = 0, len_ = 0;
    uint8_t last_ = 128;
    bool ended_ = false;
};
}  // namespace

std::unique_ptr<adc_source> make_bytes_source(const std::string& path, std::string& error) {
    if (path == "-") return std::make_unique<stdin_bytes_source>();
    if (path.empty()) {
        error = "use bytes:PATH, or bytes:- for standard input";
        return nullptr;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed || data.empty()) {
        error = failed ? "cannot read " + path : path + " is empty; it needs at least one byte";
        return nullptr;
    }
    return std::make_unique<file_bytes_source>(std::move(data), path);
}
