// How long the tests wait for something that is bound to come.
#pragma once

namespace ulvenar::e2e {

// How long a dialog may take to open, list a folder, take the keyboard or
// reach the screen: a bound only a hung test meets, not a judgement of speed
// on a busy machine.
inline constexpr int kPatienceMs = 60000;

}  // namespace ulvenar::e2e
