#include "LoadFailure.h"

#include "EngineCheck.h"
#include "Paths.h"

namespace hst::check {

namespace {

// The Windows errors a load gives, by what they mean here.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kBadFormat = 11;
constexpr uint32_t kModuleNotFound = 126;
constexpr uint32_t kProcedureNotFound = 127;
constexpr uint32_t kBadExeFormat = 193;
constexpr uint32_t kMachineMismatch = 216;
// RtlNtStatusToDosError's answer for a status it has no error for: the loader refused the image
// for a reason Windows has no text for (headers it rejects, an import it cannot resolve).
constexpr uint32_t kNoMessageForStatus = 317;
constexpr uint32_t kInvalidAccess = 998;
constexpr uint32_t kDllInitFailed = 1114;
constexpr uint32_t kSideBySide = 14001;

}  // namespace

std::string FilledSystemText(std::string_view text, std::string_view file) {
    std::string filled;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            size_t end = i + 1;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                ++end;
            }
            const std::string_view number = text.substr(i + 1, end - i - 1);
            // "%1!s!": a printf format after the number belongs to the insert.
            if (end < text.size() && text[end] == '!') {
                const size_t close = text.find('!', end + 1);
                end = close == std::string_view::npos ? end : close + 1;
            }
            if (number == "1") {
                filled += file;
            }
            i = end - 1;
            continue;
        }
        filled += text[i];
    }
    // Inserts left out leave doubled spaces and spaces before punctuation; the line end goes.
    std::string tidy;
    for (char c : filled) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) {
            continue;
        }
        if ((c == '.' || c == ',') && !tidy.empty() && tidy.back() == ' ') {
            tidy.pop_back();
        }
        tidy += c;
    }
    while (!tidy.empty() && tidy.back() == ' ') {
        tidy.pop_back();
    }
    return tidy;
}

std::string LoadFailureText(uint32_t error, std::string_view module, std::string_view engineFolder,
                            std::string_view systemText) {
    const std::string file(module);
    const std::string library = JoinPath(engineFolder, kEngineLibrary, '\\');
    std::string meaning;
    switch (error) {
    case kFileNotFound:
    case kPathNotFound:
        meaning = file + " was not found: name the module's DLL with --module PATH";
        break;
    case kAccessDenied:
        meaning = "Windows may not read " + file + " or a DLL it needs: check that this account may read them "
                  "and that no program holds them locked";
        break;
    case kModuleNotFound:
        meaning = "a DLL that " + file + " needs was not found: " + library +
                  ", the DLLs it forwards to, or the runtime DLL the module imports; copy the missing one into "
                  "the engine folder";
        break;
    case kProcedureNotFound:
        meaning = "a DLL that " + file + " needs lacks a function it imports: the engine folder's files are "
                  "not the ones the module was built for; a module built against this engine is needed";
        break;
    case kBadFormat:
    case kBadExeFormat:
    case kMachineMismatch:
        meaning = file + ", or a DLL it needs (" + library + " or a DLL it forwards to), is not a 32-bit Windows "
                  "DLL: copy the damaged file again from its installation";
        break;
    case kNoMessageForStatus:
        meaning = "Windows refused to load " + file + " or a DLL it needs (" + library + " or a DLL it forwards "
                  "to) for a reason it has no text for: most often that file's headers are damaged or it "
                  "forwards to a file that is no DLL; copy the engine folder's files again from its installation";
        break;
    case kInvalidAccess:
    case kDllInitFailed:
        meaning = "the start-up code of " + file + " or of a DLL it needs failed: the module and this engine "
                  "folder's libraries do not run together";
        break;
    case kSideBySide:
        meaning = "a DLL that " + file + " needs is a side-by-side assembly that is not installed: install "
                  "the engine's runtime";
        break;
    default:
        meaning = "Windows could not load " + file + " with this engine folder's libraries";
        break;
    }
    // 317's own text is "no text for this message", which says nothing about the load.
    const std::string filled = error == kNoMessageForStatus ? "" : FilledSystemText(systemText, file);
    return "the module does not load here (Windows error " + std::to_string(error) +
           (filled.empty() ? "" : ": " + filled) + "): " + meaning;
}

}  // namespace hst::check
