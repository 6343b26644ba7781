// The bitrate estimate as the Windows DLL computes it, against the straightforward computation in
// IEEE double: built from the DLL's own oscommon objects, with their flags, and run under wine by
// scripts/wine-host.sh. The histograms turn on the last bit of a term, where arithmetic in other
// than double precision picks another period.
//
// Usage: estimate_check   (exit status 0 when every estimate is the straightforward one)
#include <stdio.h>
#include <string.h>

#include <memory>

#include "autobaud.h"
#include "reference_estimate.h"

int main()
{
    std::unique_ptr<AutobaudHistogram> h(new AutobaudHistogram);
    int differ = 0;
    const int cases = 1000;
    for (int k = 0; k < cases; ++k) {
        memset(h.get(), 0, sizeof *h);
        mirrored_combs(h->bins, static_cast<uint32_t>(k));
        const DiagBitrateResult want = straightforward_estimate(h->bins, 8);
        DiagBitrateResult got;
        memset(&got, 0, sizeof got);
        autobaud_histogram_estimate(h.get(), 8, &got);
        if (memcmp(&want.bitrate, &got.bitrate, sizeof want.bitrate) != 0 || want.confidence != got.confidence) {
            if (differ < 5)
                printf("histogram %d: want %.17g kbit/s %d %%, got %.17g kbit/s %d %%\n", k, want.bitrate,
                       want.confidence, got.bitrate, got.confidence);
            ++differ;
        }
    }
    printf("estimate check: %d of %d estimates differ from the straightforward computation\n", differ, cases);
    return differ == 0 ? 0 : 1;
}
