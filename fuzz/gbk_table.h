#pragma once
// A stand-in for code page 936 with the same shape (the real table comes from the system's
// converter, which the core layer does not use): most lead and trail pairs are characters, some
// are not, and each character has exactly one pair, so that decoded text can be put back into
// bytes.
#include "core/text/stream_decoder.h"

#include <map>
#include <memory>
#include <utility>

namespace fuzz {

struct GbkStandIn {
    std::shared_ptr<const text::DoubleByteTable> table;
    std::map<char32_t, std::pair<std::uint8_t, std::uint8_t>> pairOf;
};

inline const GbkStandIn &gbkStandIn()
{
    static const GbkStandIn standIn = [] {
        auto table = std::make_shared<text::DoubleByteTable>();
        GbkStandIn made;
        char32_t next = 0x4E00;
        for (int lead = text::DoubleByteTable::kFirstLead; lead <= text::DoubleByteTable::kLastLead; ++lead) {
            for (int trail = text::DoubleByteTable::kFirstTrail; trail <= text::DoubleByteTable::kLastTrail; ++trail) {
                if (!text::DoubleByteTable::isTrail(std::uint8_t(trail)) || (lead * 7 + trail) % 11 == 0)
                    continue;   // no character here
                table->at(std::uint8_t(lead), std::uint8_t(trail)) = next;
                made.pairOf[next] = {std::uint8_t(lead), std::uint8_t(trail)};
                ++next;
            }
        }
        table->single80 = U'\u20AC';
        made.table = std::move(table);
        return made;
    }();
    return standIn;
}

} // namespace fuzz
