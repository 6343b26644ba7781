// The table from control code to handler, joined from the request families.
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {

// The order of families does not affect a lookup, since Table sorts their entries by code.
const RequestFamily *const kFamilies[] = {
    &kInfoRequests, &kBusParamRequests, &kChannelRequests, &kQueueRequests, &kEventRequests, &kClockRequests,
    &kPassthroughRequests,
    &kDeviceRequests,
    &kManufacturerRequests,
    &kAnalyzerRequests,
    &kObjBufRequests,
    &kIoPinRequests,
    &kLoggerRequests,
    &kScriptRequests,
};

// Holds pointers into the families' own arrays, which must therefore outlive it.
struct Table {
    std::vector<const RequestEntry *> byCode;
    Table()
    {
        for (const RequestFamily *f : kFamilies) {
            for (size_t i = 0; i < f->count; ++i)
                byCode.push_back(&f->entries[i]);
        }
        std::sort(byCode.begin(), byCode.end(),
                  [](const RequestEntry *a, const RequestEntry *b) { return a->code < b->code; });
    }
};

} // namespace

const RequestEntry *findRequest(uint32_t code)
{
    // Built once, on the first request, and only read afterwards.
    static const Table table;
    auto it = std::lower_bound(table.byCode.begin(), table.byCode.end(), code,
                               [](const RequestEntry *e, uint32_t c) { return e->code < c; });
    // lower_bound stops at the first code not below the one asked for, which may be a larger one,
    // so equality is checked. An unknown code gives null.
    return it != table.byCode.end() && (*it)->code == code ? *it : nullptr;
}

} // namespace carddrv
