// bytes:PATH - each read takes the next byte. A regular file loops, read a
// buffer at a time, so its size costs no memory of ours, and a file cut short
// from outside (by another program, or by recording over it) just loops
// sooner. Anything else (a FIFO, a device, bytes:- for standard input) is a
// stream, read without ever waiting: what is there is taken, and the last byte
// holds while nothing is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hardware/adc/sources.h"

namespace {
class file_bytes_source : public adc_source {
public:
    file_bytes_source(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~file_bytes_source() override { close(fd_); }
    uint8_t sample(double, uint16_t) override {
        if (pos_ == len_) refill();
        if (pos_ < len_) last_ = buffer_[pos_++];
        return last_;
    }
    std::string describe() const override { return "bytes of " + path_; }

private:
    // The next buffer from where the last ended, or from the start at the end;
    // a file emptied meanwhile holds the last byte.
    void refill() {
        ssize_t n = pread(fd_, buffer_, sizeof buffer_, offset_);
        if (n <= 0) {
            offset_ = 0;
            n = pread(fd_, buffer_, sizeof buffer_, 0);
        }
        pos_ = 0;
        len_ = n > 0 ? size_t(n) : 0;
        offset_ += off_t(len_);
    }

    int fd_;
    std::string path_;
    uint8_t buffer_[4096];
    size_t pos_ = 0, len_ = 0;
    off_t offset_ = 0;
    uint8_t last_ = 128;
};

class stream_bytes_source : public adc_source {
public:
    // ends_at_eof: standard input is done at its end; a FIFO may get a new writer.
    stream_bytes_source(int fd, bool owned, bool ends_at_eof, std::string name)
        : fd_(fd), owned_(owned), ends_at_eof_(ends_at_eof), name_(std::move(name)) {
        flags_ = fcntl(fd_, F_GETFL);
        if (flags_ != -1 && !(flags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~stream_bytes_source() override {
        if (owned_) close(fd_);
        else if (flags_ != -1) fcntl(fd_, F_SETFL, flags_);
    }
    uint8_t sample(double, uint16_t) override {
        if (pos_ == len_ && !ended_) {
            const ssize_t n = read(fd_, buffer_, sizeof buffer_);
            if (n > 0) {
                len_ = size_t(n);
                pos_ = 0;
            } else if (n == 0 && ends_at_eof_) {
                ended_ = true;
            }
        }
        if (pos_ < len_) last_ = buffer_[pos_++];
        return last_;
    }
    std::string describe() const override { return "bytes of " + name_; }

private:
    int fd_;
    bool owned_, ends_at_eof_;
    std::string name_;
    int flags_;
    uint8_t buffer_[4096];  // all it ever holds: memory stays flat whatever the input
    size_t pos_ = 0, len_ = 0;
    uint8_t last_ = 128;
    bool ended_ = false;
};
}  // namespace

std::unique_ptr<adc_source> make_bytes_source(const std::string& path, std::string& error) {
    if (path == "-") return std::make_unique<stream_bytes_source>(0, false, true, "standard input");
    if (path.empty()) {
        error = "use bytes:PATH, or bytes:- for standard input";
        return nullptr;
    }
    // Non-blocking, so a FIFO with no writer yet opens at once.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        error = path + " is a folder; bytes: reads a file, a FIFO or a device";
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) return std::make_unique<stream_bytes_source>(fd, true, false, path);
    if (st.st_size == 0) {
        close(fd);
        error = path + " is empty; it needs at least one byte";
        return nullptr;
    }
    return std::make_unique<file_bytes_source>(fd, path);
}
