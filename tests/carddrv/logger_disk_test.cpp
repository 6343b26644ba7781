// A logger card's file requests at the device: what a card without a disk says, the lengths and
// sub-commands it refuses, one file per open device, and the disk's errors.
#include "carddrv_disk.h"
#include "carddrv_fixture.h"
#include "carddrv_logger.h"

using namespace cdt;

namespace {

// Sends a logger card's file requests as raw records and checks the answers of its simulated disk.
// The helpers build a record from a sub-command and a payload, send it, and take the disk's error
// out of the reply that overwrites it. Failures come on two levels: a wrong length or code fails
// the request itself, while a refused file operation completes and carries its error in the reply.
// Open files belong to the device that opened them, and prepared replies can stand in for the
// disk's own.
constexpr uint32_t kGet = 0x80022428u, kPut = 0x8002242Cu, kCount = 0x800028FCu, kName = 0x80002900u,
                   kFormat = 0x80002954u;

// A file record: sub-command, then the payload at +24.
std::vector<uint8_t> scrb(uint32_t sub, const std::vector<uint8_t> &payload = {})
{
    // Six header words, 24 bytes, then zeros up to the full record size; the sub-command is word
    // 0.
    std::vector<uint8_t> b = words({sub, 0, 0, 0, 0, 30000}, CARDDRV_SCRB_RECORD_SIZE);
    std::copy(payload.begin(), payload.end(), b.begin() + 24);
    return b;
}
// The payload of an open is a mode byte at 24 and the name with its terminator from 25 on. In
// these tests mode 2 creates a file to write, mode 1 opens an existing one to read, and mode 3 is
// refused.
std::vector<uint8_t> openRec(uint8_t mode, const char *name)
{
    std::vector<uint8_t> b = scrb(CARDDRV_SCRB_OPEN);
    b[24] = mode;
    std::memcpy(&b[25], name, std::strlen(name) + 1);
    return b;
}
// The reply's error A, 0 when the kind is not an error.
uint32_t errorOf(const std::vector<uint8_t> &reply)
{
    // The kind is checked first because the word at offset 8 counts as an error only in an error
    // reply.
    return word(reply, 4) == CARDDRV_SCRB_KIND_ERROR ? word(reply, 8) : 0;
}
// The record is taken by value, so the reply overwrites the copy and the caller's record stays as
// built. The request itself must succeed; the disk's refusal is the return value.
uint32_t put(HANDLE h, std::vector<uint8_t> rec, uint32_t code = kPut)
{
    Result r = ioctl(h, code, rec);
    EXPECT_TRUE(r.ok);
    return errorOf(rec);
}

TEST_F(CarddrvTest, ACardWithoutADiskKnowsNoFileRequest)
{
    HANDLE h = open("sxpcie0a.init");
    for (uint32_t code : {kGet, kPut, kCount, kName, kFormat}) {
        // The error is the same for each length, even an empty one, so without a disk the code is
        // refused whatever its size.
        for (DWORD len : {0u, 32u, 1024u}) {
            std::vector<uint8_t> buf(len, 0);
            Result r = ioctl(h, code, buf);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, DWORD(ERROR_INVALID_FUNCTION)) << std::hex << code << " " << len;
        }
    }
}

