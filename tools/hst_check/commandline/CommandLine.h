// One argument of a Windows command line, written so that the C runtime's split (and
// CommandLineToArgvW's) gives it back whole: quoted, a quote inside escaped, and the backslashes
// before a quote, the closing one included, doubled ("Q:\" stays Q:\). Portable text work, so
// that its rule is tested natively; the tool's programs use it to start their children.
#pragma once

#include <string>
#include <string_view>

namespace hst::windows {

std::string CommandLineArgument(std::string_view argument);

}  // namespace hst::windows
