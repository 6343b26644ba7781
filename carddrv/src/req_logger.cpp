// A logger card's file requests on its disk: open, read, write, close and delete in the
// 1024-byte file record, the count and the name of its files and the format; the replies a test
// puts in place of the disk's answers; pings answered after a round trip of card time; with
// their control API (carddrv_logger.h).
#include "carddrv_disk.h"
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {

// Serves a card's disk requests: each handler decodes a fixed-size record, applies it to the
// card's disk and to the calling device's one-file session, and writes status words at bytes 4 to
// 12 of the reply. The get and put requests share one path: size check, echo of the input, a
// forced reply if one matches, then the sub-command's handler. Refusals by the disk travel inside
// the record while the request itself returns 0. An open fills the session that read, write and
// close depend on. Control functions that touch card data directly hold the state lock.
constexpr uint32_t ZDEVL_IOCTL_SCRB_GET_DATA = 0x80022428u;
constexpr uint32_t ZDEVL_IOCTL_SCRB_PUT_DATA = 0x8002242Cu;
constexpr uint32_t ZDEV_IOCTL_COUNT_FILES = 0x800028FCu;
constexpr uint32_t ZDEV_IOCTL_GET_FILE_NAME = 0x80002900u;
constexpr uint32_t ZDEV_IOCTL_DISK_FORMAT = 0x80002954u;

constexpr uint32_t kRecord = CARDDRV_SCRB_RECORD_SIZE;
constexpr uint32_t kPayload = 24;          // the payload's offset in the record
// 24 + 1000 = 1024, so a payload bounded by this size ends exactly with the record.
constexpr uint32_t kPayloadSize = 1000;
constexpr uint32_t kFileRecord = 32;       // count and name records
constexpr uint32_t kNameAt = 16;           // the name in the name record's reply
constexpr uint32_t kNameRoom = 13;         // an 8.3 name and its terminator
constexpr uint32_t kModeRead = 1, kModeWrite = 2;

// The name at p (room bytes of record left), or "" when it has no terminator within an 8.3
// name's room.
std::string nameAt(const uint8_t *p, uint32_t room)
{
    // The test below needs room to be at least 13, as it is at both callers (999 and 1000): then n
    // is 13 exactly when no terminator was found. A 12-character name gives 12 and passes.
    size_t n = strnlen(reinterpret_cast<const char *>(p), std::min(room, kNameRoom));
    return n < kNameRoom ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

// One request's working view, built on the stack by scrb() and dropped with the reply. What must
// last between requests lives in the disk and in the device's session.
struct Scrb {
    RequestContext &r;
    uint32_t sub;
    Disk &disk() { return r.card.disk; }
    DiskSession &session() { return r.dev.disk; }

    // Clears all three status words because the reply starts as an echo of the input and would
    // otherwise return the caller's own bytes there.
    uint32_t ok()
    {
        wr32(r.reply + 4, 0);
        wr32(r.reply + 8, 0);
        wr32(r.reply + 12, 0);
        return 0;
    }
    // Also returns 0: the request succeeds as a driver call, and the caller learns of the refusal
    // from the kind and code in the record.
    uint32_t fail(uint32_t code)
    {
        wr32(r.reply + 4, CARDDRV_SCRB_KIND_ERROR);
        wr32(r.reply + 8, code);
        wr32(r.reply + 12, 0);
        // These two sub-commands also carry the result in the first payload byte, over the echoed
        // mode or first name character.
        if (sub == CARDDRV_SCRB_OPEN || sub == CARDDRV_SCRB_DELETE)
            r.reply[kPayload] = uint8_t(code);
        return 0;
    }
    // The session's file, when it is still there and still open.
    DiskFile *held(uint32_t mode)
    {
        // A device with nothing open has mode 0, which matches neither reading nor writing.
        if (session().mode != mode)
            return nullptr;
        // The file is looked up by name on each request, so the session holds no pointer that a
        // change to the file list could leave dangling.
        DiskFile *f = disk().find(session().name);
        return f && f->open ? f : nullptr;
    }

    uint32_t open()
    {
        // The payload is one mode byte followed directly by the name, hence the + 1 and the room
        // of 999 on the next line.
        uint32_t mode = r.in[kPayload];
        std::string name = nameAt(r.in + kPayload + 1, kPayloadSize - 1);
        if ((mode != kModeRead && mode != kModeWrite) || !diskNameValid(name))
            return fail(CARDDRV_DISK_ERR_BAD_NAME);
        // The session is tested before the disk: a device must close its file before it opens
        // another, even a different one.
        if (session().mode)
            return fail(CARDDRV_DISK_ERR_ALREADY_OPEN);
        // The open flag belongs to the file, not to a device, so a second device is refused even
        // when both only want to read.
        DiskFile *f = disk().find(name);
        if (f && f->open)
            return fail(CARDDRV_DISK_ERR_ALREADY_OPEN);
        if (mode == kModeRead && !f)
            return fail(CARDDRV_DISK_ERR_NOT_FOUND);
        // Writing always starts a new file. An existing one must be deleted first; it is neither
        // truncated nor appended to.
        if (mode == kModeWrite && f)
            return fail(CARDDRV_DISK_ERR_NAME_IN_USE);
        // Only write mode gets here without a file, since a read of a missing name has already
        // returned. The second lookup fetches the entry that put created.
        if (!f) {
            disk().put(name, nullptr, 0);
            f = disk().find(name);
        }
        f->open = true;
        session() = DiskSession{mode, f->name, 0};
        r.reply[kPayload] = 0;
        // The size sits two bytes into the payload and is held at 0xFFFFFFFF for larger files. A
        // write open leaves the echoed name bytes there.
        if (mode == kModeRead)
            wr32(r.reply + kPayload + 2, uint32_t(std::min<size_t>(f->data.size(), 0xFFFFFFFFu)));
        return ok();
    }

    uint32_t read()
    {
        DiskFile *f = held(kModeRead);
        if (!f)
            return fail(CARDDRV_DISK_ERR_NOT_OPEN);
        // The comparison guards the unsigned subtraction, which would wrap to a huge count if the
        // offset were past the end of the data.
        uint64_t left = f->data.size() > session().offset ? f->data.size() - session().offset : 0;
        uint32_t n = uint32_t(std::min<uint64_t>(left, CARDDRV_SCRB_READ_CHUNK));
        // This length covers the 4-byte count as well as the data: for 100 bytes read, it is 104
        // and the count at the payload is 100.
        wr32(r.reply + 16, n + 4);
        wr32(r.reply + kPayload, n);
        // At the end of the file n is 0 and the reply is still a success, so a count of 0 is how
        // the reader learns that it is done.
        if (n)
            std::memcpy(r.reply + kPayload + 4, f->data.data() + session().offset, n);
        // Reads are sequential. To start over, the device has to close the file and open it again,
        // which sets the offset back to 0.
        session().offset += n;
        return ok();
    }

    uint32_t write()
    {
        uint32_t n = rd32(r.in + kPayload);
        // The count is checked before the session, so a bad count is reported even with no file
        // open. Data starts at byte 28 of the record, so the chunk limit must stay at or below 996
        // for the copy to remain inside it.
        if (n == 0 || n > CARDDRV_SCRB_WRITE_CHUNK)
            return fail(CARDDRV_DISK_ERR_BAD_NAME);
        DiskFile *f = held(kModeWrite);
        if (!f)
            return fail(CARDDRV_DISK_ERR_NOT_OPEN);
        // Space is tested for the whole chunk before anything is added, so a refused write leaves
        // the file as it was.
        if (disk().room() < n)
            return fail(CARDDRV_DISK_ERR_FULL);
        const uint8_t *p = r.in + kPayload + 4;
        f->data.insert(f->data.end(), p, p + n);
        return ok();
    }

    uint32_t close()
    {
        if (!session().mode)
            return fail(CARDDRV_DISK_ERR_NOT_OPEN);
        // The file may already be gone; the close then still succeeds and frees the session for
        // another open.
        if (DiskFile *f = held(session().mode))
            f->open = false;
        session() = DiskSession{};
        return ok();
    }

    uint32_t remove()
    {
        // Unlike open, delete has no mode byte, so the name starts at the payload itself.
        std::string name = nameAt(r.in + kPayload, kPayloadSize);
        if (!diskNameValid(name))
            return fail(CARDDRV_DISK_ERR_BAD_NAME);
        DiskFile *f = disk().find(name);
        if (!f)
            return fail(CARDDRV_DISK_ERR_NOT_FOUND);
        // Refusing open files keeps any session, this device's or another's, from losing its file
        // midway.
        if (f->open)
            return fail(CARDDRV_DISK_ERR_ALREADY_OPEN);
        disk().remove(name);
        r.reply[kPayload] = 0;
        return ok();
    }

    // A reply a test set for this request, in place of the disk's own.
    bool forced()
    {
        ScrbForced *fired = nullptr;
        for (ScrbForced &f : r.card.unit.scrbReplies) {
            if (f.reply.subCommand != sub)
                continue;
            // Every entry for the sub-command counts the request, even after one has been chosen.
            // With entries for nth 1 and nth 2, the second request fires the second entry;
            // stopping at the first match would delay it to the third.
            uint32_t n = ++f.matches;
            // An nth of 0 matches every time, and the entry added first wins.
            if (!fired && (f.reply.nth == 0 || f.reply.nth == n))
                fired = &f;
        }
        if (!fired)
            return false;
        ++fired->hits;
        wr32(r.reply + 4, fired->reply.kind);
        wr32(r.reply + 8, fired->reply.errorA);
        wr32(r.reply + 12, fired->reply.errorB);
        if (sub == CARDDRV_SCRB_OPEN || sub == CARDDRV_SCRB_DELETE)
            r.reply[kPayload] = uint8_t(fired->reply.errorByte);
        return true;
    }
};

// A card without a disk does not know these requests, whatever their length; the lengths are
// checked here, after that.
bool hasDisk(const RequestContext &r) { return r.card.disk.capacity > 0; }
// Returns 0 when the request may go on. Buffers longer than size are accepted.
uint32_t refusal(const RequestContext &r, uint32_t size)
{
    if (!hasDisk(r))
        return ERROR_INVALID_FUNCTION;
    return r.inLen < size || r.outLen < size ? ERROR_INVALID_PARAMETER : 0;
}

uint32_t scrb(RequestContext &r, bool get)
{
    if (uint32_t err = refusal(r, kRecord))
        return err;
    // The echo comes first so that handlers overwrite only their own fields; the rest, such as the
    // sub-command at byte 0, goes back as sent.
    echoInput(r, kRecord);
    Scrb s{r, rd32(r.in)};
    // A forced reply ends the request before the disk or session is touched, so a forced success
    // on an open leaves no file open.
    if (s.forced())
        return 0;
    // The get request carries only reads, and a read sent through the put request falls to the
    // default case below.
    if (get)
        return s.sub == CARDDRV_SCRB_READ ? s.read() : s.fail(CARDDRV_DISK_ERR_BAD_REQUEST);
    switch (s.sub) {
    case CARDDRV_SCRB_OPEN:
        return s.open();
    case CARDDRV_SCRB_WRITE:
        return s.write();
    case CARDDRV_SCRB_CLOSE:
        return s.close();
    case CARDDRV_SCRB_DELETE:
        return s.remove();
    default:
        return s.fail(CARDDRV_DISK_ERR_BAD_REQUEST);
    }
}

uint32_t scrbGet(RequestContext &r) { return scrb(r, true); }
uint32_t scrbPut(RequestContext &r) { return scrb(r, false); }

uint32_t countFiles(RequestContext &r)
{
    if (uint32_t err = refusal(r, kFileRecord))
        return err;
    echoInput(r, kFileRecord);
    wr32(r.reply + 4, uint32_t(r.card.disk.files.size()));
    return 0;
}

uint32_t fileName(RequestContext &r)
{
    if (uint32_t err = refusal(r, kFileRecord))
        return err;
    uint32_t index = rd32(r.in);
    // A bad index fails the driver call itself, before any reply is built. Indexes start at 0, so
    // an empty disk refuses them all.
    if (index >= r.card.disk.files.size())
        return ERROR_INVALID_PARAMETER;
    const std::string &name = r.card.disk.files[index].name;
    echoInput(r, kFileRecord);
    // The field is cleared after the echo so that no input bytes trail a short name; copying at
    // most 12 bytes then leaves a terminator.
    std::memset(r.reply + kNameAt, 0, kNameRoom);
    std::memcpy(r.reply + kNameAt, name.data(), std::min<size_t>(name.size(), kNameRoom - 1));
    return 0;
}

uint32_t diskFormat(RequestContext &r)
{
    if (!hasDisk(r))
        return ERROR_INVALID_FUNCTION;
    // Formatting under an open file would leave its session naming a file that no longer exists.
    if (r.card.disk.openFiles())
        return ERROR_BUSY;
    r.card.disk.format();
    return 0;
}

const RequestEntry kEntries[] = {
    {ZDEVL_IOCTL_SCRB_GET_DATA, kCallerSize, kCallerSize, kOnChannel, scrbGet},
    {ZDEVL_IOCTL_SCRB_PUT_DATA, kCallerSize, kCallerSize, kOnChannel, scrbPut},
    {ZDEV_IOCTL_COUNT_FILES, kCallerSize, kCallerSize, kOnChannel, countFiles},
    {ZDEV_IOCTL_GET_FILE_NAME, kCallerSize, kCallerSize, kOnChannel, fileName},
    {ZDEV_IOCTL_DISK_FORMAT, 0, 0, kOnChannel, diskFormat},
};

} // namespace

const RequestFamily kLoggerRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], true};