TEST_F(CarddrvTest, LoggerFileRequestsAndTheDisksErrors)
{
    ASSERT_EQ(0, carddrv_logger_install(CARDDRV_LOGGER_DRIVER, 0, 600));
    HANDLE a = open("sxlogr0a.init"), b = open("sxlogr0b.init");
    std::vector<uint8_t> shortRec(1023, 0);
    EXPECT_EQ(ioctl(a, kPut, shortRec).error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(put(a, scrb(CARDDRV_SCRB_READ)), CARDDRV_DISK_ERR_BAD_REQUEST) << "a read is a GET";
    EXPECT_EQ(put(a, openRec(2, "A.BIN"), kGet), CARDDRV_DISK_ERR_BAD_REQUEST);
    EXPECT_EQ(put(a, scrb(99)), CARDDRV_DISK_ERR_BAD_REQUEST);
    EXPECT_EQ(put(a, openRec(3, "A.BIN")), CARDDRV_DISK_ERR_BAD_NAME);
    EXPECT_EQ(put(a, openRec(1, "A.BIN")), CARDDRV_DISK_ERR_NOT_FOUND);
    EXPECT_EQ(put(a, scrb(CARDDRV_SCRB_CLOSE)), CARDDRV_DISK_ERR_NOT_OPEN);

    ASSERT_EQ(put(a, openRec(2, "A.BIN")), 0u);
    EXPECT_EQ(put(a, openRec(2, "B.BIN")), CARDDRV_DISK_ERR_ALREADY_OPEN) << "one file per open device";
    // The name differs only in case from the file that device a holds open, so it counts as the
    // same file.
    EXPECT_EQ(put(b, openRec(1, "a.bin")), CARDDRV_DISK_ERR_ALREADY_OPEN) << "nor by another";
    EXPECT_EQ(put(b, scrb(CARDDRV_SCRB_DELETE, {'A', '.', 'B', 'I', 'N', 0})), CARDDRV_DISK_ERR_ALREADY_OPEN);
    EXPECT_EQ(put(a, scrb(CARDDRV_SCRB_READ), kGet), CARDDRV_DISK_ERR_NOT_OPEN) << "open to write";
    // The payload starts with a little-endian byte count: {1, 2, 0, 0} is 1 + 2 * 256 = 513. The
    // 512 of the next write is accepted, so the valid range ends there and 0 lies below it.
    EXPECT_EQ(put(a, scrb(CARDDRV_SCRB_WRITE, {0, 0, 0, 0})), CARDDRV_DISK_ERR_BAD_NAME) << "0 bytes";
    EXPECT_EQ(put(a, scrb(CARDDRV_SCRB_WRITE, {1, 2, 0, 0})), CARDDRV_DISK_ERR_BAD_NAME) << "513 bytes";
    std::vector<uint8_t> chunk = {0, 2, 0, 0}; // 512 bytes of 0x5A
    chunk.resize(4 + 512, 0x5A);
    EXPECT_EQ(put(a, scrb(CARDDRV_SCRB_WRITE, chunk)), 0u);
    // The disk has 600 bytes and 512 are used, so another 512 do not fit. Nothing of the refused
    // chunk is stored: the file is still 512 bytes long after the close.
    EXPECT_EQ(put(a, scrb(CARDDRV_SCRB_WRITE, chunk)), CARDDRV_DISK_ERR_FULL) << "600 bytes of disk";
    std::vector<uint8_t> format(28, 0);
    // The file is held by device a, but it blocks formatting through b as well.
    EXPECT_EQ(ioctl(b, kFormat, format).error, DWORD(ERROR_BUSY));
    EXPECT_EQ(carddrv_disk_open_files(CARDDRV_LOGGER_DRIVER, 0), 1);
    // The device's close ends what it held.
    CloseHandle(a);
    // The handle was closed directly and not through close(), so it also has to leave the
    // fixture's list.
    handles.erase(std::find(handles.begin(), handles.end(), a));
    EXPECT_EQ(carddrv_disk_open_files(CARDDRV_LOGGER_DRIVER, 0), 0);
    EXPECT_EQ(carddrv_disk_get(CARDDRV_LOGGER_DRIVER, 0, "A.BIN", nullptr, 0), 512);
    // Mode 2 does not replace an existing file, whatever the case of the name; mode 1 then opens
    // it for reading.
    EXPECT_EQ(put(b, openRec(2, "a.bin")), CARDDRV_DISK_ERR_NAME_IN_USE);
    ASSERT_EQ(put(b, openRec(1, "a.bin")), 0u);
    std::vector<uint8_t> rd = scrb(CARDDRV_SCRB_READ);
    ASSERT_TRUE(ioctl(b, kGet, rd).ok);
    // The payload has the same shape as in a write: the count of 512 at 24 and the data from 28.
    // The word at 16 covers both, 4 + 512 = 516.
    EXPECT_EQ(word(rd, 24), 512u);
    EXPECT_EQ(word(rd, 16), 516u);
    EXPECT_EQ(rd[28], 0x5A);
    EXPECT_EQ(put(b, scrb(CARDDRV_SCRB_CLOSE)), 0u);

    std::vector<uint8_t> count(32, 0), name = words({0}, 32);
    ASSERT_TRUE(ioctl(b, kCount, count).ok);
    EXPECT_EQ(word(count, 4), 1u);
    // Word 0 of the request is the file's index. The name comes back at offset 16 in the case it
    // was created with, though it was last opened in lower case.
    ASSERT_TRUE(ioctl(b, kName, name).ok);
    EXPECT_STREQ(reinterpret_cast<char *>(&name[16]), "A.BIN");
    // With one file on the disk 0 is the only valid index, so 1 fails the request itself.
    std::vector<uint8_t> past = words({1}, 32);
    EXPECT_EQ(ioctl(b, kName, past).error, DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(ioctl(b, kFormat, format).ok);
    ASSERT_TRUE(ioctl(b, kCount, count).ok);
    EXPECT_EQ(word(count, 4), 0u);
}

TEST_F(CarddrvTest, LoggerRepliesInPlaceOfTheDisks)
{
    ASSERT_EQ(0, carddrv_logger_install(CARDDRV_LOGGER_DRIVER, 0, 0));
    // Installed with a size of 0, the card gets the default capacity, not an empty disk.
    EXPECT_EQ(carddrv_disk_capacity(CARDDRV_LOGGER_DRIVER, 0), uint64_t(CARDDRV_LOGGER_DISK_DEFAULT));
    HANDLE h = open("sxlogr0a.init");
    // The reply is for the second open request. Its other values return in the record as kind 3 at
    // offset 4, 0 at 8, 9 at 12 and the byte 44 at 24.
    CarddrvScrbReply r = {CARDDRV_SCRB_OPEN, 2, 3, 0, 9, 44};
    int id = carddrv_scrb_reply_add(CARDDRV_LOGGER_DRIVER, 0, &r);
    ASSERT_GE(id, 0);
    EXPECT_EQ(put(h, openRec(2, "A.BIN")), 0u) << "the first open is the disk's";
    EXPECT_EQ(put(h, scrb(CARDDRV_SCRB_CLOSE)), 0u);
    std::vector<uint8_t> rec = openRec(2, "B.BIN");
    ASSERT_TRUE(ioctl(h, kPut, rec).ok);
    EXPECT_EQ(word(rec, 4), 3u);
    EXPECT_EQ(word(rec, 8), 0u);
    EXPECT_EQ(word(rec, 12), 9u);
    EXPECT_EQ(rec[24], 44);
    EXPECT_EQ(carddrv_disk_get(CARDDRV_LOGGER_DRIVER, 0, "B.BIN", nullptr, 0), -1) << "not carried out";
    EXPECT_EQ(carddrv_scrb_reply_hits(CARDDRV_LOGGER_DRIVER, 0, id), 1);
    // The third open goes to the disk again, and since the replaced one opened nothing, the device
    // is free to hold a file. The hit count stays at 1.
    EXPECT_EQ(put(h, openRec(2, "C.BIN")), 0u);
    EXPECT_EQ(carddrv_scrb_reply_hits(CARDDRV_LOGGER_DRIVER, 0, id), 1);
    EXPECT_EQ(carddrv_scrb_reply_clear(CARDDRV_LOGGER_DRIVER, 0), 0);
    // Clearing drops the id as well, so asking for its hits gives -1 and not 0.
    EXPECT_EQ(carddrv_scrb_reply_hits(CARDDRV_LOGGER_DRIVER, 0, id), -1);
    EXPECT_EQ(carddrv_scrb_reply_add("none", 0, &r), -1);
}

} // namespace
