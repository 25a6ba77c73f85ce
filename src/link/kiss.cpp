#include "link/kiss.h"

namespace tarn {

namespace {

void put_escaped(std::string& out, uint8_t c) {
    if (c == KISS_FEND) {
        out += char(KISS_FESC);
        out += char(KISS_TFEND);
    } else if (c == KISS_FESC) {
        out += char(KISS_FESC);
        out += char(KISS_TFESC);
    } else {
        out += char(c);
    }
}

}  // namespace

std::string kiss_encode(int port, uint8_t command, const std::string& data) {
    std::string out;
    out.reserve(data.size() + data.size() / 16 + 5);
    out += char(KISS_FEND);
    // The command byte is escaped too: a data frame of TNC port 12 is 0xC0.
    put_escaped(out, uint8_t((port & 0x0F) << 4 | (command & 0x0F)));
    for (char ch : data) put_escaped(out, uint8_t(ch));
    out += char(KISS_FEND);
    return out;
}

std::string kiss_param(int port, uint8_t command, uint8_t value) {
    return kiss_encode(port, command, std::string(1, char(value)));
}

void KissDecoder::reset() {
    frame_.clear();
    in_frame_ = escape_ = bad_ = false;
}

void KissDecoder::end_frame() {
    if (bad_) dropped_++;
    else if (!frame_.empty()) {
        const uint8_t cmd = uint8_t(frame_[0]);
        // A data frame needs at least its command byte; other commands are
        // passed on as they are (a TNC may echo parameters).
        handler_(cmd >> 4, cmd & 0x0F, frame_.substr(1));
    }
    frame_.clear();
    escape_ = bad_ = false;
}

void KissDecoder::feed(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const uint8_t c = data[i];
        if (c == KISS_FEND) {
            if (in_frame_) end_frame();
            in_frame_ = true;
            continue;
        }
        if (!in_frame_ || bad_) continue;  // bytes before the first FEND, or a dropped frame
        uint8_t b = c;
        if (escape_) {
            escape_ = false;
            if (c == KISS_TFEND) b = KISS_FEND;
            else if (c == KISS_TFESC) b = KISS_FESC;
            else {
                bad_ = true;
                continue;
            }
        } else if (c == KISS_FESC) {
            escape_ = true;
            continue;
        }
        if (frame_.size() >= KISS_MAXFRAME + 1) {
            bad_ = true;
            frame_.clear();
            continue;
        }
        frame_ += char(b);
    }
}

}  // namespace tarn