// Does the work of a close without a reply. The session is reset even if the file is gone, so a
// repeated call changes nothing.
void diskSessionEnd(Card &card, Device &dev)
{
    if (dev.disk.mode) {
        DiskFile *f = card.disk.find(dev.disk.name);
        if (f)
            f->open = false;
    }
    dev.disk = DiskSession{};
}

void pingsArrive(Card &card, int64_t ticks)
{
    CardUnit &u = card.unit;
    uint64_t now = uint64_t(ticks);
    auto it = u.pingsSent.begin();
    for (; it != u.pingsSent.end() && now - *it >= u.pingRoundTrip; ++it) {
        u.pingLatest[0] = uint32_t(*it);
        u.pingLatest[1] = u.pingRoundTrip;
    }
    u.pingsSent.erase(u.pingsSent.begin(), it);
}

} // namespace carddrv

// ---- control API --------------------------------------------------------------------------------

using namespace carddrv;

extern "C" void carddrv_logger_card_config(CarddrvCardConfig *cfg)
{
    if (!cfg)
        return;
    // The defaults must come first, as they would otherwise overwrite the fields set below.
    carddrv_card_config_default(cfg);
    std::snprintf(cfg->cardName, sizeof cfg->cardName, "%s", CARDDRV_LOGGER_CARD_NAME);
    cfg->hwType = CARDDRV_LOGGER_HW_TYPE;
    cfg->serial = CARDDRV_LOGGER_SERIAL;
}

