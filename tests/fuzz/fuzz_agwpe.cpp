// The AGWPE driver reading what a server sends: the input goes to the
// driver over a real TCP connection from a server of our own, as one
// stream of frames (headers, connects, data, outstanding counts, raw
// monitored frames), after which the server hangs up. The driver registers
// a listen call and has the monitor on, so every frame kind is read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzzhome.h"
#include "link/agwpe.h"
#include "link/l2addr.h"
#include "platform/poller.h"
#include "platform/socket.h"

namespace {

// Polls until done() or about a second has gone by.
template <class F>
bool poll_until(F done) {
    for (int i = 0; i < 200; i++) {
        if (done()) return true;
        tarn::platform::poller().wait(5);
    }
    return done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    fuzz::in_task([&](taskstate_t&) {
        const int lfd = platform::tcp_listen("127.0.0.1", 0);
        if (lfd < 0) std::abort();
        const std::string server = "127.0.0.1:" + std::to_string(platform::local_port(lfd));
        {
            AgwpeLink agw(server.c_str(), 0, 2);
            l2addr_t own;
            l2addr_parse("N0BBS", 5, own);
            agw.listen(&own, 1);
            int cfd = -1;
            char peer[64];
            if (!poll_until([&] {
                    if (cfd < 0) cfd = platform::tcp_accept(lfd, peer, sizeof peer);
                    return cfd >= 0 && agw.online();
                }))
                std::abort();
            agw.monitor(true);
            agw.service();
            if (size) ::send(cfd, data, size, MSG_NOSIGNAL);
            shutdown(cfd, SHUT_WR);
            poll_until([&] {
                agw.service();
                return !agw.online();
            });
            close(cfd);
        }
        close(lfd);
    });
    return 0;
}
