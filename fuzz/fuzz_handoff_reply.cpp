// The client's reading of a share port's answer, with the answer cut into reads as the network
// cuts it and the connection reporting it (NetPort's data trigger: the bytes before the marker
// come as they arrive; the bytes of the marker that complete it are not offered):
// - a read is refused exactly when the bytes before the marker hold one that no hand-off has;
// - the kept text stays within its limit;
// - when the marker arrives, the text kept is what came before the marker (when that fits in
//   the limit), and the port read from it is the one the whole answer names.
#include "core/share/admission.h"
#include "core/share/handoff_reply.h"
#include "core/text/text_watch.h"
#include "fuzz_input.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool mayBeHandoff(char c)
{
    const char l = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return (c >= '0' && c <= '9') || c == ' ' || c == '\r' || c == '\n' || c == '\t'
           || std::string_view("quorvent").find(l) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::vector<std::size_t> sizes = input.blockSizes();
    const std::string_view answer = input.rest();

    share::HandoffReply reply;
    text::TextWatch marker(share::kHandoffMarker, true);
    std::size_t reported = 0;    // of `seen`, the bytes offered to the reply
    for (const std::string_view read : fuzz::blocks(answer, sizes)) {
        std::size_t markerEnd = 0;
        for (std::size_t i = 0; i < read.size() && markerEnd == 0; ++i)
            if (marker.step(read[i]))
                markerEnd = i + 1;
        // What the connection offers from this read: up to the marker's start, when the marker
        // ends here, else all of it.
        const std::size_t readStart = std::size_t(read.data() - answer.data());
        const std::size_t upTo = markerEnd == 0 ? readStart + read.size()
                                                : std::max(reported, readStart + markerEnd - share::kHandoffMarker.size());
        const std::string_view offered = answer.substr(reported, upTo - reported);
        if (!offered.empty()) {
            const bool taken = reply.take(offered);
            FUZZ_CHECK(taken == std::all_of(offered.begin(), offered.end(), mayBeHandoff));
            if (!taken)
                return 0;   // a telnet host: the attempt ends
        }
        reported = upTo;
        // Beyond the limit, only what may be the marker's first letters.
        FUZZ_CHECK(reply.text().size() < share::HandoffReply::kTextLimit + share::kHandoffMarker.size());
        if (markerEnd == 0)
            continue;
        reply.markerArrived(readStart + markerEnd - upTo);
        FUZZ_CHECK(reply.text().size() <= share::HandoffReply::kTextLimit);
        const std::size_t end = readStart + markerEnd;
        const std::string_view before = answer.substr(0, end - share::kHandoffMarker.size());
        if (before.size() <= share::HandoffReply::kTextLimit && reply.text() != before) {
            std::fprintf(stderr, "kept \"%s\", before the marker \"%s\"\n", reply.text().c_str(), std::string(before).c_str());
            std::abort();
        }
        const auto port = reply.port();
        if (before.size() <= share::HandoffReply::kTextLimit)
            FUZZ_CHECK(port == share::sessionPortOf(answer.substr(0, end)));
        if (port)
            FUZZ_CHECK(*port != 0);
        return 0;
    }
    return 0;
}
