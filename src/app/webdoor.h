// The web front end as a door (door/door.h): the HTTP listener of link.trn
// hands each connection to web_serve in its own mailbox task.
#pragma once

namespace tarn {

// Registers the door "HTTP".
void web_install();

}  // namespace tarn
