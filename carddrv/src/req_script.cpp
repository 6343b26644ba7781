// Script requests: slot control, the two download protocols, environment variables; the texts
// scripts print and the changes they make, delivered to the channel's openers.
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {

// Runs the commands that reach a channel's script slots. Control and download records share a
// header of slot, command, channel index and status, and both go through runCommand; its result
// lands in the reply's status word while the request itself succeeds. A download must go begin,
// chunks, end: chunks gather in a loading buffer and only the end makes them the slot's image. A
// start or an event turns the slot's stored texts into records for subscribed openers, and an
// event then changes the slot's variables. Variables are found by hash across the channel's slots.
constexpr uint32_t ZDEV_IOCTL_SCRIPT_CONTROL = 0x800028BCu;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL = 0x800028C0u;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_SET_ENVVAR = 0x800028C4u;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_GET_ENVVAR = 0x800028C8u;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_DOWNLOAD = 0x80002958u;

// The 16 header bytes plus the 12 payload bytes.
constexpr uint32_t kControlSize = 28;
constexpr uint32_t kLoadSize = 4096;
constexpr uint32_t kInfoSize = 44;
constexpr uint32_t kSetSize = 4108;
constexpr uint32_t kGetSize = 4112;
constexpr uint32_t kStatusAt = 12; // of both script records
constexpr uint32_t kPayloadAt = 16;
constexpr uint32_t kPayloadSize = 12;
// One payload byte holds the count, which leaves 11 of the 12 for data.
constexpr uint32_t kSmallChunkMax = 11;
// 4096 less the 16-byte header and the 4-byte count.
constexpr uint32_t kBlockMax = 4076;

enum Command : uint32_t {
    kStart = 1,
    kStop = 2,
    kSendEvent = 4,
    kLoadOnDevice = 5,
    kStatus = 6,
    kBegin = 7,
    kChunk = 8,
    kEnd = 9,
    kUnload = 10,
    kBlock = 11,
};

constexpr uint8_t kTagDeviceText = 12;
constexpr uint32_t kTextPieceBytes = 13;

// Compares the low byte only, the same form in which scriptSubscribe stores slot numbers and text
// records carry them.
bool subscribed(const Device &dev, uint32_t slotNo)
{
    return std::find(dev.textSlots.begin(), dev.textSlots.end(), slotNo & 0xFFu) != dev.textSlots.end();
}

// A text as device-text records: the first piece with slot, length (its NUL counted) and flags,
// then 13 bytes a piece. Piece numbers after the first are never 0, which marks a first piece.
std::vector<uint8_t> textRecords(const ScriptText &t, uint32_t slotNo, uint32_t stamp)
{
    std::vector<uint8_t> bytes(t.text.begin(), t.text.end());
    bytes.push_back(0);
    // Rounds up with the NUL included: 12 characters make 13 bytes and one piece, 13 characters
    // make 14 bytes and two pieces, so three records with the first.
    size_t pieces = (bytes.size() + kTextPieceBytes - 1) / kTextPieceBytes;
    std::vector<uint8_t> out((1 + pieces) * kRecordSize, 0);
    uint8_t *first = out.data();
    first[0] = kTagDeviceText;
    wr32(first + 4, stamp);
    first[8] = 0;
    first[9] = uint8_t(slotNo);
    first[10] = uint8_t(bytes.size());
    first[11] = uint8_t(bytes.size() >> 8);
    first[12] = uint8_t(t.flags);
    first[13] = uint8_t(t.flags >> 8);
    for (size_t i = 0; i < pieces; ++i) {
        uint8_t *p = out.data() + (1 + i) * kRecordSize;
        p[0] = kTagDeviceText;
        wr32(p + 4, stamp);
        // Runs 1 to 255 and then starts again at 1: index 254 gives 255, index 255 gives 1.
        p[8] = uint8_t(i % 255 + 1);
        size_t at = i * kTextPieceBytes;
        // The last piece may be shorter than 13 bytes; the rest of its record stays zero from the
        // vector's fill.
        std::memcpy(p + 9, bytes.data() + at, std::min<size_t>(kTextPieceBytes, bytes.size() - at));
    }
    return out;
}

// Each text whole or not at all into each subscriber's queue, as the card's printf buffer does.
void printTexts(Op &op, Card &card, Channel &ch, uint32_t slotNo, const std::vector<ScriptText> &texts)
{
    uint32_t stamp = uint32_t(channelTicks(op, card, ch));
    for (const ScriptText &t : texts) {
        std::vector<uint8_t> recs = textRecords(t, slotNo, stamp);
        for (Device *d : ch.devices) {
            if (subscribed(*d, slotNo) && d->rx.push(recs.data(), uint32_t(recs.size() / kRecordSize)))
                signalReceived(op, *d);
        }
    }
}

// Slots are searched in order, so the lowest loaded slot wins when two own the same hash. Unloaded
// slots keep their variables but are passed over. The pointer reaches into the slot's vector and
// goes stale once variables are added or cleared.
ScriptVar *findVar(Channel &ch, uint32_t hash)
{
    for (ScriptSlot &s : ch.scripts.slots) {
        if (!s.holdsScript())
            continue;
        for (ScriptVar &v : s.vars) {
            if (v.hash == hash)
                return &v;
        }
    }
    return nullptr;
}

void applyChanges(Channel &ch, ScriptSlot &slot)
{
    bool changed = false;
    for (const ScriptChange &c : slot.eventChanges) {
        for (ScriptVar &v : slot.vars) {
            if (v.hash == c.hash) {
                size_t n = std::min(c.bytes.size(), v.value.size());
                if (n) // an empty vector's data() may be null, which memcpy must not see
                    std::memcpy(v.value.data(), c.bytes.data(), n);
                changed = true;
            }
        }
    }
    if (changed) {
        for (Device *d : ch.devices)
            signalEvent(*d, CARDDRV_EVENT_EXT_ENVVAR);
    }
}

uint32_t commitDownload(ScriptSlot &s)
{
    if (!s.info.downloading)
        return CARDDRV_SCRIPT_ST_SEQUENCE;
    // The swap puts the old image into the loading buffer, where the next line discards it. The
    // file name is blanked below because this image came from no disk file.
    s.image.swap(s.loading);
    s.loading.clear();
    s.info.downloading = 0;
    s.info.status = CARDDRV_SCRIPT_LOADED;
    s.info.fileName[0] = 0;
    ++s.info.downloads;
    return CARDDRV_SCRIPT_ST_OK;
}

uint32_t appendChunk(ChannelScripts &scripts, ScriptSlot &s, const uint8_t *data, uint32_t n)
{
    if (!s.info.downloading)
        return CARDDRV_SCRIPT_ST_SEQUENCE;
    // Filling the capacity exactly is allowed: with 90 of 100 bytes loaded, 10 more fit and 11 do
    // not. An overflow ends the download, so later chunks and the end get the sequence status
    // until a new begin; the slot's current image is untouched.
    if (s.loading.size() + n > scripts.capacity) {
        s.loading.clear();
        s.loading.shrink_to_fit();
        s.info.downloading = 0;
        return CARDDRV_SCRIPT_ST_NO_ROOM;
    }
    s.loading.insert(s.loading.end(), data, data + n);
    return CARDDRV_SCRIPT_ST_OK;
}

uint32_t loadFromDisk(Card &card, ScriptSlot &s, const uint8_t *payload)
{
    size_t len = 0;
    // A name that fills all 12 bytes has no NUL, so the payload length bounds the scan. The stored
    // fileName therefore needs room for 13 bytes.
    while (len < kPayloadSize && payload[len] != 0)
        ++len;
    std::string name(reinterpret_cast<const char *>(payload), len);
    const DiskFile *f = card.disk.find(name);
    if (!f)
        return CARDDRV_SCRIPT_ST_NO_FILE;
    // Reached only once the file is found, so a missing file changes nothing. A successful load
    // also drops any download still in progress.
    s.image = f->data;
    s.loading.clear();
    s.info.downloading = 0;
    s.info.status = CARDDRV_SCRIPT_LOADED;
    std::memcpy(s.info.fileName, name.data(), len);
    s.info.fileName[len] = 0;
    ++s.info.downloads;
    return CARDDRV_SCRIPT_ST_OK;
}

// The command of a script record on its slot; replies go into the payload (command 6).
uint32_t runCommand(RequestContext &r, bool largeRecord)
{
    uint32_t scriptNo = rd32(r.in);
    uint32_t command = rd32(r.in + 4);
    uint32_t hw = rd32(r.in + 8);
    if (hw >= r.card.channels.size())
        return CARDDRV_SCRIPT_ST_BAD_SLOT;
    Channel &ch = *r.card.channels[hw];
    ChannelScripts &scripts = ch.scripts;
    if (scriptNo >= scripts.slots.size())
        return CARDDRV_SCRIPT_ST_BAD_SLOT;
    ScriptSlot &s = scripts.slots[scriptNo];
    bool running = s.info.status == CARDDRV_SCRIPT_RUNNING;
    const uint8_t *payload = r.in + kPayloadAt;
    if (largeRecord) {
        switch (command) {
        case kBegin:
            break;
        case kBlock: {
            uint32_t n = rd32(r.in + 16);
            if (n > kBlockMax)
                return CARDDRV_SCRIPT_ST_BAD_SLOT;
            return appendChunk(scripts, s, r.in + 20, n);
        }
        case kEnd:
            return commitDownload(s);
        default:
            return CARDDRV_SCRIPT_ST_UNKNOWN;
        }
    }
    switch (command) {
    case kStart:
        if (!s.holdsScript())
            return CARDDRV_SCRIPT_ST_NO_SCRIPT;
        if (running)
            return CARDDRV_SCRIPT_ST_BUSY;
        s.info.status = CARDDRV_SCRIPT_RUNNING;
        ++s.info.starts;
        printTexts(r.op, r.card, ch, scriptNo, s.startTexts);
        return CARDDRV_SCRIPT_ST_OK;
    case kStop:
        if (!s.holdsScript())
            return CARDDRV_SCRIPT_ST_NO_SCRIPT;
        if (running)
            s.info.status = CARDDRV_SCRIPT_STOPPED;
        s.info.lastStopMode = payload[0];
        ++s.info.stops;
        return CARDDRV_SCRIPT_ST_OK;
    case kSendEvent:
        if (!running)
            return CARDDRV_SCRIPT_ST_NO_SCRIPT;
        ++s.info.events;
        s.info.lastEvent[0] = rd32(payload);
        s.info.lastEvent[1] = rd32(payload + 4);
        s.info.lastEvent[2] = rd32(payload + 8);
        printTexts(r.op, r.card, ch, scriptNo, s.eventTexts);
        applyChanges(ch, s);
        return CARDDRV_SCRIPT_ST_OK;
    case kLoadOnDevice:
        if (running)
            return CARDDRV_SCRIPT_ST_BUSY;
        return loadFromDisk(r.card, s, payload);
    case kStatus:
        wr32(r.reply + kPayloadAt, s.info.status);
        return CARDDRV_SCRIPT_ST_OK;
    case kBegin:
        if (running)
            return CARDDRV_SCRIPT_ST_BUSY;
        s.loading.clear();
        s.info.downloading = 1;
        return CARDDRV_SCRIPT_ST_OK;
    case kChunk: {
        uint32_t n = payload[0];
        if (n == 0 || n > kSmallChunkMax)
            return CARDDRV_SCRIPT_ST_BAD_SLOT;
        return appendChunk(scripts, s, payload + 1, n);
    }
    case kEnd:
        return commitDownload(s);
    case kUnload:
        if (!s.holdsScript())
            return CARDDRV_SCRIPT_ST_NO_SCRIPT;
        if (running)
            return CARDDRV_SCRIPT_ST_BUSY;
        s.image.clear();
        s.image.shrink_to_fit();
        s.info.status = CARDDRV_SCRIPT_UNLOADED;
        s.info.fileName[0] = 0;
        ++s.info.unloads;
        return CARDDRV_SCRIPT_ST_OK;
    default:
        return CARDDRV_SCRIPT_ST_UNKNOWN;
    }
}

uint32_t scriptControl(RequestContext &r)
{
    // The echo must come first: the status command writes into the reply's payload, and a later
    // echo would overwrite that answer and the status word.
    echoInput(r, kControlSize);
    wr32(r.reply + kStatusAt, runCommand(r, false));
    return 0;
}

uint32_t scriptDownload(RequestContext &r)
{
    // Lack of support fails the request itself, before any reply is built, so a caller can tell it
    // from a command's bad status.
    if (!r.channel->scripts.largeDownload)
        return ERROR_INVALID_FUNCTION;
    echoInput(r, kLoadSize);
    wr32(r.reply + kStatusAt, runCommand(r, true));
    return 0;
}

// Command 1 at +0, channel at +4, hash at +8; reply type at data+4 (+16), size at data+8 (+20),
// the data's length at +36, status at +40.
uint32_t envvarControl(RequestContext &r)
{
    echoInput(r, kInfoSize);
    uint32_t command = rd32(r.in);
    uint32_t hw = rd32(r.in + 4);
    uint32_t hash = rd32(r.in + 8);
    // The index is tested before the channel is taken from the list. A wrong command, a bad
    // channel and an unknown hash all end in the same status.
    ScriptVar *v = command == 1 && hw < r.card.channels.size() ? findVar(*r.card.channels[hw], hash) : nullptr;
    if (!v) {
        wr32(r.reply + 40, CARDDRV_ENVVAR_ST_UNKNOWN);
        return 0;
    }
    // Clears +12 to +35, so echoed request bytes do not pass for reply data. The length 12 written
    // below counts the three words hash, type and size.
    std::memset(r.reply + 12, 0, 24);
    wr32(r.reply + 12, hash);
    wr32(r.reply + 16, v->type);
    wr32(r.reply + 20, uint32_t(v->value.size()));
    wr32(r.reply + 36, 12);
    wr32(r.reply + 40, CARDDRV_ENVVAR_ST_OK);
    return 0;
}

// Hash at +0, value bytes at +4, their count at +4100, status at +4104.
uint32_t setEnvvar(RequestContext &r)
{
    echoInput(r, kSetSize);
    ScriptVar *v = findVar(*r.channel, rd32(r.in));
    uint32_t n = rd32(r.in + 4100);
    uint32_t status = CARDDRV_ENVVAR_ST_OK;
    if (!v)
        status = CARDDRV_ENVVAR_ST_UNKNOWN;
    else if (n > v->value.size())
        status = CARDDRV_ENVVAR_ST_TOO_LARGE;
    else if (n)
        std::memcpy(v->value.data(), r.in + 4, n);
    wr32(r.reply + 4104, status);
    return 0;
}

// Hash at +0, bytes wanted at +4100; the whole value comes back at +4, status at +4108.
uint32_t getEnvvar(RequestContext &r)
{
    echoInput(r, kGetSize);
    ScriptVar *v = findVar(*r.channel, rd32(r.in));
    uint32_t n = rd32(r.in + 4100);
    uint32_t status = CARDDRV_ENVVAR_ST_OK;
    if (!v) {
        status = CARDDRV_ENVVAR_ST_UNKNOWN;
    } else if (n > v->value.size()) {
        status = CARDDRV_ENVVAR_ST_TOO_LARGE;
    } else {
        std::memset(r.reply + 4, 0, CARDDRV_ENVVAR_SIZE_MAX);
        if (!v->value.empty())
            std::memcpy(r.reply + 4, v->value.data(), v->value.size());
    }
    wr32(r.reply + 4108, status);
    return 0;
}

const RequestEntry kEntries[] = {
    {ZDEV_IOCTL_SCRIPT_CONTROL, kControlSize, kControlSize, kOnChannel, scriptControl},
    {ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL, kInfoSize, kInfoSize, kOnChannel, envvarControl},
    {ZDEV_IOCTL_SCRIPT_SET_ENVVAR, kSetSize, kSetSize, kOnChannel, setEnvvar},
    {ZDEV_IOCTL_SCRIPT_GET_ENVVAR, kGetSize, kGetSize, kOnChannel, getEnvvar},
    {ZDEV_IOCTL_SCRIPT_DOWNLOAD, kLoadSize, kLoadSize, kOnChannel, scriptDownload},
};

} // namespace

const RequestFamily kScriptRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], true};

// Request 1 adds the slot and 2 removes it; other values do nothing. A slot is held at most once,
// so one removal is enough after repeated subscriptions. Only the low byte counts: 0x103
// subscribes slot 3.
void scriptSubscribe(Device &dev, uint32_t first, uint32_t request)
{
    uint32_t slotNo = first & 0xFFu;
    auto it = std::find(dev.textSlots.begin(), dev.textSlots.end(), slotNo);
    if (request == 1 && it == dev.textSlots.end())
        dev.textSlots.push_back(slotNo);
    else if (request == 2 && it != dev.textSlots.end())
        dev.textSlots.erase(it);
}

} // namespace carddrv
