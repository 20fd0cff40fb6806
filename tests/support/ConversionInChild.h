// A whole conversion run, as the Convert button starts it, in a child
// process (see ChildProcessRunner.h): for runs that may block forever or
// reach for more memory than the machine should give.
//
// The child reports, one line each: "private" its private temporary folder,
// "grew" the kilobytes of peak resident memory the conversion added,
// "children" how many processes it left, "left" how many files other than
// placeholders stayed in its private folder, "state" idle or busy, and a
// "message" line for each message box in order.
#pragma once

#include <string>

#include "ChildProcessRunner.h"
#include "DecoderIntegrity.h"
#include "ScriptedHost.h"

namespace ulvenar::test {

// Builds the run over `host` in the child, calls `guard` there (to set an
// alarm, a limit or a watchdog), then converts. A decoder other than the
// bundled one runs unconfined, as stand-ins are shell scripts that need the
// whole system. A private folder that a stopped child could not remove is
// removed afterwards.
ChildReport RunConversionInChild(ScriptedHost& host, const std::string& appDir, DecoderSignature signature,
                                 const std::function<void(const ReportToParent&)>& guard);

}  // namespace ulvenar::test
