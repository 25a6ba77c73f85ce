// The channel parameters of a radio port: what the TNC is told (KISS
// parameter commands) and what the AX.25 connections on the port use.
// The defaults suit a 1200 Bd simplex channel shared with other stations.
#pragma once

namespace tarn::ax25 {

struct Params {
    // Sent to the TNC.
    int txdelay = 30;          // keyup delay, 10 ms units (300 ms)
    int persist = 63;          // p-persistence: transmit with probability (P+1)/256 per slot
    int slottime = 10;         // slot interval, 10 ms units
    int txtail = 2;            // after the frame, 10 ms units
    bool fullduplex = false;
    // The connections.
    int bitrate = 1200;        // channel bit rate, for the air time of frames
    int window = 4;            // I frames outstanding (1..7; up to 127 when modulo 128)
    int paclen = 256;          // information bytes per I frame
    int t1_ms = 3000;          // acknowledgement timer before a round trip is measured
    int t2_ms = 300;           // ack delay beyond the air time of the frame just received
    int t3_s = 180;            // idle link check
    int n2 = 10;               // tries before a link is given up
    bool extended = true;      // ask for modulo 128 (SABME) on outgoing connects
};

// Limits of the values (link.trn refuses values outside them).
constexpr int PARAM_MAXWINDOW = 127;
constexpr int PARAM_MAXPACLEN = 1024;

// Parameters by the names link.trn gives them (txdelay persist slottime
// txtail fullduplex bitrate window paclen t1 t2 t3 n2 extended; flags are
// 0 or 1). False for an unknown name or a value out of range (nothing
// changes then).
bool param_set(Params& params, const char* name, int value);
bool param_get(const Params& params, const char* name, int& value);
// True for the parameters the TNC itself is given (KISS commands).
bool param_is_tnc(const char* name);

}  // namespace tarn::ax25
