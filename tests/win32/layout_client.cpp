// A client of the SDK header compiled with some packing: HST_PRAGMA_PACK leaves a #pragma pack of
// that size in force, as a client's own headers may; the build adds a compiler option for the
// cases that must not compile (-fpack-struct, an engine base of another size). The header's
// layout checks decide whether this compiles.
#if defined(HST_ENGINE_BASE)
#  include "engine_sdk/Kro_Channel.h"
#  define HST_USE_ENGINE_HEADERS
#endif
#if defined(HST_PRAGMA_PACK)
#  pragma pack(HST_PRAGMA_PACK)
#endif
#include "Zem_HighSpeedTimer.h"

namespace layout_client {

// A derived class's own field: where the module's layout puts it, it overlays no timer field.
class WithAField : public Zem_HighSpeedTimer {
public:
    int Extra = 0;
};

}  // namespace layout_client

int LayoutClientExtra() {
    layout_client::WithAField derived;
    return derived.Extra;
}
