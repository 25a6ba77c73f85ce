#include "platform/serial.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/poller.h"

namespace tarn::platform {

namespace {

struct rate_t {
    int baud;
    speed_t speed;
};

const rate_t rates[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

}  // namespace

unsigned serial_speed(int baud) {
    for (const rate_t& r : rates)
        if (r.baud == baud) return unsigned(r.speed);
    return 0;
}

SerialLine::~SerialLine() { close(); }

bool SerialLine::open(const std::string& device, int baud) {
    close();
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        if (speed_t s = speed_t(serial_speed(baud))) {
            cfsetispeed(&tio, s);
            cfsetospeed(&tio, s);
        }
        tcsetattr(fd, TCSANOW, &tio);
    }
    if (!poller().add(fd, EPOLLIN, [this](int, uint32_t events) { on_events(events); })) {
        int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    fd_ = fd;
    want_out_ = false;
    out_.clear();
    return true;
}

void SerialLine::close() {
    if (fd_ < 0) return;
    poller().remove(fd_);
    ::close(fd_);
    fd_ = -1;
    out_.clear();
}

void SerialLine::fail(int error) {
    close();
    if (on_close) on_close(error);
}

void SerialLine::write(const void* data, size_t n) {
    if (fd_ < 0) return;
    out_.append(static_cast<const char*>(data), n);
    try_send();
}

void SerialLine::try_send() {
    while (!out_.empty()) {
        ssize_t n = ::write(fd_, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return fail(errno);
        break;
    }
    const bool want = !out_.empty();
    if (want != want_out_) {
        want_out_ = want;
        poller().modify(fd_, want ? EPOLLIN | EPOLLOUT : EPOLLIN);
    }
}

void SerialLine::on_events(uint32_t events) {
    if (events & EPOLLOUT) try_send();
    if (fd_ < 0) return;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                if (on_data) on_data(buf, size_t(n));
                if (fd_ < 0) return;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            return fail(n == 0 ? 0 : errno);   // end of file, or EIO when a pty's other side closed
        }
    }
}

}  // namespace tarn::platform
