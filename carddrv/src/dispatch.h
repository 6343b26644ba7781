// Control requests: one table from control code to handler. Each request family keeps its
// handlers in its own file (req_*.cpp) and lists them in a RequestFamily; dispatch.cpp joins
// the families. Adding a family is one more file and one more line there.
#ifndef CARDDRV_DISPATCH_H
#define CARDDRV_DISPATCH_H

#include "model.h"

namespace carddrv {

// What a handler sees. The input is the caller's buffer (at least inSize bytes when the entry
// asks for input); the reply goes into `reply`, a scratch copy of the caller's output buffer
// (outSize bytes), and is copied back by the dispatcher, so a handler can never write past
// what the caller gave. replyLen: bytes of the reply to hand back (0 for set requests).
// An entry marked inPlace gets the caller's output buffer itself as `reply` (unless a rule cuts
// its reply short); see RequestEntry.
// A handler runs with its channel's bus locked, or, in a card-wide family, with its card's
// lock and all its buses' (the information device's requests always so); the topology is
// never held.
struct RequestContext {
    Op &op;
    Device &dev;
    Card &card;
    Channel *channel; // null on the information device
    uint32_t code;
    const uint8_t *in;
    uint32_t inLen;
    uint8_t *reply;
    uint32_t outLen;
    uint32_t replyLen;
};

// Returns 0 or the system error the request fails with.
using RequestHandler = uint32_t (*)(RequestContext &);

enum DeviceKinds : uint8_t {
    kOnChannel = 1, // channel devices ("<channel>.init", "<channel>.N")
    kOnInfo = 2,    // the card's information device
    kOnAny = 3,
};

// inSize / outSize of a request whose record is the caller's buffer, whatever its length.
constexpr uint32_t kCallerSize = 0xFFFFFFFFu;

struct RequestEntry {
    uint32_t code;
    uint32_t inSize;  // input record size; 0: no input needed; kCallerSize: any length
    uint32_t outSize; // reply record size; 0: no reply; kCallerSize: the caller's output length
    uint8_t kinds;
    RequestHandler fn;
    // The handler writes its reply into the caller's buffer without a scratch copy: it reads all
    // of its input before it writes (in and out may be the same buffer), writes the first
    // replyLen bytes and nothing past them, and writes nothing when it fails. For the large
    // replies of a hot path (the analyzer's data), where the two copies would cost more than
    // the request.
    bool inPlace = false;
};

struct RequestFamily {
    const RequestEntry *entries;
    size_t count;
    // Its handlers touch the card as a whole (its disk, unit or services) or other channels of
    // it than the requesting device's.
    bool cardWide;
};

struct FoundRequest {
    const RequestEntry *entry; // null: no such code
    bool cardWide;
};

extern const RequestFamily kInfoRequests;
extern const RequestFamily kBusParamRequests;
extern const RequestFamily kChannelRequests;
extern const RequestFamily kQueueRequests;
extern const RequestFamily kEventRequests;
extern const RequestFamily kClockRequests;
extern const RequestFamily kPassthroughRequests;
extern const RequestFamily kDeviceRequests;
extern const RequestFamily kCardDeviceRequests;
extern const RequestFamily kManufacturerRequests;
extern const RequestFamily kAnalyzerRequests;
extern const RequestFamily kObjBufRequests;
extern const RequestFamily kIoPinRequests;
extern const RequestFamily kLoggerRequests;
extern const RequestFamily kScriptRequests;

FoundRequest findRequest(uint32_t code);

// ---- rules and log (rules.cpp, reqlog.cpp): each under its own leaf lock ----
// A rule that fired on a request, as it stood then (the table may change while the request
// goes on).
struct FiredRule {
    bool fired = false;
    CarddrvRule rule; // set when fired
    uint32_t bytesOffset = 0;  // carddrv_rule_patch_bytes
    std::vector<uint8_t> bytes;
    const CarddrvRule *get() const { return fired ? &rule : nullptr; }
};
// Counts the request against every rule that matches it and gives the first that fires.
// `in` is the request's input (for rules that match its first word), null when it has none.
FiredRule fireRule(State &st, uint32_t op, uint32_t code, const std::string &device, const uint8_t *in = nullptr,
                   uint32_t inLen = 0);
// The byte patches of a fired rule (carddrv_rule_patch_bytes and patchOffset) over a reply of
// len bytes.
void patchReply(const FiredRule &rule, uint8_t *reply, uint32_t len);
bool logWanted(const State &st, uint32_t op);
void logRequest(State &st, uint32_t op, uint32_t code, const std::string &device, const void *in, uint32_t inLen,
                const void *out, uint32_t outLen, bool failed, uint32_t error, uint32_t returned);

// ---- scripts (req_script.cpp), with the card's locks held ----
// A text subscription of an opener (request 1 subscribes, 2 ends it).
void scriptSubscribe(Device &dev, uint32_t first, uint32_t request);

// The reply starts as the request: what the device does not answer comes back as sent.
inline void echoInput(RequestContext &r, uint32_t size)
{
    std::memcpy(r.reply, r.in, size);
    r.replyLen = size;
}

// A failure reported to the platform: error 0 still fails the call.
inline DWORD failWith(uint32_t error) { return error ? error : SXPLAT_FAIL_WITHOUT_ERROR; }

} // namespace carddrv

#endif
