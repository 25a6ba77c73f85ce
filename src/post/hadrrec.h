// The files of the hierarchical-address database and their records.
//
// hadr4.trn: records of 1024 bytes; record n at byte n * 1024. Record 0 is
// an all-zero placeholder, so that record number 0 means "none". A record
// whose `adr` is empty is deleted and stays until the next rebuild.
// hadrhash.trn: 65536 slots of 16-bit little-endian record numbers (131072
// bytes); slot h holds the first record of the chain of the calls that hash
// to h (0 = empty), and each record's `next` continues the chain.
//
// hadr_t (integers little-endian, times are 32-bit seconds since 1970 UTC,
// strings NUL-terminated inside their field):
//
//   off  size  field          off  size  field
//     0     4  bulletins        412    40  adr (full address, upper case)
//     4     4  usermails        452  20*7  call (neighbour slots, "" = free)
//     8  20*4  delay            592    61  rheader
//    88  20*4  lastupdate       653    13  lastbid
//   168     4  lastheader       666     9  lastboard
//   172     4  lastwp           675     7  lastuser
//   176     4  wpchange         682    21  bvstring
//   180     4  bversion         703     7  sysop
//   184     4  wprottime        710    11  hwtype
//   188     4  wprotspare       721    50  hwaddr
//   192    88  (zero)           771     7  wprotcall
//   280  20*2  count            778     2  wprothops
//   320  20*2  hops             780     4  wprotquality (unsigned)
//   360     2  next             784   240  (zero)
//   362    50  (zero)
//
// The key of a record is the call part of `adr`: at most 8 characters, cut
// at the first '.'. The older file hadr2.trn has 256-byte records (layout in
// hadr2_fields, hadr.cpp) with five neighbour slots and the same numbering,
// so the hash file stays valid when it is converted.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr const char* HADR_FILE = "hadr4.trn";
constexpr const char* HADR_HASHFILE = "hadrhash.trn";
constexpr const char* HADR_OLDFILE = "hadr2.trn";
constexpr const char* HADR_REORG_TMP = "hadrs.$$$";
constexpr const char* HADR_HASH_REORG_TMP = "hadrhash.$$$";
constexpr const char* HADR_BAK = "hadr4.bak";
constexpr const char* HADR_HASH_BAK = "hadrhash.bak";

constexpr int HADR_RECSIZE = 1024;
constexpr int HADR_OLD_RECSIZE = 256;
constexpr int HADR_SLOTS = 65536;
constexpr int HADR_HASHSIZE = HADR_SLOTS * 2;
constexpr uint32_t HADR_MAXRECORDS = 65535;   // record numbers are 16 bits wide
constexpr int HADR_NEIGHBOURS = 20;
constexpr int HADR_OLD_NEIGHBOURS = 5;
constexpr int HADR_ADRLEN = 39;               // characters of `adr`
constexpr int HADR_KEYLEN = 8;                // characters of a key
constexpr int HADR_RHEADERLEN = 60;
constexpr int HADR_CALLLEN = 6;

struct hadr_t {
    int32_t bulletins;                 // bulletins that originated there
    int32_t usermails;                 // personal mails that originated there
    int32_t delay[HADR_NEIGHBOURS];    // per slot: delay of the last mail, seconds
    int32_t lastupdate[HADR_NEIGHBOURS];
    int32_t lastheader;                // newest routing line taken into account
    int32_t lastwp;                    // newest white-pages record applied
    int32_t wpchange;                  // white-pages data last changed or refreshed
    int32_t bversion;
    int32_t wprottime;                 // time stamp of the routing-protocol data
    int32_t wprotspare;
    uint8_t reserved192[88];
    int16_t count[HADR_NEIGHBOURS];    // per slot: mails seen through it
    int16_t hops[HADR_NEIGHBOURS];     // per slot: hop distance of the last mail
    uint16_t next;                     // next record of the hash chain, 0 = end
    uint8_t reserved362[50];
    char adr[40];
    char call[HADR_NEIGHBOURS][7];     // per slot: neighbour call, "" = free
    char rheader[61];
    char lastbid[13];
    char lastboard[9];
    char lastuser[7];
    char bvstring[21];
    char sysop[7];
    char hwtype[11];
    char hwaddr[50];
    char wprotcall[7];
    int16_t wprothops;
    uint32_t wprotquality;
    uint8_t reserved784[240];
};

static_assert(std::endian::native == std::endian::little, "hadr_t is stored as it lies in memory");
static_assert(sizeof(hadr_t) == HADR_RECSIZE);
static_assert(offsetof(hadr_t, delay) == 8 && offsetof(hadr_t, lastupdate) == 88);
static_assert(offsetof(hadr_t, lastheader) == 168 && offsetof(hadr_t, wprotspare) == 188);
static_assert(offsetof(hadr_t, count) == 280 && offsetof(hadr_t, hops) == 320);
static_assert(offsetof(hadr_t, next) == 360 && offsetof(hadr_t, adr) == 412);
static_assert(offsetof(hadr_t, call) == 452 && offsetof(hadr_t, rheader) == 592);
static_assert(offsetof(hadr_t, lastbid) == 653 && offsetof(hadr_t, lastboard) == 666);
static_assert(offsetof(hadr_t, lastuser) == 675 && offsetof(hadr_t, bvstring) == 682);
static_assert(offsetof(hadr_t, sysop) == 703 && offsetof(hadr_t, hwtype) == 710);
static_assert(offsetof(hadr_t, hwaddr) == 721 && offsetof(hadr_t, wprotcall) == 771);
static_assert(offsetof(hadr_t, wprothops) == 778 && offsetof(hadr_t, wprotquality) == 780);
static_assert(offsetof(hadr_t, reserved784) == 784);

}  // namespace tarn
