// Start-up after a crash: the saves the journal of new mail lists are
// mended (index record, check list, BID, forward queue entries).
#pragma once

namespace tarn {

// Start-up: takes the name floor from the journal and mends what a crash
// left of the saves it lists; logs every repair. Needs the board tree.
void commit_recover();

}  // namespace tarn
