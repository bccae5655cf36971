// bytes:PATH - each read takes the next byte. A regular file loops, mapped
// rather than read in, so its size costs no memory of ours. Anything else (a
// FIFO, a device, bytes:- for standard input) is a stream, read without ever
// waiting: what is there is taken, and the last byte holds while nothing is.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/adc/sources.h"

namespace {
class file_bytes_source : public adc_source {
public:
    file_bytes_source(const uint8_t* data, size_t size, std::string path)
        : data_(data), size_(size), path_(std::move(path)) {}
    ~file_bytes_source() override { munmap(const_cast<uint8_t*>(data_), size_); }
    uint8_t sample(double, uint16_t) override {
        const uint8_t v = data_[next_];
        if (++next_ == size_) next_ = 0;
        return v;
    }
    std::string describe() const override { return "bytes of " + path_; }

private:
    const uint8_t* data_;
    size_t size_;
    std::string path_;
    size_t next_ = 0;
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
    if (!S_ISREG(st.st_mode)) return std::make_unique<stream_bytes_source>(fd, true, false, path);
    if (st.st_size == 0) {
        close(fd);
        error = path + " is empty; it needs at least one byte";
        return nullptr;
    }
    void* data = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    const int saved = errno;
    close(fd);
    if (data == MAP_FAILED) {
        error = "cannot read " + path + ": " + std::strerror(saved);
        return nullptr;
    }
    return std::make_unique<file_bytes_source>(static_cast<const uint8_t*>(data), size_t(st.st_size), path);
}
