#include "store/indexsearch.h"

#include <sys/stat.h>

#include <cstring>

#include "connection/taskstate.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/mailname.h"

namespace tarn {

namespace {

static_assert(sizeof(taskstate_t::linebuf) > INDEX_RECLEN, "the record buffer holds a record and its NUL");

constexpr long LASTN_BLOCK = 32;   // records seek_lastn reads at a time


void position(FILE* index, long recno) { std::fseek(index, recno * INDEX_RECLEN, SEEK_SET); }

// Reads record recno into rec (NUL behind it); the file is then positioned
// on the next record.
bool read_record(FILE* index, long recno, char* rec) {
    position(index, recno);
    bool ok = std::fread(rec, 1, INDEX_RECLEN, index) == size_t(INDEX_RECLEN);
    rec[INDEX_RECLEN] = 0;
    return ok;
}

int compare_name(const char* rec, const char* name) { return std::strncmp(rec + INDEX_NAME, name, INDEX_NAMELEN); }

// The arrival time coded in a record's name. A damaged record whose name
// begins with a blank or a control byte has no time (f2time would end the
// task over a broken file).
int32_t record_time(const char* rec) {
    if ((unsigned char)rec[INDEX_NAME] <= 0x20) return 0;
    char name[INDEX_NAMELEN + 1];
    std::memcpy(name, rec + INDEX_NAME, INDEX_NAMELEN);
    name[INDEX_NAMELEN] = 0;
    return f2time(name);
}

// Walks backwards from record last-1 to 0, record last having compared as
// cmp. The file is left on the record found, on the last record read when it
// is greater than name, else behind it.
bool linear_search(FILE* index, long last, int cmp, const char* name, char* rec) {
    long at = last;
    for (long i = last - 1; i >= 0; i--) {
        if (!read_record(index, i, rec)) return false;
        at = i;
        cmp = compare_name(rec, name);
        if (cmp == 0) {
            position(index, i);
            return true;
        }
    }
    if (cmp > 0) position(index, at);
    return false;
}

}  // namespace

long index_records(FILE* index) {
    // Written records still in the stream's buffer count too.
    std::fflush(index);
    struct stat st;
    long size = 0;
    const int fd = fileno(index);
    if (fd >= 0 && fstat(fd, &st) == 0) {
        size = long(st.st_size);
    } else {
        // A stream without a descriptor of its own is measured by seeking.
        const long at = std::ftell(index);
        if (std::fseek(index, 0, SEEK_END) == 0) size = std::ftell(index);
        std::fseek(index, at, SEEK_SET);
    }
    return size > 0 ? size / INDEX_RECLEN : 0;
}

char* index_record_buffer() {
    static char own[INDEX_RECLEN + 1];
    taskstate_t* ts = curstate();
    return ts ? ts->linebuf : own;
}

int32_t seek_fname(FILE* index, const char* name, bool& found, bool fallback) {
    lastfunc("seek_fname");
    found = false;
    if (!index) {
        trace(T_SERIOUS, "seek_fname", "no file");
        return 0;
    }
    char* rec = index_record_buffer();
    long last = index_records(index) - 1;
    if (last < 0) {
        std::rewind(index);
        return 0;
    }
    long span = 1;
    while (span - 1 < last) span <<= 1;
    long step = span / 2;
    long pos = step ? step - 1 : 0;

    if (!read_record(index, last, rec)) return 0;
    int32_t newest = record_time(rec);
    int cmp = compare_name(rec, name);
    if (cmp == 0) {
        position(index, last);
        found = true;
        return newest;
    }
    if (cmp > 0) {
        long at = last;
        do {
            at = pos < last ? pos : last;
            if (!read_record(index, at, rec)) break;
            cmp = compare_name(rec, name);
            if (cmp == 0) {
                position(index, at);
                found = true;
                return newest;
            }
            step /= 2;
            pos += cmp < 0 ? step : -step;
        } while (step > 0);
        if (cmp > 0) position(index, at);
    }
    if (fallback) seek_fname_all(index, name, found);
    return newest;
}

int32_t seek_fname_all(FILE* index, const char* name, bool& found) {
    lastfunc("seek_fname_all");
    found = false;
    if (!index) {
        trace(T_SERIOUS, "seek_fname", "no file");
        return 0;
    }
    char* rec = index_record_buffer();
    long last = index_records(index) - 1;
    if (last < 0) {
        std::rewind(index);
        return 0;
    }
    if (!read_record(index, last, rec)) return 0;
    int32_t newest = record_time(rec);
    int cmp = compare_name(rec, name);
    if (cmp == 0) {
        position(index, last);
        found = true;
        return newest;
    }
    found = linear_search(index, last, cmp, name, rec);
    return newest;
}

int seek_lastn(FILE* index, int n) {
    lastfunc("seek_lastn");
    if (!index) return 0;
    const taskstate_t* ts = curstate();
    bool all_visible = ts && (ts->opts & (1u << ('V' - 'A')));
    char* rec = index_record_buffer();
    // The records are read backwards a block at a time; the record looked
    // at last is left in the record buffer, as a record-wise walk leaves it.
    char block[LASTN_BLOCK * INDEX_RECLEN];
    const char* seen = nullptr;
    auto keep = [&] {
        if (!seen) return;
        std::memcpy(rec, seen, INDEX_RECLEN);
        rec[INDEX_RECLEN] = 0;
    };
    int visible = 0;
    for (long end = index_records(index); end > 0;) {
        const long first = end > LASTN_BLOCK ? end - LASTN_BLOCK : 0;
        position(index, first);
        const size_t want = size_t(end - first);
        if (std::fread(block, INDEX_RECLEN, want, index) != want) break;
        for (long i = end - 1; i >= first; i--) {
            seen = block + (i - first) * INDEX_RECLEN;
            if (seen[INDEX_VISIBLE] != INDEX_VISIBLE_MARK && !all_visible) continue;
            if (++visible == n) {
                keep();
                position(index, i);
                return 1;
            }
        }
        end = first;
    }
    keep();
    std::rewind(index);
    return visible;
}

int index_update(const char* path, const char* name, const std::function<bool(char* rec)>& change) {
    SharedFile f(path, "sr+b");
    if (!f) return -1;
    bool found = false;
    seek_fname(f.get(), name, found, true);
    if (!found) return 0;
    long at = std::ftell(f.get());
    char rec[INDEX_RECLEN + 1];
    if (std::fread(rec, 1, INDEX_RECLEN, f.get()) != size_t(INDEX_RECLEN)) return 0;
    rec[INDEX_RECLEN] = 0;
    if (!change(rec)) return 0;
    if (std::fseek(f.get(), at, SEEK_SET) != 0) return 0;
    bool ok = std::fwrite(rec, 1, INDEX_RECLEN, f.get()) == size_t(INDEX_RECLEN);
    return std::fflush(f.get()) == 0 && ok ? 1 : 0;
}

}  // namespace tarn
