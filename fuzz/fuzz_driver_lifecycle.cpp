// The life of a handle under driver replies as a broken or hostile driver could give them: each
// run installs the simulated card afresh, starts the library, opens a channel, sets its bus
// parameters, goes on bus, reads, reports status and channel information, goes off bus, closes
// and shuts down, while every reply and every record the library reads may be shaped by the
// input. Every run pays what the library must do here: the thread an open starts and a close
// ends, and the moment bus on gives the controller; fuzz_driver_replies covers the calls of an
// open handle many times faster.
//
// Input, read in order (missing bytes read as zero): up to 8 carddrv rules (driver_fuzz.h);
// bytes written over the card information and the channel information replies; open flags and
// driver records (any 22 bytes) queued for the open device after bus on. Every export called
// must answer with a result the library defines, and after the shutdown no handle, thread or
// device of the process may be left.
#include "driver_fuzz.h"

namespace {

void patchInfo(FuzzedDataProvider &in)
{
    const uint8_t which = in.ConsumeIntegral<uint8_t>();
    if (which & 1) {
        uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 375);
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 376 - offset));
        carddrv_card_set_info(kBase, 0, offset, bytes.data(), uint32_t(bytes.size()));
    }
    if (which & 2) {
        uint32_t channel = which & 4 ? 1 : 0;
        uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 319);
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 320 - offset));
        carddrv_channel_set_info(kBase, 0, channel, offset, bytes.data(), uint32_t(bytes.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) {
        return 0;
    }
    FuzzedDataProvider in(data, size);
    carddrv_rules_clear();
    canifUnloadLibrary();
    carddrv_install_default();
    carddrv_log_set_mask(0); // nothing here reads the request log
    sxplat_debug_clear();
    const size_t handlesBefore = sxplat_live_handles();
    const size_t threadsBefore = sxplat_live_threads();

    addRules(in);
    patchInfo(in);
    const uint32_t openFlags = in.ConsumeIntegral<uint32_t>() & canOPEN_VALID_FLAGS;
    const std::vector<uint8_t> records = takeRecords(in);

    uint32_t count = 0;
    int32_t r = canifEnumHardwareEx(&count);
    expectStatus("canifEnumHardwareEx", r);
    if (r == canOK && count > 64) {
        fault("canifEnumHardwareEx count", int32_t(count));
    }
    for (int32_t ch = 0; ch < int32_t(count) && ch < 2; ++ch) {
        char name[64];
        expectStatus("canifEnumHardware", canifEnumHardware(ch, 0, nullptr, name, sizeof name, nullptr, nullptr));
    }
    channelInformation(0, -1, 0);

    int32_t h = canifOpenInternal(0, 1, 0, openFlags);
    if (h >= 64 || (h < 0 && !definedError(h))) {
        fault("canifOpenInternal", h);
    }
    if (h >= 0) {
        expectStatus("canifSetBusParams", canifSetBusParams(h, 500000, 13, 2, 1, 1, 0));
        expectStatus("canifSetBusParamsFd", canifSetBusParamsFd(h, 2000000, 15, 4, 4));
        expectStatus("canifBusOn", canifBusOn(h));
        injectRecords(records);
        const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        expectStatus("canifWrite", canifWrite(h, 0x123, payload, 8, canMSG_STD));
        readEverything(h);
        channelInformation(0, h, 0);
        expectStatus("canifBusOff", canifBusOff(h));
        // Nothing left to acknowledge, so the close does not wait for it.
        expectStatus("canifFlushTransmitQueue", canifFlushTransmitQueue(h));
        expectStatus("canifClose", canifClose(h));
    }
    carddrv_rules_clear();
    expectStatus("canifUnloadLibrary", canifUnloadLibrary());
    if (sxplat_live_handles() != handlesBefore) {
        fault("live handles after the shutdown", int32_t(sxplat_live_handles() - handlesBefore));
    }
    if (sxplat_live_threads() != threadsBefore) {
        fault("live threads after the shutdown", int32_t(sxplat_live_threads() - threadsBefore));
    }
    if (carddrv_open_devices() != 0) {
        fault("devices left open", int32_t(carddrv_open_devices()));
    }
    return 0;
}
