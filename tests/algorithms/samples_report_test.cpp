// Accessors and report writers of a decoded packet.
#include "algo_test_util.h"

#include <cjson/cJSON.h>

#include "samples_report.h"

namespace {

// A decoded classic frame from the waveform source.
std::unique_ptr<DigitalSamples> decoded_frame(bool remote = false)
{
    // The id 0x2A5, length 3 and bytes 11 22 33 set here are the values the JSON and print tests
    // look for.
    WaveFrame f;
    f.id = 0x2A5;
    f.dlc = 3;
    // A remote frame keeps its dlc of 3 and the bytes below, so a null data field in its report
    // comes from the remote bit, not from a zero length.
    f.rtr = remote;
    f.data[0] = 0x11;
    f.data[1] = 0x22;
    f.data[2] = 0x33;
    WaveConfig cfg;
    // The two halves differ, 5 high and 7 low, so a mix-up of the halves changes the combined
    // timestamp.
    cfg.timestamp_base = 0x0000000500000007ull;
    const WaveCapture cap = wave_capture(f, cfg);
    auto r = new_record();
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this helper
    // returns the record.
    EXPECT_EQ(PACKET_OK, parse(r.get(), cap.analysis.packets.at(0).bytes));
    return r;
}

TEST(SamplesReport, Accessors)
{
    auto r = decoded_frame();
    // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((uint64_t(r->timestamp_high) << 32) | r->timestamp_low, samples_timestamp(r.get()));
    EXPECT_EQ(0x5u, r->timestamp_high);
    EXPECT_EQ(1u, samples_nwords(r.get()));
    EXPECT_EQ(1, samples_has_words(r.get()));
    r->nwords = 0;
    EXPECT_EQ(0, samples_has_words(r.get()));
}

TEST(SamplesReport, FdfLevelIndexFindsTheFirstRunFromTheFdfBit)
{
    auto r = decoded_frame();
    // fdf_bit is signed and indexes bits below, so a negative value must stop the test here.
    ASSERT_GE(r->fdf_bit, 0);
    const uint32_t i = samples_fdf_level_index(r.get());
    const int32_t fdf_start = static_cast<int32_t>(r->bits[r->fdf_bit].start);
    // Together with the check on run i - 1 this pins the first match: run i starts at or after the
    // FDF bit, the run before it starts earlier.
    EXPECT_GE(static_cast<int32_t>(r->levels[i].start), fdf_start);
    ASSERT_GT(i, 0u);
    EXPECT_LT(static_cast<int32_t>(r->levels[i - 1].start), fdf_start);
    // Without an FDF bit (-1) nothing is looked up in the bit array.
    r->fdf_bit = -1;
    EXPECT_EQ(0u, samples_fdf_level_index(r.get()));
    // An index far past the decoded bits gets the same answer as -1.
    r->fdf_bit = 5000;
    EXPECT_EQ(0u, samples_fdf_level_index(r.get()));
}

TEST(SamplesReport, PrintBar)
{
    EXPECT_EQ("\n", capture_output([] { print_bar(1000, 0); }).out);
    // Three steps indent by ten columns and one step by four, which fits one column plus three for
    // each step; the sign of the value does not matter.
    EXPECT_EQ("          * \n", capture_output([] { print_bar(1000, -35); }).out); // 35 / 10 = 3
    EXPECT_EQ("    * \n", capture_output([] { print_bar(50, 7); }).out);        // at least one step
    EXPECT_EQ("    * \n", capture_output([] { print_bar(-5, -1); }).out);
}

TEST(SamplesReport, JsonDocumentIsValidAndHoldsRunsBitsAndHeader)
{
    auto r = decoded_frame();
    std::vector<char> out(1 << 20);
    const uint32_t n = samples_write_json(out.data(), static_cast<uint32_t>(out.size()), r.get());
    // The returned length leaves out the terminator.
    ASSERT_EQ(strlen(out.data()), n);
    cJSON* doc = cJSON_Parse(out.data());
    ASSERT_NE(nullptr, doc) << out.data();
    // n edges separate n + 1 runs of equal level.
    EXPECT_EQ(int(r->edge_count) + 1, cJSON_GetArraySize(cJSON_GetObjectItem(doc, "samples")));
    cJSON* packet = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "packets"), 0);
    ASSERT_NE(nullptr, packet);
    cJSON* bits = cJSON_GetObjectItem(packet, "bits");
    EXPECT_EQ(int(r->nbits), cJSON_GetArraySize(bits));
    EXPECT_EQ(0x2A5, cJSON_GetObjectItem(packet, "id")->valueint);
    EXPECT_EQ(3, cJSON_GetObjectItem(packet, "nbytes")->valueint);
    cJSON* data = cJSON_GetObjectItem(packet, "data");
    ASSERT_EQ(3, cJSON_GetArraySize(data));
    EXPECT_EQ(0x22, cJSON_GetArrayItem(data, 1)->valueint);
    int data_bits = 0;
    for (cJSON* b = bits->child; b; b = b->next) {
        // Only data bits carry byte_index, so its presence picks them out: 3 bytes x 8 = 24.
        if (cJSON_GetObjectItem(b, "byte_index")) {
            ++data_bits;
            EXPECT_STREQ("DATA", cJSON_GetObjectItem(b, "name")->valuestring);
        }
    }
    EXPECT_EQ(24, data_bits);
    EXPECT_EQ(1, cJSON_GetObjectItem(doc, "valid")->valueint);
    // Frees the whole tree, including packet, bits and data, which point into it.
    cJSON_Delete(doc);

    auto remote = decoded_frame(true);
    samples_write_json(out.data(), static_cast<uint32_t>(out.size()), remote.get());
    // The buffer is reused, but strstr stops at the new terminator and cannot match text left from
    // the first document.
    EXPECT_NE(nullptr, strstr(out.data(), "\"data\":null"));
}

