// The trial's own process: hst_check --trial-child MODULE ENGINE_FOLDER PIPE, started by the engine
// check on Windows. It loads the module bound to the engine folder's core library, makes a channel
// through GetType and InitDLL, takes readings through the channel's raw slots against its own
// clock, and writes its records (TrialRecord.h) to the inherited pipe handle PIPE, never to its
// standard output, so that nothing the module prints can pass for one. Exit status 0 after its
// last record, 2 for arguments that are not three.
#pragma once

#include <string>
#include <vector>

namespace hst::check {

int RunTrialChild(const std::vector<std::string>& arguments);

}  // namespace hst::check
