// The request log: what each open, close and request of the library carried and how it ended.
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {
// Keeps the latest requests in a ring and hands them out by age. The mask decides what enters,
// with opens and closes sharing one bit, controls another and all other operations a third. The
// log grows to its capacity and then overwrites the oldest item, which logStart marks; readers
// count index 0 from there. The exported functions take the state lock themselves, while
// logRequest leaves that to its caller.
uint32_t logBit(uint32_t op)
{
    switch (op) {
    case CARDDRV_OP_OPEN:
    case CARDDRV_OP_CLOSE:
        return CARDDRV_LOG_OPEN;
    case CARDDRV_OP_CONTROL:
        return CARDDRV_LOG_CONTROL;
    default:
        return CARDDRV_LOG_IO;
    }
}

// Keeps the first bytes of a buffer in an entry's own storage: an entry the full ring hands
// back for the newest request keeps its capacity, so a log that has filled allocates no more.
void keepHead(std::vector<uint8_t> &kept, const void *p, uint32_t len)
{
    if (!p) {
        kept.clear();
        return;
    }
    const uint8_t *b = static_cast<const uint8_t *>(p);
    kept.assign(b, b + std::min<uint32_t>(len, CARDDRV_LOG_BYTES));
}
} // namespace

bool logWanted(const State &st, uint32_t op) { return (st.logMask.load(std::memory_order_relaxed) & logBit(op)) != 0; }

void logRequest(State &st, uint32_t op, uint32_t code, const std::string &device, const void *in, uint32_t inLen,
                const void *out, uint32_t outLen, bool failed, uint32_t error, uint32_t returned)
{
    if (!logWanted(st, op))
        return;
    std::lock_guard<os::Lock> g(st.logLock);
    LogItem *item;
    if (st.log.size() < CARDDRV_LOG_CAPACITY) {
        item = &st.log.emplace_back();
    } else {
        item = &st.log[st.logStart];
        st.logStart = (st.logStart + 1) % st.log.size();
    }
    item->op = op;
    item->code = code;
    item->device.assign(device);
    item->inLen = in ? inLen : 0;
    item->outLen = out ? outLen : 0;
    item->inNull = in == nullptr;
    item->outNull = out == nullptr;
    item->failed = failed;
    item->error = failed ? error : 0;
    item->returned = returned;
    keepHead(item->in, in, inLen);
    keepHead(item->out, out, outLen);
}

} // namespace carddrv

using namespace carddrv;

namespace {
// Needs a log that is not empty, since the modulo would divide by zero; callers compare the index
// with the size first.
const LogItem &itemAt(const State &st, size_t i) { return st.log[(st.logStart + i) % st.log.size()]; }
} // namespace

extern "C" void carddrv_log_set_mask(uint32_t mask)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.logLock);
    st.logMask.store(mask, std::memory_order_relaxed);
}

extern "C" uint32_t carddrv_log_mask(void)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.logLock);
    return st.logMask.load(std::memory_order_relaxed);
}

extern "C" size_t carddrv_log_count(void)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.logLock);
    return st.log.size();
}

extern "C" int carddrv_log_get(size_t index, CarddrvLogEntry *out)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.logLock);
    if (!out || index >= st.log.size())
        return -1;
    const LogItem &it = itemAt(st, index);
    std::memset(out, 0, sizeof *out);
    out->op = it.op;
    out->code = it.code;
    std::snprintf(out->device, sizeof out->device, "%s", it.device.c_str());
    out->inLen = it.inLen;
    out->outLen = it.outLen;
    out->inNull = it.inNull;
    out->outNull = it.outNull;
    out->failed = it.failed;
    out->error = it.error;
    out->returned = it.returned;
    std::copy(it.in.begin(), it.in.end(), out->in);
    std::copy(it.out.begin(), it.out.end(), out->out);
    return 0;
}

extern "C" long carddrv_log_find(uint32_t op, uint32_t code, size_t from)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.logLock);
    for (size_t i = from; i < st.log.size(); ++i) {
        const LogItem &it = itemAt(st, i);
        if (it.op == op && (code == 0 || it.code == code))
            return long(i);
    }
    return -1;
}

extern "C" void carddrv_log_clear(void)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.logLock);
    st.log.clear();
    st.logStart = 0;
}
