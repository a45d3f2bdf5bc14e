#include "FileIdentity.h"

#include "WideText.h"
#include "Win32Api.h"

namespace hst::windows {

std::optional<FileIdentity> IdentityOf(const std::string& utf8Path) {
    // No access asked for: the identity needs none; backup semantics open folders too.
    void* file = CreateFileW(Widen(utf8Path).c_str(), 0, win32::kFileShareAll, nullptr, win32::kOpenExisting,
                             win32::kFileFlagBackupSemantics, nullptr);
    if (file == win32::kInvalidHandle) {
        return std::nullopt;
    }
    Win32FileInformation information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    return FileIdentity{information.volumeSerialNumber, information.indexHigh, information.indexLow};
}

bool SameFile(const std::string& a, const std::string& b) {
    const std::optional<FileIdentity> first = IdentityOf(a);
    const std::optional<FileIdentity> second = IdentityOf(b);
    return first && second && *first == *second;
}

}  // namespace hst::windows
