// Searching a directory index (list.trn) by message file name.
//
// An index is a file of 128-byte records in ascending order of their file
// names (the order of arrival). Of the record only two fields matter here:
//
//   bytes 0-6   file name (time2f), upper case
//   byte  14    '>' for a visible message, the erase letter otherwise
//
// seek_fname finds a name with a binary search (about log2(n) reads);
// seek_fname_all is the linear fall-back for an index that is out of order.
// Both read into the current task's record buffer (`linebuf` of the task
// state; a buffer of its own outside a mailbox task), which afterwards holds
// the last record read, NUL-terminated behind its 128 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

namespace tarn {

constexpr int INDEX_RECLEN = 128;
constexpr int INDEX_NAME = 0;       // offset of the file name
constexpr int INDEX_NAMELEN = 7;
constexpr int INDEX_VISIBLE = 14;   // offset of the visibility mark
constexpr char INDEX_VISIBLE_MARK = '>';

// Searches index for the record named name (first 7 characters). Found: the
// file is positioned on that record and found = true. Not found: found =
// false and the file is positioned on the first record with a greater name
// (at its end when there is none), unless fallback is set, in which case
// seek_fname_all decides. Returns the time of the newest (last) record, 0 for
// an empty file; a null file is a level-2 trace ("no file").
int32_t seek_fname(FILE* index, const char* name, bool& found, bool fallback);
// The linear search from the last record backwards; positions and returns as
// seek_fname.
int32_t seek_fname_all(FILE* index, const char* name, bool& found);
// Counts the visible records from the newest backwards (every record with
// option V in the task's effective mask). At the n-th one the file is
// positioned on it and 1 is returned; otherwise the file is rewound and the
// number of visible records returned.
int seek_lastn(FILE* index, int n);
// The number of whole records of an open index, what its stream has
// written included; the stream's position is kept.
long index_records(FILE* index);
// The record buffer the searches use (the task's, or a static one).
char* index_record_buffer();
// Changes one record in place: opens the index at path "sr+b", finds the
// record named name (with the linear fall-back) and hands its 128 bytes to
// change, which edits them and returns true to have them written back.
// Returns 1 when written, 0 when the record is missing, short or declined
// (or the write failed), -1 when the index cannot be opened.
int index_update(const char* path, const char* name, const std::function<bool(char* rec)>& change);

}  // namespace tarn
