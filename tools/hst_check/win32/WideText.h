// The tool keeps every text, paths included, as UTF-8; Windows takes and gives them as UTF-16.
// These convert at that boundary, so that a folder named "Движок 引擎" reaches the file functions,
// the loader and the console as typed. Windows only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace hst::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The program's arguments after its name, as UTF-8, from the UTF-16 command line.
std::vector<std::string> Arguments(int argc, wchar_t** argv);

// Writes UTF-8 text to 'stream': on a console through the wide console functions, so that any
// letter shows as typed; into a file or a pipe as the UTF-8 bytes.
void Write(std::FILE* stream, std::string_view utf8);

// Whether 'stream' is a console, not a file or a pipe.
bool IsConsole(std::FILE* stream);

}  // namespace hst::windows
