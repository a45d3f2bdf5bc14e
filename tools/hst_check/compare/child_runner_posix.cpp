// Elsewhere than on Windows the modules cannot run: the comparison checks their files only.
#include "ChildRunner.h"

#include <cstdio>

namespace hst::compare {

std::unique_ptr<SessionRunner> MakeChildRunner(const ChildModules&, unsigned) { return nullptr; }

int SessionChildMain(std::span<char* const>) {
    std::fputs("hst_check: the session child runs on Windows only\n", stderr);
    return 2;
}

}  // namespace hst::compare