extern "C" int carddrv_logger_install(const char *base, uint32_t slot, uint64_t diskBytes)
{
    bool present;
    {
        State &st = state();
        std::unique_lock<os::Lock> topology(st.topology);
        present = findDriver(st, base) != nullptr;
    }
    if (!present && (carddrv_driver_add(base) != 0 || carddrv_reg_add_driver(base, base, slot + 1) != 0))
        return -1;
    CarddrvCardConfig cfg;
    carddrv_logger_card_config(&cfg);
    if (carddrv_card_add(base, slot, &cfg) != 0)
        return -1;
    return carddrv_disk_set_capacity(base, slot, diskBytes ? diskBytes : CARDDRV_LOGGER_DISK_DEFAULT);
}

extern "C" int carddrv_scrb_reply_add(const char *base, uint32_t slot, const CarddrvScrbReply *reply)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card || !reply || card->unit.scrbReplies.size() >= CARDDRV_SCRB_REPLIES_MAX)
        return -1;
    ScrbForced f;
    f.reply = *reply;
    card->unit.scrbReplies.push_back(f);
    return int(card->unit.scrbReplies.size() - 1);
}

extern "C" int carddrv_scrb_reply_clear(const char *base, uint32_t slot)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card)
        return -1;
    card->unit.scrbReplies.clear();
    return 0;
}

extern "C" int carddrv_scrb_reply_hits(const char *base, uint32_t slot, int id)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card || id < 0 || size_t(id) >= card->unit.scrbReplies.size())
        return -1;
    return int(card->unit.scrbReplies[size_t(id)].hits);
}

extern "C" int carddrv_ping_set_round_trip(const char *base, uint32_t slot, uint32_t ticks)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card)
        return -1;
    card->unit.pingRoundTrip = ticks;
    card->unit.pingsSent.clear();
    card->unit.pingLatest[0] = card->unit.pingLatest[1] = 0;
    return 0;
}

extern "C" int carddrv_ping_pending(const char *base, uint32_t slot)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card)
        return -1;
    pingsArrive(*card, acc.op.at.ticks(*card));
    return int(card->unit.pingsSent.size());
}
