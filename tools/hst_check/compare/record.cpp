/*
 * Gives typed access to the raw bytes kept for a timer and for a step's result, and folds readings
 * into a running hash. PlaceOf finds a field in kFields by its id, and At turns the field's offset
 * into an index into the captured bytes. Doubles are copied as bytes, so the storage needs no
 * alignment.
 */
#include "Record.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace hst::compare {
namespace {

// Timer hands out a reference to this for an index past the end, so it must outlive every call.
const TimerState kNoTimer{};

constexpr bool FieldsInIdOrder() {
    for (size_t i = 0; i < kFields.size(); ++i) {
        // A row's position must equal its id, since PlaceOf indexes without searching; the lower
        // bound on the offset keeps the subtraction in At from wrapping.
        if (static_cast<size_t>(kFields[i].id) != i || kFields[i].offset < kCapturedFrom ||
            kFields[i].offset + (kFields[i].type == FieldType::kDouble ? 8 : 1) > kCapturedTo) {
            return false;
        }
    }
    return true;
}
static_assert(FieldsInIdOrder(), "kFields is looked up by FieldId, inside the captured bytes");

size_t At(FieldId field) { return PlaceOf(field).offset - kCapturedFrom; }

}  // namespace

const FieldPlace& PlaceOf(FieldId field) { return kFields[static_cast<size_t>(field)]; }

double TimerState::Double(FieldId field) const {
    double value = 0.0;
    std::memcpy(&value, bytes.data() + At(field), sizeof value);
    return value;
}

// Any nonzero byte reads as true; FlagByte keeps 1 and 2 apart.
bool TimerState::Flag(FieldId field) const { return bytes[At(field)] != 0; }

uint8_t TimerState::FlagByte(FieldId field) const { return bytes[At(field)]; }

void TimerState::SetDouble(FieldId field, double value) {
    std::memcpy(bytes.data() + At(field), &value, sizeof value);
}

void TimerState::SetFlag(FieldId field, bool value) { bytes[At(field)] = value ? 1 : 0; }

double StepRecord::ResultDouble() const { return std::bit_cast<double>(result); }

bool StepRecord::ResultFlag() const { return result[0] != 0; }

void StepRecord::SetResult(double value) { result = std::bit_cast<std::array<uint8_t, 8>>(value); }

void StepRecord::SetResult(bool value) {
    // Clears all eight bytes first, so that nothing of an earlier double stays behind the flag.
    result = {};
    result[0] = value ? 1 : 0;
}

const TimerState& StepRecord::Timer(size_t timer) const { return timer < timers.size() ? timers[timer] : kNoTimer; }

}  // namespace hst::compare

namespace hst::compare {

void ReadingsDigest::Add(double reading) {
    // All NaNs hash as one, whatever their payload; 0.0 and -0.0 still hash differently.
    const auto bits = std::bit_cast<uint64_t>(std::isnan(reading) ? std::numeric_limits<double>::quiet_NaN() : reading);
    for (int i = 0; i < 8; ++i) {
        hash = (hash ^ static_cast<uint8_t>(bits >> (8 * i))) * 16777619u;
    }
}

void ReadingsDigest::Add(uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        hash = (hash ^ static_cast<uint8_t>(word >> (8 * i))) * 16777619u;
    }
}

// Reads the eight result bytes as two 32-bit words instead of a double; SetResultDigests is the
// exact inverse.
std::array<uint32_t, 2> ResultDigests(const std::array<uint8_t, 8>& result) {
    std::array<uint32_t, 2> digests{};
    std::memcpy(digests.data(), result.data(), sizeof digests);
    return digests;
}

void SetResultDigests(std::array<uint8_t, 8>& result, const std::array<uint32_t, 2>& digests) {
    std::memcpy(result.data(), digests.data(), sizeof digests);
}

}  // namespace hst::compare
