// Frames through K channel pairs at once, K = 1, 2, 4, 8: K cards, each with its two channels on a
// bus of its own, and K threads, each moving classic 8-byte frames from one channel of its card to
// the other, through the library and through the device calls alone. items_per_second is the
// aggregate of all K threads. The ratios: each way's aggregate at K against its own at K = 1 (K
// would be perfect scaling), and the library's time a frame against the device calls' at each K.
#include "bench_report.h"
#include "frame_moves.h"

namespace {

constexpr uint32_t kCards = 8;
const int kPairs[] = {1, 2, 4, 8};

HANDLE devices[kCards][2];
int32_t handles[kCards][2];

// Eight cards of two channels in the slots of one driver, card k wired to bus k + 1.
void installCards()
{
    carddrv_reset();
    if (carddrv_driver_add(CARDDRV_DEFAULT_DRIVER) != 0 ||
        carddrv_reg_add_driver(CARDDRV_DEFAULT_DRIVER, CARDDRV_DEFAULT_DRIVER, kCards) != 0)
        bench::fail("cannot install the driver");
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    for (uint32_t slot = 0; slot < kCards; ++slot) {
        cfg.serial = CARDDRV_DEFAULT_SERIAL + slot;
        if (carddrv_card_add(CARDDRV_DEFAULT_DRIVER, slot, &cfg) != 0)
            bench::fail("cannot add a card", long(slot));
        for (uint32_t ch = 0; ch < 2; ++ch)
            if (carddrv_channel_set_bus(CARDDRV_DEFAULT_DRIVER, slot, ch, slot + 1) != 0)
                bench::fail("cannot wire a channel", long(slot));
    }
}

void setUpDevices(const benchmark::State &state)
{
    installCards();
    for (int k = 0; k < state.threads(); ++k)
        for (uint32_t ch = 0; ch < 2; ++ch)
            devices[k][ch] = bench::openDevice(uint32_t(k), ch);
}

void tearDownDevices(const benchmark::State &state)
{
    for (int k = 0; k < state.threads(); ++k)
        for (HANDLE h : devices[k])
            CloseHandle(h);
}

void setUpLibrary(const benchmark::State &state)
{
    canifUnloadLibrary();
    installCards();
    uint32_t count = 0;
    if (canifEnumHardwareEx(&count) != canOK || count != 2 * kCards)
        bench::fail("the channels are not listed", long(count));
    // The list holds the cards in slot order, each card's channels in turn; a frame that does not
    // arrive on the second of its pair stops the bench.
    for (int k = 0; k < state.threads(); ++k)
        for (int32_t ch = 0; ch < 2; ++ch)
            handles[k][ch] = bench::openHandle(2 * k + ch);
}

void tearDownLibrary(const benchmark::State &state)
{
    for (int k = 0; k < state.threads(); ++k)
        for (int32_t h : handles[k])
            canifClose(h);
    canifUnloadLibrary();
}

void BM_PairsDeviceCalls(benchmark::State &state)
{
    const int k = state.thread_index();
    const bench::Records frame = bench::encode(bench::kClassic8, 0x123);
    for (auto _ : state)
        bench::moveByDevice(devices[k][0], devices[k][1], frame);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PairsLibrary(benchmark::State &state)
{
    const int k = state.thread_index();
    for (auto _ : state)
        bench::moveByLibrary(handles[k][0], handles[k][1], bench::kClassic8);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void pairs(benchmark::internal::Benchmark *b)
{
    for (int k : kPairs)
        b->Threads(k);
    b->UseRealTime();
}

BENCHMARK(BM_PairsDeviceCalls)->Apply(pairs)->Setup(setUpDevices)->Teardown(tearDownDevices);
BENCHMARK(BM_PairsLibrary)->Apply(pairs)->Setup(setUpLibrary)->Teardown(tearDownLibrary);

bool print(const bench::Figures &f)
{
    auto rate = [&](const char *name, int k) {
        return f.counter(std::string(name) + "/threads:" + std::to_string(k), "items_per_second");
    };
    const double library1 = rate("BM_PairsLibrary", 1), device1 = rate("BM_PairsDeviceCalls", 1);
    bool any = false;
    for (int k : kPairs) {
        const double library = rate("BM_PairsLibrary", k), device = rate("BM_PairsDeviceCalls", k);
        if (library <= 0 || device <= 0)
            continue;
        std::printf("K = %d: library %.2f M frames/s (%.2fx K = 1), device calls %.2f M frames/s (%.2fx K = 1), "
                    "library %.2fx the device calls' time a frame\n",
                    k, library * 1e-6, library1 > 0 ? library / library1 : 0.0, device * 1e-6,
                    device1 > 0 ? device / device1 : 0.0, device / library);
        any = true;
    }
    return any;
}

constexpr const char *kMeaning =
    "aggregate frames/s of K threads on K buses; \"x K = 1\" is that aggregate over the same way's\n"
    "at K = 1, K itself being perfect scaling and below 1 a loss; the last figure is the device\n"
    "calls' aggregate over the library's: the library's time a frame over theirs, 1.00 adding nothing";

} // namespace

SXBENCH_MAIN(print, kMeaning)
