// A channel's script slots, the variables their scripts own and what the scripts do
// (req_script.cpp, script_api.cpp). Called with the card's locks held (model.h).
#ifndef CARDDRV_SCRIPT_H
#define CARDDRV_SCRIPT_H

#include "carddrv_script.h"

#include <cstdint>
#include <string>
#include <vector>

namespace carddrv {

struct ScriptVar {
    uint32_t hash = 0; // the card knows its variables by this alone
    uint32_t type = 0;
    std::vector<uint8_t> value; // its size in bytes
};

struct ScriptText {
    std::string text;
    uint16_t flags = 0;
};

struct ScriptChange {
    uint32_t hash = 0;
    std::vector<uint8_t> bytes; // the value's first bytes
};

struct ScriptSlot {
    CarddrvScriptSlot info{};
    std::vector<uint8_t> image;
    std::vector<uint8_t> loading; // bytes of a download that has not ended
    std::vector<ScriptText> startTexts, eventTexts;
    std::vector<ScriptChange> eventChanges;
    std::vector<ScriptVar> vars;
    bool holdsScript() const { return info.status != CARDDRV_SCRIPT_UNLOADED; }
};

struct ChannelScripts {
    std::vector<ScriptSlot> slots{CARDDRV_SCRIPT_SLOTS_DEFAULT};
    uint32_t capacity = CARDDRV_SCRIPT_CAPACITY_DEFAULT;
    bool largeDownload = true;
};

// MD5 (RFC 1321) of the bytes, first four digest bytes little-endian: the card's own name hash.
uint32_t scriptNameHash(const uint8_t *data, size_t len);

} // namespace carddrv

#endif
