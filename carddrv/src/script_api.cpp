// Control API of the script slots (carddrv_script.h).
#include "model.h"

#include <algorithm>

namespace carddrv {

namespace {

ScriptSlot *findSlot(const CardAccess &acc, uint32_t channel, uint32_t scriptNo)
{
    Channel *ch = acc.channel(channel);
    if (!ch || scriptNo >= ch->scripts.slots.size())
        return nullptr;
    return &ch->scripts.slots[scriptNo];
}

// The NUL is not hashed.
uint32_t hashOf(const char *name)
{
    return scriptNameHash(reinterpret_cast<const uint8_t *>(name), std::strlen(name));
}

} // namespace

} // namespace carddrv

using namespace carddrv;

extern "C" int carddrv_script_set_slots(const char *base, uint32_t slot, uint32_t channel, uint32_t count)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || count > 256)
        return -1;
    ch->scripts.slots.clear();
    ch->scripts.slots.resize(count);
    return 0;
}

extern "C" int carddrv_script_slots(const char *base, uint32_t slot, uint32_t channel)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    return ch ? int(ch->scripts.slots.size()) : -1;
}

extern "C" int carddrv_script_set_capacity(const char *base, uint32_t slot, uint32_t channel, uint32_t bytes)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    ch->scripts.capacity = bytes;
    return 0;
}

extern "C" int carddrv_script_set_large_download(const char *base, uint32_t slot, uint32_t channel, int supported)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    ch->scripts.largeDownload = supported != 0;
    return 0;
}

extern "C" int carddrv_script_slot(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                                   CarddrvScriptSlot *out)
{
    CardAccess acc(base, slot);
    ScriptSlot *s = findSlot(acc, channel, scriptNo);
    if (!s || !out)
        return -1;
    *out = s->info;
    out->size = uint32_t(s->image.size());
    return 0;
}

extern "C" long carddrv_script_image(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                                     void *buf, size_t cap)
{
    CardAccess acc(base, slot);
    ScriptSlot *s = findSlot(acc, channel, scriptNo);
    if (!s)
        return -1;
    if (buf)
        copyOut(buf, cap, s->image);
    return long(s->image.size());
}

extern "C" int carddrv_script_put_image(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                                        const void *data, size_t len)
{
    CardAccess acc(base, slot);
    ScriptSlot *s = findSlot(acc, channel, scriptNo);
    if (!s || (!data && len))
        return -1;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    s->image.assign(p, p + len);
    s->info.status = CARDDRV_SCRIPT_LOADED;
    s->info.fileName[0] = 0;
    return 0;
}

extern "C" int carddrv_script_add_text(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                                       uint32_t when, const char *text, uint16_t flags)
{
    CardAccess acc(base, slot);
    ScriptSlot *s = findSlot(acc, channel, scriptNo);
    // A text's length, its NUL counted, travels in 16 bits.
    if (!s || !text || std::strlen(text) >= 0xFFFF)
        return -1;
    ScriptText t{text, flags};
    if (when == CARDDRV_SCRIPT_ON_START)
        s->startTexts.push_back(t);
    else if (when == CARDDRV_SCRIPT_ON_EVENT)
        s->eventTexts.push_back(t);
    else
        return -1;
    return 0;
}

extern "C" int carddrv_script_clear(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo)
{
    CardAccess acc(base, slot);
    ScriptSlot *s = findSlot(acc, channel, scriptNo);
    if (!s)
        return -1;
    s->startTexts.clear();
    s->eventTexts.clear();
    s->eventChanges.clear();
    s->vars.clear();
    return 0;
}

extern "C" int carddrv_script_var_add(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                                      const char *name, uint32_t type, uint32_t size, const void *value,
                                      uint32_t len)
{
    CardAccess acc(base, slot);
    ScriptSlot *s = findSlot(acc, channel, scriptNo);
    if (!s || !name || size > CARDDRV_ENVVAR_SIZE_MAX || len > size || (!value && len))
        return -1;
    ScriptVar v;
    v.hash = hashOf(name);
    v.type = type;
    v.value.assign(size, 0);
    if (len)
        std::memcpy(v.value.data(), value, len);
    auto it = std::find_if(s->vars.begin(), s->vars.end(), [&](const ScriptVar &x) { return x.hash == v.hash; });
    if (it != s->vars.end())
        *it = v;
    else
        s->vars.push_back(v);
    return 0;
}

extern "C" long carddrv_script_var_get(const char *base, uint32_t slot, uint32_t channel, const char *name,
                                       void *buf, size_t cap)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !name)
        return -1;
    uint32_t hash = hashOf(name);
    for (const ScriptSlot &s : ch->scripts.slots) {
        for (const ScriptVar &v : s.vars) {
            if (v.hash == hash) {
                if (buf)
                    copyOut(buf, cap, v.value);
                return long(v.value.size());
            }
        }
    }
    return -1;
}

extern "C" int carddrv_script_on_event_set(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                                           const char *name, const void *value, uint32_t len)
{
    CardAccess acc(base, slot);
    ScriptSlot *s = findSlot(acc, channel, scriptNo);
    if (!s || !name || !value || len > CARDDRV_ENVVAR_SIZE_MAX)
        return -1;
    const uint8_t *p = static_cast<const uint8_t *>(value);
    s->eventChanges.push_back(ScriptChange{hashOf(name), std::vector<uint8_t>(p, p + len)});
    return 0;
}

extern "C" uint32_t carddrv_script_name_hash(const char *name)
{
    // Touches no shared state, so it needs no lock. A null name gives 0.
    return name ? hashOf(name) : 0;
}
