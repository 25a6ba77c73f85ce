#include "transfer/filetransfer.h"

#include <cstring>

#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "util/fileutil.h"
#include "util/mailname.h"
#include "util/textscan.h"
#include "util/crc.h"
#include "users/langtext.h"

namespace tarn {

void xfer_shortname(const char* path, char* out) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    size_t len = std::strlen(name);
    if (len <= size_t(XFER_SHORTNAME)) {
        std::memcpy(out, name, len + 1);
        return;
    }
    // The first dot counts, not the last, so "tar.gz" is kept whole as the extension.
    const char* dot = std::strchr(name, '.');
    if (!dot) {
        std::memcpy(out, name, XFER_SHORTNAME - 1);
        out[XFER_SHORTNAME - 1] = '~';
        out[XFER_SHORTNAME] = 0;
        return;
    }
    size_t ext = std::strlen(dot + 1);
    if (ext >= size_t(XFER_SHORTNAME - 1)) {
        // No room for the base name: the end of the name is the part worth keeping.
        std::memcpy(out, name + len - XFER_SHORTNAME, XFER_SHORTNAME + 1);
        return;
    }
    // The '~' takes the place of the dot: with "txt" behind it, ext is 3 and base 46, and 46 + 1 +
    // 3 gives the full 50 characters.
    size_t base = XFER_SHORTNAME - 1 - ext;
    std::memcpy(out, name, base);
    out[base] = '~';
    std::memcpy(out + base + 1, dot + 1, ext + 1);
}

unsigned long xfer_elapsed(int32_t start) {
    // A clock set back during the transfer gives a negative difference, which also ends up as 1.
    int32_t s = utcnow() - start;
    return s < 1 ? 1 : (unsigned long)s;
}

filetransfer::filetransfer(bool with_crc) : with_crc_(with_crc) {
    st_ = static_cast<fio_t*>(t_malloc(sizeof(fio_t), "fio"));
}

filetransfer::~filetransfer() { t_free(st_); }

void filetransfer::setfile(const char* name) {
    lastfunc("setfile");
    if (!st_ || !name || !*name) return;
    size_t len = std::strlen(name);
    if (len > size_t(XFER_PATHMAX)) {
        // Cutting the name would name another file: no file at all instead.
        *st_ = fio_t{};
        return;
    }
    std::memcpy(st_->path, name, len + 1);
    subst(st_->path, '\\', '/');
    xfer_shortname(st_->path, st_->shortname);
    std::memcpy(st_->dir, st_->path, len + 1);
    // A slash at the very start is kept, so "/abc" gives "/", while "/a/b" gives "/a".
    if (char* slash = std::strrchr(st_->dir, '/')) slash[slash == st_->dir ? 1 : 0] = 0;
    st_->mtime = regfiletime(st_->path);
    st_->exists = st_->mtime != 0;
    // Each newly named file starts without the delete mark, so setdelete has to be called after
    // setfile.
    st_->delafter = 0;
    if (!st_->exists) return;
    st_->count = 0;
    st_->size = uint32_t(filesize(st_->path));
    st_->stamp = dostime(st_->mtime);
    if (with_crc_) {
        crcthp crc;
        crc_file(crc, st_->path, 0);
        st_->crc = crc.value;
    }
}

void filetransfer::setdelete() {
    if (st_) st_->delafter = 1;
}

int filetransfer::send() {
    if (!st_ || !st_->path[0]) {
        putf("%s", ms(XT_NONAME));
        return 0;
    }
    if (!st_->exists) {
        putf(ms(XT_NOTFOUND), st_->path);
        return 0;
    }
    return do_send();
}

int filetransfer::receive() {
    // A failed allocation of st_ is answered like a missing name. Unlike send, a file that does
    // not exist is accepted here, since the reception creates it.
    if (!st_ || !st_->path[0]) {
        putf("%s", ms(XT_NONAME));
        return 0;
    }
    return do_receive();
}

SharedFile filetransfer::open_source(const char* mode) {
    SharedFile f(st_->path, mode);
    if (!f) {
        putf(ms(XT_CANNOTOPEN), st_->path);
        return f;
    }
    if (st_->delafter) s_fsetopt(f.get(), SOPT_DELETE_ON_CLOSE);
    return f;
}

void filetransfer::announce_receive(const char* kind) const {
    if (st_->exists) putf("%s", ms(XT_REPLACED));
    putf(ms(XT_WAITING), kind, st_->path);
    flushout();
}

SharedFile filetransfer::open_scratch(const char* mode, char* scratch, size_t size) {
    tarn::fmt_text(scratch, size, "%s/%s", XFER_SCRATCHDIR, time2f(0));
    SharedFile f(scratch, mode);
    if (!f) {
        putf(ms(XT_CANNOTOPEN), scratch);
        return f;
    }
    s_fsetopt(f.get(), SOPT_DELETE_ON_KILL);
    return f;
}

int filetransfer::install(const char* scratch) {
    xunlink(st_->path);
    // The unlink result is not looked at, because having no old file is fine; what counts is that
    // neither a file nor a directory still occupies the path before the rename.
    if (regfiletime(st_->path) || isdir(st_->path)) {
        putf(ms(XT_NODELETE), scratch);
        return 0;
    }
    if (xrename(scratch, st_->path) != 0) {
        putf(ms(XT_NORENAME), scratch);
        return 0;
    }
    return 1;
}

}  // namespace tarn