TEST(SamplesReport, JsonNeverWritesPastItsCapacity)
{
    auto r = decoded_frame();
    for (uint32_t cap : {0u, 1u, 2u, 17u, 4096u}) {
        // The 64 extra bytes are a guard zone that must still hold '#' after the call.
        std::vector<char> out(cap + 64, '#');
        const uint32_t n = samples_write_json(out.data(), cap, r.get());
        if (cap > 0) {
            EXPECT_LT(n, cap);
            // A document cut short is still terminated, exactly at the returned length.
            EXPECT_EQ('\0', out[n]);
        } else {
            // With no capacity there is no room even for a terminator, so the guard check below
            // starts at byte 0.
            EXPECT_EQ(0u, n);
        }
        for (size_t i = cap; i < out.size(); ++i)
            ASSERT_EQ('#', out[i]) << cap;
    }
    EXPECT_EQ(0u, samples_write_json(nullptr, 100, r.get()));
}

TEST(SamplesReport, PrintPacketShowsHeaderBitsRunsAndEvents)
{
    auto r = decoded_frame();
    const std::string out = capture_output([&] { samples_print_packet(r.get()); }).out;
    EXPECT_NE(std::string::npos, out.find(" ID: 2a5 IDE: 0 RTR: 0\n  FDF: 0 BRS: 0 ESI: 0 DLC: 3\n  DATA\n"));
    EXPECT_NE(std::string::npos, out.find(" B:01  22 "));
    EXPECT_NE(std::string::npos, out.find("  TS:0x00000005"));
    EXPECT_NE(std::string::npos, out.find("DATA0:(0)"));
    EXPECT_NE(std::string::npos, out.find("BASE_ID(10)"));
    EXPECT_NE(std::string::npos, out.find(" SOF: "));
    EXPECT_NE(std::string::npos, out.find(" DONE     1\n"));
    // one line per committed bit and per level run
    size_t bit_lines = 0;
    // Searching on from at + 1 counts each marker once.
    for (size_t at = out.find("[ ST "); at != std::string::npos; at = out.find("[ ST ", at + 1))
        ++bit_lines;
    EXPECT_EQ(r->nbits, bit_lines);
    // an adjust kind outside the table prints ERR
    r->bits[0].seg1_adjust = 9;
    EXPECT_NE(std::string::npos, capture_output([&] { samples_print_packet(r.get()); }).out.find("ERR ]"));
}

TEST(SamplesReport, TracePrintsOneLinePerWord)
{
    prime_btl();
    auto r = new_record();
    const std::vector<uint8_t> p = packet_of({S(0, 0xFF), S(1, 0xF0), BSP(S_DATA, 2), BTL(BTL_SEG1), EV(EVENT_RXSP | EVENT_SYNC)});
    // The switch is not tied to a record, so it stays on until cleared and would add output to
    // later captures.
    samples_set_trace(1);
    const std::string out = capture_output([&] { EXPECT_EQ(PACKET_OK, parse(r.get(), p)); }).out;
    samples_set_trace(0);
    // 0xF0 prints from its top bit down: four ones, then four zeros as '+'.
    EXPECT_NE(std::string::npos, out.find("|   16 ----++++\n")) << out; // (1 + 1) x 8 samples, 1 as '-'
    EXPECT_NE(std::string::npos, out.find("BSP:    S_DATA  M_RX 2\n"));
    EXPECT_NE(std::string::npos, out.find("BTL:   SEG1"));
    // Both flags sit in one event word and share one line.
    EXPECT_NE(std::string::npos, out.find("EVENT:  RXSP   SYNC(12)  \n"));
    EXPECT_EQ("", capture_output([&] { parse(r.get(), p); }).out); // off again
}

} // namespace
