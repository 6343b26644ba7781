// The table from control code to handler, joined from the request families.
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {

const RequestFamily *const kFamilies[] = {
    &kInfoRequests, &kBusParamRequests, &kChannelRequests, &kQueueRequests, &kEventRequests, &kClockRequests,
    &kPassthroughRequests,
    &kDeviceRequests,
    &kCardDeviceRequests,
    &kManufacturerRequests,
    &kAnalyzerRequests,
    &kObjBufRequests,
    &kIoPinRequests,
    &kLoggerRequests,
    &kScriptRequests,
};

struct Table {
    std::vector<FoundRequest> byCode;
    Table()
    {
        for (const RequestFamily *f : kFamilies) {
            for (size_t i = 0; i < f->count; ++i)
                byCode.push_back(FoundRequest{&f->entries[i], f->cardWide});
        }
        std::sort(byCode.begin(), byCode.end(),
                  [](const FoundRequest &a, const FoundRequest &b) { return a.entry->code < b.entry->code; });
    }
};

// Made while the driver starts, before any request: requests look it up with no lock held, and
// the kernel build has no guarded local statics.
const Table table;

} // namespace

FoundRequest findRequest(uint32_t code)
{
    auto it = std::lower_bound(table.byCode.begin(), table.byCode.end(), code,
                               [](const FoundRequest &e, uint32_t c) { return e.entry->code < c; });
    return it != table.byCode.end() && it->entry->code == code ? *it : FoundRequest{nullptr, false};
}

} // namespace carddrv
