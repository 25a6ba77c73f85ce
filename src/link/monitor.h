// The frame monitor task "Monitor". Without a link driver its only duty is
// the last step of the shutdown: it logs the stop line and sets the stop flag.
#pragma once

namespace tarn {

void monitortask(char* param);

}  // namespace tarn
