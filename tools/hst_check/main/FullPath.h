// The paths a user gives, as the tool uses and prints them: full, with one kind of separator, so
// that every line names a file one way and a suggested command works from any folder.
#pragma once

#include <string>
#include <string_view>

namespace hst {

// On Windows as GetFullPathNameW makes it ("..\bin\x.dll" from C:\a\tools is C:\a\bin\x.dll,
// "/" becomes "\", repeated separators one; a "\\?\" path stays as typed); elsewhere absolute and
// lexically normal. A closing separator is kept, as typed. The text itself where it cannot be made
// full.
std::string FullPath(std::string_view typed);

}  // namespace hst
