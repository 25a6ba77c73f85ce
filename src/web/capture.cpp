#include "web/capture.h"

#include <cstdlib>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"

namespace tarn {

Capture::Capture(int html) : task_(current_task), ts_(current_task ? current_task->taskstate : nullptr) {
    if (!ts_) return;
    out_ = open_memstream(&buffer_, &size_);
    if (!out_) return;
    inkind_ = uint8_t(task_->inkind);
    outkind_ = uint8_t(task_->outkind);
    saveinkind_ = ts_->saveinkind;
    saveoutkind_ = ts_->saveoutkind;
    continuous_ = ts_->continuous;
    htmlmode_ = ts_->htmlmode;
    txbytes_ = ts_->txbytes;
    outfile_ = ts_->outfile;
    infile_ = ts_->infile;
    // Input and output are files, and stay files when an input ends: a
    // question gets an empty line and the output is never handed back.
    task_->inkind = task_->outkind = IO_FILE;
    ts_->saveinkind = ts_->saveoutkind = IO_FILE;
    ts_->outfile = out_;
    ts_->infile = nullptr;
    ts_->continuous = 1;
    ts_->htmlmode = int16_t(html);
}

Capture::~Capture() {
    if (!out_) return;
    if (ts_->infile) s_fclose(ts_->infile);
    ts_->verbatim = 0;
    task_->inkind = inkind_;
    task_->outkind = outkind_;
    ts_->saveinkind = saveinkind_;
    ts_->saveoutkind = saveoutkind_;
    ts_->continuous = continuous_;
    ts_->htmlmode = htmlmode_;
    ts_->txbytes = txbytes_;   // what the connection sends is counted there
    ts_->outfile = outfile_;
    ts_->infile = infile_;
    fclose(out_);
    std::free(buffer_);
}

void Capture::input(FILE* f) {
    if (!out_) return;
    if (ts_->infile) s_fclose(ts_->infile);
    ts_->infile = f;
}

std::string Capture::take() {
    if (!out_) return "";
    fflush(out_);
    std::string text(buffer_ + taken_, size_ - taken_);
    taken_ = size_;
    return text;
}

void web_markup(const std::string& markup) {
    for (unsigned char c : markup) putraw(c);
}

void web_text(const std::string& text) { putstr(text.c_str()); }

}  // namespace tarn
