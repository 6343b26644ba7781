// Rules that fail or shape requests, counted per rule so that a test can walk every N.
#include "dispatch.h"

namespace carddrv {

namespace {

// Picks the rule that fails or reshapes a request and patches replies for it. A rule's id is its
// index in st.rules, and an empty device pattern fits every device. fireRule counts the request on
// each rule it fits and returns a pointer into st.rules; patchReply takes that pointer and finds
// the slot by its address, so a copy of the rule would lose its byte patch. The exported functions
// take the state lock, while fireRule and patchReply leave it to their caller.
bool deviceMatches(const char *pattern, const std::string &device)
{
    if (!pattern[0])
        return true;
    std::string want = canonicalDeviceName(pattern);
    if (device == want)
        return true;
    // A channel stem matches its devices ("sxpcie0a" -> "sxpcie0a.3"), a card stem those of the
    // card ("sxpcie0" -> "sxpcie0.info", "sxpcie0b.init"); a channel letter is never a digit, so
    // "sxpcie1" does not match slot 10.
    if (device.size() <= want.size() || device.compare(0, want.size(), want) != 0)
        return false;
    const unsigned char *rest = reinterpret_cast<const unsigned char *>(device.c_str()) + want.size();
    return rest[0] == '.' || (rest[0] >= 'a' && rest[1] == '.');
}

} // namespace

FiredRule fireRule(State &st, uint32_t op, uint32_t code, const std::string &device, const uint8_t *in,
                   uint32_t inLen)
{
    FiredRule fired;
    if (st.rulesUsed.load(std::memory_order_acquire) == 0)
        return fired;
    std::lock_guard<os::Lock> g(st.rulesLock);
    for (RuleSlot &slot : st.rules) {
        if (!slot.used)
            continue;
        const CarddrvRule &r = slot.rule;
        if (r.op != op || (op == CARDDRV_OP_CONTROL && r.code != 0 && r.code != code) ||
            !deviceMatches(r.device, device))
            continue;
        if (r.matchWord0 && (!in || inLen < 4 || rd32(in) != r.word0))
            continue;
        uint32_t n = ++slot.matches;
        bool fires = r.nth == 0 || n == r.nth || (r.persist && n > r.nth);
        if (fires && !fired.fired) {
            ++slot.hits;
            fired.fired = true;
            fired.rule = slot.rule;
            fired.bytesOffset = slot.bytesOffset;
            fired.bytes = slot.bytes;
        }
    }
    return fired;
}

void patchReply(const FiredRule &fired, uint8_t *reply, uint32_t len)
{
    const CarddrvRule *rule = fired.get();
    if (!rule || !reply)
        return;
    if (rule->patchOffset >= 0 && uint64_t(rule->patchOffset) + 4 <= len)
        wr32(reply + rule->patchOffset, rule->patchValue);
    if (fired.bytes.empty() || fired.bytesOffset >= len)
        return;
    size_t n = std::min<size_t>(fired.bytes.size(), len - fired.bytesOffset);
    std::memcpy(reply + fired.bytesOffset, fired.bytes.data(), n);
}

} // namespace carddrv

using namespace carddrv;

extern "C" int carddrv_rule_patch_bytes(int id, uint32_t offset, const void *data, uint32_t len)
{
    if (len > CARDDRV_PATCH_BYTES_MAX || (len && !data))
        return -1;
    State &st = state();
    std::lock_guard<os::Lock> g(st.rulesLock);
    if (id < 0 || size_t(id) >= st.rules.size() || !st.rules[size_t(id)].used)
        return -1;
    RuleSlot &slot = st.rules[size_t(id)];
    slot.bytesOffset = offset;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    slot.bytes.assign(p, p + len);
    return 0;
}

extern "C" void carddrv_rule_init(CarddrvRule *rule)
{
    if (!rule)
        return;
    std::memset(rule, 0, sizeof *rule);
    rule->replyLimit = -1;
    rule->returned = -1;
    // patchReply takes a negative offset as no word patch; the 0 left by memset would overwrite
    // the reply's first word.
    rule->patchOffset = -1;
}

extern "C" int carddrv_rule_add(const CarddrvRule *rule)
{
    if (!rule || rule->op < CARDDRV_OP_OPEN || rule->op > CARDDRV_OP_WRITE)
        return -1;
    State &st = state();
    std::lock_guard<os::Lock> g(st.rulesLock);
    for (size_t i = 0; i < st.rules.size(); ++i) {
        RuleSlot &slot = st.rules[i];
        if (slot.used)
            continue;
        slot = RuleSlot{};
        slot.used = true;
        slot.rule = *rule;
        slot.rule.device[sizeof slot.rule.device - 1] = '\0';
        st.rulesUsed.fetch_add(1, std::memory_order_release);
        return int(i);
    }
    return -1;
}

extern "C" int carddrv_rule_remove(int id)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.rulesLock);
    if (id < 0 || size_t(id) >= st.rules.size() || !st.rules[size_t(id)].used)
        return -1;
    st.rules[size_t(id)].used = false;
    st.rulesUsed.fetch_sub(1, std::memory_order_release);
    return 0;
}

extern "C" void carddrv_rules_clear(void)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.rulesLock);
    for (RuleSlot &slot : st.rules)
        slot = RuleSlot{};
    st.rulesUsed.store(0, std::memory_order_release);
}

extern "C" uint32_t carddrv_rule_hits(int id)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.rulesLock);
    return id >= 0 && size_t(id) < st.rules.size() ? st.rules[size_t(id)].hits : 0;
}

extern "C" uint32_t carddrv_rule_matches(int id)
{
    State &st = state();
    std::lock_guard<os::Lock> g(st.rulesLock);
    return id >= 0 && size_t(id) < st.rules.size() ? st.rules[size_t(id)].matches : 0;
}

namespace {
// Takes no lock, because carddrv_rule_add does. A null device leaves the pattern empty.
int addFailure(uint32_t op, const char *device, uint32_t code, uint32_t nth, uint32_t error)
{
    CarddrvRule r;
    carddrv_rule_init(&r);
    r.op = op;
    r.code = code;
    if (device)
        std::snprintf(r.device, sizeof r.device, "%s", device);
    r.nth = nth;
    r.fail = 1;
    r.error = error;
    return carddrv_rule_add(&r);
}
} // namespace

extern "C" int carddrv_fail_control(const char *device, uint32_t code, uint32_t nth, uint32_t error)
{
    return addFailure(CARDDRV_OP_CONTROL, device, code, nth, error);
}

extern "C" int carddrv_fail_open(const char *device, uint32_t nth, uint32_t error)
{
    return addFailure(CARDDRV_OP_OPEN, device, 0, nth, error);
}
