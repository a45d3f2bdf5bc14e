// What a failed load of the module means for the engine folder, from the Windows error the loader
// left and the system's text for it: which file, what is wrong with it, what to do. System texts
// carry inserts (%1, %2) that the loader never fills; they are filled with the file the load was
// for, or left out, so that no "%1" reaches the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hst::check {

// The system's text with %1 as 'file' and every other insert left out, trimmed of its line end.
std::string FilledSystemText(std::string_view text, std::string_view file);

// The finding's text for a load of 'module' bound to the engine folder 'engineFolder' that failed
// with 'error'; 'systemText' is the system's text for it, possibly empty.
std::string LoadFailureText(uint32_t error, std::string_view module, std::string_view engineFolder,
                            std::string_view systemText);

}  // namespace hst::check
