// The telnet decoder on arbitrary input, split into reads at the points the
// first byte chooses: the data never holds more bytes than came in, the
// same input gives the same data however it is split, and what is sent
// back stays within the answers of two refusals per option command.
#include <cstdlib>
#include <string>

#include "link/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    if (size == 0) return 0;
    const size_t step = data[0] % 16 + 1;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;

    TelnetDecoder whole, split;
    std::string data1, reply1, data2, reply2;
    if (data[0] & 0x20) {   // with our offer of ECHO out
        whole.offer_echo(true, reply1);
        split.offer_echo(true, reply2);
    }
    whole.decode(in, n, data1, reply1);
    for (size_t pos = 0; pos < n; pos += step) split.decode(in + pos, std::min(step, n - pos), data2, reply2);
    if (data1.size() > n || data1 != data2 || reply1 != reply2) std::abort();
    if (reply1.size() > n * 3 + 3) std::abort();

    std::string out;
    for (size_t i = 0; i < n; i++) telnet_encode(in[i], data[0] & 1, out);
    if (out.size() > 2 * n) std::abort();
    return 0;
}
