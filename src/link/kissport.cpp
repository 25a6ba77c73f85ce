#include "link/kissport.h"

#include <cerrno>
#include <cstring>

#include "kernel/ticks.h"
#include "kernel/trace.h"
#include "link/driver.h"

namespace tarn {

KissPort::KissPort(const kissport_conf_t& conf)
    : conf_(conf), decoder_([this](int port, uint8_t command, const std::string& data) {
          if (command == KISS_DATA && port == conf_.tncport && on_frame) on_frame(data);
      }) {
    sock_.on_connect = [this] { on_open(); };
    sock_.on_data = [this](const uint8_t* d, size_t n) { decoder_.feed(d, n); };
    sock_.on_eof = [this] { sock_.close(); on_lost(0); };
    sock_.on_close = [this](int err) { on_lost(err); };
    line_.on_data = [this](const uint8_t* d, size_t n) { decoder_.feed(d, n); };
    line_.on_close = [this](int err) { on_lost(err); };
    if (!serial() && !platform::split_hostport(conf_.device.c_str(), host_, port_)) {
        trace(T_SERIOUS, "kiss", "%s: bad address %.40s", conf_.name.c_str(), conf_.device.c_str());
        stopped_ = true;
        return;
    }
    open();
}

KissPort::~KissPort() { shutdown(); }

bool KissPort::online() const { return serial() ? line_.is_open() : sock_.state() == platform::Socket::Open; }

void KissPort::open() {
    retry_tick_ = ticks() + uint32_t(RETRY_S * TICKS_PER_SECOND);
    decoder_.reset();
    if (serial()) {
        if (line_.open(conf_.device, conf_.baud)) on_open();
        else on_lost(errno);
    } else if (!sock_.connect(host_, port_)) {
        on_lost(errno);
    }
}

void KissPort::on_open() {
    trace(T_REPORT, "kiss", "%s: %s open", conf_.name.c_str(), conf_.device.c_str());
    failure_logged_ = false;
    was_online_ = true;
    send_params();
}

void KissPort::on_lost(int error) {
    const char* why = error ? strerror(error) : "closed";
    if (was_online_) trace(T_LOG, "kiss", "%s: %s lost: %s, retrying every %d s", conf_.name.c_str(),
                           conf_.device.c_str(), why, RETRY_S);
    else if (!failure_logged_) trace(T_LOG, "kiss", "%s: %s: %s, retrying every %d s", conf_.name.c_str(),
                                     conf_.device.c_str(), why, RETRY_S);
    failure_logged_ = true;
    was_online_ = false;
    decoder_.reset();
    retry_tick_ = ticks() + uint32_t(RETRY_S * TICKS_PER_SECOND);
}

void KissPort::service() {
    if (stopped_) return;
    sock_.poll();
    const bool closed = serial() ? !line_.is_open() : sock_.state() == platform::Socket::Closed;
    if (closed && int32_t(ticks() - retry_tick_) >= 0) open();
}

int KissPort::service_due_ms() const {
    if (stopped_) return -1;
    if (serial() ? !line_.is_open() : sock_.state() == platform::Socket::Closed) return ms_until_tick(retry_tick_);
    return sock_.state() == platform::Socket::Resolving ? L2_SERVICE_PACE_MS : -1;
}

void KissPort::write(const std::string& bytes) {
    if (!online()) return;
    if (serial()) line_.write(bytes.data(), bytes.size());
    else sock_.write(bytes.data(), bytes.size());
}

void KissPort::send(const std::string& frame) { write(kiss_encode(conf_.tncport, KISS_DATA, frame)); }

void KissPort::set_param(uint8_t command, uint8_t value) { write(kiss_param(conf_.tncport, command, value)); }

void KissPort::send_params() {
    const ax25::Params& p = conf_.params;
    set_param(KISS_TXDELAY, uint8_t(p.txdelay));
    set_param(KISS_PERSIST, uint8_t(p.persist));
    set_param(KISS_SLOTTIME, uint8_t(p.slottime));
    set_param(KISS_TXTAIL, uint8_t(p.txtail));
    set_param(KISS_FULLDUPLEX, p.fullduplex ? 1 : 0);
}

void KissPort::shutdown() {
    stopped_ = true;
    sock_.on_close = nullptr;
    sock_.on_eof = nullptr;
    line_.on_close = nullptr;
    sock_.close();
    line_.close();
}

}  // namespace tarn
