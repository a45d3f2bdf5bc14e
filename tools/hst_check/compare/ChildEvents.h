// What a session child tells its runner besides its records, on a pipe of their own: its module
// loaded, the bytes the module wrote to its own standard output in a step, a plan done, the unload
// begun and done. Frames of four little-endian 32-bit words, so that the runner needs no parser; a
// state change's text follows its frame, in whole frames.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hst::compare {

inline constexpr size_t kChildEventBytes = 16;

struct ChildEvent {
    enum class Kind : uint32_t {
        kLoaded = 1,
        kOutput = 2,  // to standard output
        kUnloading = 3,
        kUnloaded = 4,
        kPlanDone = 5,
        kStillLoaded = 6,  // FreeLibrary returned and the module is loaded still: it pinned itself
        kErrorOutput = 7,  // to standard error
        // An item of the process's state (its SnapshotItem bit, in 'bytes') that the module's load
        // (session kAtLoad) or its unload (kAtUnload) changed; the change's text, 'step' bytes of
        // it, follows the frame, padded to whole frames.
        kStateChanged = 8,
        // A library the module imports from, not one of Windows' own, reads the time in a way
        // the child cannot script: the module's time may come through it.
        kUnscriptedClock = 9,
        // The handles open in the child's process after its last session less those open before
        // its first, each read once the count stops falling, as a 32-bit signed number in 'bytes'.
        kHandlesLeft = 10,
    };
    Kind kind = Kind::kLoaded;
    uint32_t session = 0;  // kOutput: the session's index in the child's plan, or kAtLoad, kAtUnload;
                           // kPlanDone: the plans done
    uint32_t step = 0;     // the step, the session's step count for its end
    uint32_t bytes = 0;
    std::string text{};  // kStateChanged: the change
};

// The bytes that follow a frame of this kind, 'step' its second word: a kStateChanged's text,
// padded to whole frames.
inline size_t TrailingBytes(ChildEvent::Kind kind, uint32_t step) {
    constexpr size_t kLongestText = 4096;
    if (kind != ChildEvent::Kind::kStateChanged) {
        return 0;
    }
    const size_t text = std::min<size_t>(step, kLongestText);
    return (text + kChildEventBytes - 1) / kChildEventBytes * kChildEventBytes;
}

// The session of output that came while the module loaded, or while it unloaded.
inline constexpr uint32_t kAtLoad = 0xFFFFFFFFu;
inline constexpr uint32_t kAtUnload = 0xFFFFFFFEu;

inline std::array<uint8_t, kChildEventBytes> EncodeChildEvent(const ChildEvent& event) {
    std::array<uint8_t, kChildEventBytes> frame{};
    const std::array<uint32_t, 4> words = {static_cast<uint32_t>(event.kind), event.session, event.step, event.bytes};
    for (size_t w = 0; w < words.size(); ++w) {
        for (size_t b = 0; b < 4; ++b) {
            frame[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        }
    }
    return frame;
}

// nullopt for a frame of no known kind: the child's events cannot be trusted past it.
inline std::optional<ChildEvent> DecodeChildEvent(std::span<const uint8_t, kChildEventBytes> frame) {
    std::array<uint32_t, 4> words{};
    for (size_t w = 0; w < words.size(); ++w) {
        for (size_t b = 0; b < 4; ++b) {
            words[w] |= static_cast<uint32_t>(frame[w * 4 + b]) << (8 * b);
        }
    }
    if (words[0] < 1 || words[0] > static_cast<uint32_t>(ChildEvent::Kind::kHandlesLeft)) {
        return std::nullopt;
    }
    return ChildEvent{static_cast<ChildEvent::Kind>(words[0]), words[1], words[2], words[3], {}};
}

}  // namespace hst::compare
