#include "store/indexsearch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "connection/cmdoptions.h"
#include "util/mailname.h"
#include "storetest.h"

namespace tarn {
namespace {

// An index file in memory whose reads are counted.
class MemIndex {
public:
    // The stream keeps the address of this object as its cookie, so the object must stay where it
    // is for as long as the stream is open.
    explicit MemIndex(std::string data) : data_(std::move(data)) {
        cookie_io_functions_t io{};
        io.read = [](void* c, char* buf, size_t size) -> ssize_t {
            auto* self = static_cast<MemIndex*>(c);
            // At or behind the end the count is 0, which stdio takes as end of file. A read across
            // the end gives only the bytes that are left.
            size_t n = self->pos_ < self->data_.size() ? std::min(size, self->data_.size() - self->pos_) : 0;
            std::memcpy(buf, self->data_.data() + self->pos_, n);
            self->pos_ += n;
            self->bytes_read_ += n;
            return ssize_t(n);
        };
        io.seek = [](void* c, off64_t* offset, int whence) -> int {
            auto* self = static_cast<MemIndex*>(c);
            off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(self->pos_) : off64_t(self->data_.size());
            // A target before the start is refused and the position stays as it was. A target
            // behind the end is accepted, and reads there give nothing.
            if (base + *offset < 0) return -1;
            self->pos_ = size_t(base + *offset);
            *offset = off64_t(self->pos_);
            return 0;
        };
        file_ = fopencookie(this, "rb", io);
        setvbuf(file_, nullptr, _IONBF, 0);   // every record read reaches the counter
    }
    ~MemIndex() { std::fclose(file_); }
    FILE* get() const { return file_; }
    // Records read (in bytes, as the unbuffered stream reads them singly).
    size_t reads() const { return (bytes_read_ + INDEX_RECLEN - 1) / INDEX_RECLEN; }
    void clear_reads() { bytes_read_ = 0; }
    // The division rounds down, so a position inside a record counts as that record, and the end
    // of n whole records gives n.
    long record_at() const { return std::ftell(file_) / INDEX_RECLEN; }

private:
    std::string data_;
    size_t pos_ = 0;
    size_t bytes_read_ = 0;
    FILE* file_ = nullptr;
};

std::string record(const std::string& name, char mark = '>') {
    // Longer names are cut and shorter ones padded to seven, so the mark always lands on byte 14.
    // With the padding to 126 and the line end each record is 128 bytes long.
    std::string r = name.substr(0, 7);
    r.resize(7, ' ');
    r += "<N0CALL";
    r += mark;
    r += "TEST    ~      @      $            #030%!!!!!|B!!!!!!!!!!!!!!!-title";
    r.resize(126, ' ');
    r += "\r\n";
    return r;
}

std::string sorted_name(int i) {
    char name[16];
    // Neighbours are ten apart: 0 gives A000010 and 1 gives A000020. That leaves room for names
    // that fall between two records.
    std::snprintf(name, sizeof name, "A%06d", (i + 1) * 10);
    return name;
}

std::string sorted_index(int records) {
    std::string data;
    for (int i = 0; i < records; i++) data += record(sorted_name(i));
    return data;
}

TEST(IndexSearch, EveryNameAndEveryGapOfEverySize) {
    for (int n = 0; n <= 40; n++) {
        MemIndex index(sorted_index(n));
        // k runs one past the last record, so the search is also made for a name behind all
        // others; for n = 0 that is the only round.
        for (int k = 0; k <= n; k++) {
            // The name of record k (absent when k = n), and a name just before it.
            std::string exact = sorted_name(k);
            char gap[16];
            std::snprintf(gap, sizeof gap, "A%06d", (k + 1) * 10 - 5);
            bool found = false;
            seek_fname(index.get(), exact.c_str(), found, false);
            EXPECT_EQ(found, k < n) << "n=" << n << " name=" << exact;
            EXPECT_EQ(index.record_at(), k) << "n=" << n << " name=" << exact;
            // The flag starts with the opposite of the expected answer, so the search has to clear
            // it and cannot just leave it alone.
            found = true;
            seek_fname(index.get(), gap, found, false);
            EXPECT_FALSE(found) << "n=" << n << " name=" << gap;
            // Not found: on the first greater record, or at the end.
            EXPECT_EQ(index.record_at(), k) << "n=" << n << " name=" << gap;
        }
    }
}

TEST(IndexSearch, BinarySearchReadsAboutLogN) {
    MemIndex index(sorted_index(1000));
    for (int k : {0, 1, 333, 500, 998, 999}) {
        index.clear_reads();
        bool found = false;
        seek_fname(index.get(), sorted_name(k).c_str(), found, false);
        EXPECT_TRUE(found);
        EXPECT_LE(index.reads(), 12u) << k;   // log2(1000) = 10, plus the last record
    }
}

TEST(IndexSearch, ReturnsTimeOfTheNewestRecord) {
    test::BoxParams params;
    std::string data = record("Y3FDNM0") + record("Y3FDNN0");
    MemIndex index(data);
    bool found = false;
    // The name looked for is in record 0, but the time returned is that of the last record. The
    // stream still ends up on the record found.
    EXPECT_EQ(seek_fname(index.get(), "Y3FDNM0", found, false), f2time("Y3FDNN0"));
    EXPECT_TRUE(found);
    EXPECT_EQ(index.record_at(), 0);
    EXPECT_STREQ(index_record_buffer() + 0, record("Y3FDNM0").c_str());   // the last record read
}

TEST(IndexSearch, DamagedLastNameIsNoReasonToEndTheTask) {
    MemIndex index(sorted_index(3) + record(std::string(" \x01garbage")));
    bool found = true;
    // This puts a known line at the end of the trace. If it is still the last one after the
    // search, the search has traced nothing.
    trace(T_REPORT, "test", "mark");
    EXPECT_EQ(seek_fname(index.get(), "A000020", found, true), 0);
    EXPECT_TRUE(test::last_trace_is('R', "test", "mark"));   // no level-3 trace
    EXPECT_TRUE(found);
    EXPECT_EQ(index.record_at(), 1);
}

TEST(IndexSearch, LastRecordSmallerLeavesTheFileAtItsEnd) {
    MemIndex index(sorted_index(5));
    bool found = true;
    seek_fname(index.get(), "B000000", found, false);
    EXPECT_FALSE(found);
    EXPECT_EQ(index.record_at(), 5);
}

TEST(IndexSearch, UnsortedIndexNeedsTheFallback) {
    std::string data = record("A000050") + record("A000010") + record("A000090") + record("A000030") +
                       record("A000070");
    {
        MemIndex index(data);
        bool found = true;
        seek_fname(index.get(), "A000050", found, false);   // the halving never reaches record 0
        EXPECT_FALSE(found);
    }
    {
        MemIndex index(data);
        bool found = false;
        // The last argument allows a pass over all records when the halving finds nothing, and
        // that pass reaches record 0.
        seek_fname(index.get(), "A000050", found, true);
        EXPECT_TRUE(found);
        EXPECT_EQ(index.record_at(), 0);
    }
    {
        MemIndex index(data);
        bool found = true;
        seek_fname_all(index.get(), "A000020", found);
        EXPECT_FALSE(found);
        EXPECT_EQ(index.record_at(), 0);   // gave up on record 0, which is greater
    }
}

TEST(IndexSearch, EmptyTruncatedAndMissingFiles) {
    bool found = true;
    EXPECT_EQ(seek_fname(nullptr, "A000010", found, true), 0);
    EXPECT_FALSE(found);
    EXPECT_TRUE(test::last_trace_is('S', "seek_fname", "no file"));

    MemIndex empty("");
    found = true;
    EXPECT_EQ(seek_fname(empty.get(), "A000010", found, true), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(seek_lastn(empty.get(), 1), 0);

    // A torn last record is not a record.
    MemIndex torn(sorted_index(3) + "A000040<partial");
    found = false;
    // The 15 bytes at the end are too few for a record, so the search has to take record 2 as the
    // last one.
    seek_fname(torn.get(), "A000030", found, false);
    EXPECT_TRUE(found);
    EXPECT_EQ(torn.record_at(), 2);
}

TEST(IndexSearch, LastnCountsVisibleRecordsFromTheNewest) {
    std::string data = record("A000010") + record("A000020", 'E') + record("A000030") + record("A000040", 'K') +
                       record("A000050");
    MemIndex index(data);
    // Records 0, 2 and 4 are visible; 1 and 3 carry erase letters. The result is 1 when the stream
    // stands on the record asked for. With too few visible records it is their number, and the
    // stream goes back to the start.
    EXPECT_EQ(seek_lastn(index.get(), 1), 1);
    EXPECT_EQ(index.record_at(), 4);
    EXPECT_EQ(seek_lastn(index.get(), 2), 1);
    EXPECT_EQ(index.record_at(), 2);
    EXPECT_EQ(seek_lastn(index.get(), 5), 3);   // only three visible: rewound
    EXPECT_EQ(index.record_at(), 0);

    test::CurrentState cs;
    cs.state().opts = optbit('V');   // V shows erased messages too
    // With erased messages counted, the second newest is record 3 and no longer record 2, and
    // asking for nine finds all five.
    EXPECT_EQ(seek_lastn(index.get(), 2), 1);
    EXPECT_EQ(index.record_at(), 3);
    EXPECT_EQ(seek_lastn(index.get(), 9), 5);
}

TEST(IndexSearch, LastnWalksALongIndexBackwardsAcrossItsReadBlocks) {
    // 100 records, every third one visible: the n-th visible one from the
    // newest, wherever the blocks read at a time begin and end.
    std::string data;
    std::vector<int> visible;   // newest first
    for (int i = 0; i < 100; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "A%06d", i * 10);
        data += record(name, i % 3 == 0 ? '>' : 'E');
    }
    for (int i = 99; i >= 0; i--)
        if (i % 3 == 0) visible.push_back(i);
    MemIndex index(data);
    for (int n : {1, 2, 11, 12, 22, 34}) {
        EXPECT_EQ(seek_lastn(index.get(), n), 1) << n;
        EXPECT_EQ(index.record_at(), visible[size_t(n - 1)]) << n;
    }
    EXPECT_EQ(seek_lastn(index.get(), 35), 34);   // fewer visible: rewound
    EXPECT_EQ(index.record_at(), 0);
}

}  // namespace
}  // namespace tarn
