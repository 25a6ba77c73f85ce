// Sending the white-pages and routing exchange: the M, B and R records a
// mailbox passes on to its partners (queued by add_emfile into the partners'
// fwd/w_ and fwd/m_ files), this mailbox's own R record, and the update
// message that turns a partner's fwd/w_ file into a personal message:
//
//   partner announced 'W':  "SP W@<partner> #4" / "WPROT Update", the V
//                           line, the own B line, then the queued lines;
//   any other partner:      "SP WP@<partner>" / "WP Update", one plain "On"
//                           line per queued M record whose address has a
//                           '.' once completed from the address database.
//
// The message is written as an import file in temp and entered by an import
// task, which forwards it to the partner like any other personal mail.
#pragma once

#include <cstdint>

#include "forward/wprecord.h"
#include "session/settings.h"

namespace tarn {

constexpr long WP_QUEUE_MAXSIZE = 200000;      // a larger fwd/w_ file is deleted
constexpr int WP_QUEUE_URGENT = 50;            // more queued lines go out at once
constexpr int32_t WP_PAUSE = 300;              // between two update messages
constexpr int32_t WP_PAUSE_ROUTING = 1800;     // ... for a partner with wprouting 1
constexpr int32_t WP_OWNR_EVERY = 18000;       // between two own R records
constexpr int WP_COPY_MINLEN = 20;             // shorter queued lines are skipped

// What the sending needs from the layers above; null skips the step.
struct wpsend_hooks_t {
    // Starts an import task on the command file path; its id or -1.
    int (*startimport)(const char* path) = nullptr;
};
extern wpsend_hooks_t wpsend_hooks;

// A home-mailbox record of set_mybbs: the "M" system message and the M line
// (hops + 1), for the partners except the task's login call.
void wp_mline(const wpmybbs_t& record);
// A mailbox record: the B line with hops + 1.
void wp_bline(const wprec_t& record);
// A routing record: with more than one hop its quality grows by a tenth and
// 100; a record about another mailbox must first be taken by the address
// database. Queues the R line with hops + 1 and returns it ("" when the
// record was not passed on); static buffer.
const char* wp_rline(wprec_t record);
// wp_rline with the fields of the link-quality measurement.
const char* wp_rline_fields(const char* address, int version, int32_t time, int hops, int32_t quality);
// This mailbox's own R record, at most every WP_OWNR_EVERY seconds.
void wp_ownr();
// Builds and queues the update message for partner call (start of every
// forward connection). True when an import was started.
bool gen_wpmail(const char* call);

// Forgets the time of the last own R record (start-up, tests).
void wpsend_reset();

}  // namespace tarn
