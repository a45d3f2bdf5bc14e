// The bytes between the comparison's runner and a session child: the sessions sent down, and a
// record sent back after each step. Little-endian, each message a 32-bit length and its bytes,
// whatever channel carries them (a pipe today).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Plan.h"
#include "Record.h"

namespace hst::compare {

// The sessions as one message.
std::vector<uint8_t> EncodePlan(std::span<const Session> sessions);
// A plan message's bytes after its length; nullopt when they are not a whole, valid plan.
std::optional<std::vector<Session>> DecodePlan(std::span<const uint8_t> bytes);
// In place of a plan's length: the runner has no more sessions, and the child ends as an engine
// that exits without unloading its plug-ins. (A length of 0, or the input's end, has it unload the
// module first.)
inline constexpr uint32_t kEndLoaded = 0xFFFFFFFFu;
// The length at the start of a message; nullopt for fewer than 4 bytes.
std::optional<uint32_t> MessageLength(std::span<const uint8_t> bytes);

// Appends the record as one message to 'out'. Appends without allocating while 'out' has room
// (a crashing child writes its last record so).
void AppendRecord(const StepRecord& record, std::vector<uint8_t>& out);

// Takes the bytes of a channel as they come, and gives back the records in them.
class RecordReader {
public:
    void Feed(std::span<const uint8_t> bytes);
    // The next whole record, or nullopt until more bytes come (or for good, once Broken()).
    std::optional<StepRecord> Next();
    // A message that is no record: nothing after it can be read.
    bool Broken() const { return broken_; }
    // Bytes taken in but not yet given back as a record.
    size_t Pending() const { return buffer_.size() - read_; }

private:
    std::vector<uint8_t> buffer_;
    size_t read_ = 0;
    bool broken_ = false;
};

}  // namespace hst::compare
