// Driver replies to the calls of an open handle, as a broken or hostile driver could give them:
// reading, waiting, status, statistics, transmit, control codes and channel information, while
// every reply and every record the library reads may be shaped by the input.
//
// The library is started and channel 0 opened and put on bus once, for all runs (a raw device
// of channel 1 on the same bus acknowledges its frames): opening and going on bus cost a thread
// start and the moment the controller is given to join the bus, which fuzz_driver_lifecycle pays
// in every run. Each run sets its handle modes, adds its rules and records, makes its calls, and
// then the target puts back what a run changes: no rule, the default modes, empty queues in the
// driver and in the library, cleared counters.
//
// Input, read in order (missing bytes read as zero): up to 8 carddrv rules (driver_fuzz.h); a
// byte of handle modes for the run (acknowledgements asked for or delivered, echoes, local
// acknowledgements, extended by default, access errors reported, raw events); a word whose bits
// skip channel-information items; driver records (any 22 bytes) queued for the handle's device.
// Every export called must answer with a result the library defines, and a run may leave no
// handle, thread or device behind.
#include "driver_fuzz.h"

namespace {

constexpr uint32_t kOpenModeCode = 0x80002914u, kActivateCode = 0x80002048u;

struct Session {
    int32_t handle = -1;
    HANDLE peer = INVALID_HANDLE_VALUE;
    size_t handles = 0;
    size_t threads = 0;
};
Session session;

void sessionEnd()
{
    if (session.peer != INVALID_HANDLE_VALUE) {
        CloseHandle(session.peer);
        session.peer = INVALID_HANDLE_VALUE;
    }
    canifUnloadLibrary();
    session.handle = -1;
}

void expectOk(const char *what, int32_t r)
{
    if (r != canOK) {
        fault(what, r);
    }
}

// The second channel's device in CAN FD mode on bus, so that the handle's frames are carried.
HANDLE openPeer()
{
    HANDLE peer = CreateFileA("\\\\.\\sxpcie0b.init", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    uint8_t mode[48] = {1, 0, 0, 0, 1}; // set (operation 1) CAN FD (mode 1)
    DWORD n = 0;
    if (peer == INVALID_HANDLE_VALUE ||
        !DeviceIoControl(peer, kOpenModeCode, mode, sizeof mode, mode, sizeof mode, &n, nullptr) ||
        !DeviceIoControl(peer, kActivateCode, nullptr, 0, nullptr, 0, &n, nullptr)) {
        fault("the peer device", int32_t(GetLastError()));
    }
    return peer;
}

void sessionStart()
{
    carddrv_rules_clear();
    canifUnloadLibrary();
    carddrv_install_default();
    carddrv_log_set_mask(0); // nothing here reads the request log
    uint32_t count = 0;
    expectOk("canifEnumHardwareEx", canifEnumHardwareEx(&count));
    int32_t h = canifOpenInternal(0, 1, 0, canOPEN_FD);
    if (h < 0) {
        fault("canifOpenInternal", h);
    }
    expectOk("canifSetBusParams", canifSetBusParams(h, 500000, 13, 2, 1, 1, 0));
    expectOk("canifSetBusParamsFd", canifSetBusParamsFd(h, 2000000, 15, 4, 4));
    expectOk("canifBusOn", canifBusOn(h));
    session.peer = openPeer();
    session.handle = h;
    session.handles = sxplat_live_handles();
    session.threads = sxplat_live_threads();
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(sessionEnd);
    }
}

void ioctlByte(int32_t h, uint32_t code, uint8_t value)
{
    expectStatus("canifIoCtl", canifIoCtl(h, code, &value, 1));
}

void setModes(int32_t h, uint8_t modes)
{
    ioctlByte(h, canIOCTL_SET_TXACK, uint8_t(modes & 3)); // 3 is no mode and changes nothing
    ioctlByte(h, canIOCTL_SET_ECHO_DELIVERY, (modes >> 2) & 1);
    ioctlByte(h, canIOCTL_SET_LOCAL_TXACK, (modes >> 3) & 1);
    expectStatus("canifIoCtl", canifIoCtl(h, (modes & 0x10) ? canIOCTL_SET_EXT_DEFAULT : canIOCTL_SET_STD_DEFAULT,
                                          nullptr, 0));
    ioctlByte(h, canIOCTL_SET_ACCESS_ERROR_REPORT, (modes >> 5) & 1);
    ioctlByte(h, canIOCTL_SET_RAW_EVENTS, (modes >> 6) & 1);
}

// What a run leaves goes, with no rule standing, so that the next run starts as the first did.
void resetHandle(int32_t h)
{
    carddrv_rules_clear();
    setModes(h, 0);
    expectOk("canifFlushTransmitQueue", canifFlushTransmitQueue(h));
    expectOk("canifIoCtl", canifIoCtl(h, canIOCTL_DISCARD_TX, nullptr, 0));
    expectOk("canifIoCtl", canifIoCtl(h, canIOCTL_DISCARD_RX, nullptr, 0));
    expectOk("canifIoCtl", canifIoCtl(h, canIOCTL_RESET_ERROR_STATE, nullptr, 0));
    carddrv_tx_clear(kBase, 0, 0);
    uint8_t record[kRecordBytes];
    DWORD n = 0;
    while (ReadFile(session.peer, record, sizeof record, &n, nullptr) && n != 0) {
    }
    sxplat_debug_clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) {
        return 0;
    }
    if (session.handle < 0) {
        sessionStart();
    }
    const int32_t h = session.handle;
    FuzzedDataProvider in(data, size);
    addRules(in);
    const uint8_t modes = in.ConsumeIntegral<uint8_t>();
    const uint32_t skip = in.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> records = takeRecords(in);

    setModes(h, modes);
    injectRecords(records);
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    expectStatus("canifWrite", canifWrite(h, 0x123, payload, 8, canMSG_STD));
    readEverything(h);
    channelInformation(0, h, skip);
    resetHandle(h);

    if (sxplat_live_handles() != session.handles) {
        fault("live handles after the run", int32_t(sxplat_live_handles() - session.handles));
    }
    if (sxplat_live_threads() != session.threads) {
        fault("live threads after the run", int32_t(sxplat_live_threads() - session.threads));
    }
    if (carddrv_open_devices() != 2) {
        fault("devices open after the run", int32_t(carddrv_open_devices()));
    }
    return 0;
}
