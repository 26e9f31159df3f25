#pragma once
// Hand-offs an address did not use: a session port handed to it that no client of its reached
// in time. An address that keeps reconnecting without using them waits longer before each next
// one (1 s, 2 s, 4 s and so on, at most a minute), and comes after the addresses with fewer
// misses, so that many such addresses cannot keep a newcomer from every slot. A hand-off used
// takes one miss off; an address with no miss for kForgetMs is forgotten.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace share {

class UnusedHandoffs {
public:
    static constexpr std::int64_t kFirstWaitMs = 1000;
    static constexpr std::int64_t kLongestWaitMs = 60'000;
    static constexpr std::int64_t kForgetMs = 10 * 60'000;
    // Addresses remembered at most; past it, the one whose last miss is oldest goes.
    static constexpr std::size_t kMostAddresses = 4096;

    void missed(std::string_view address, std::int64_t nowMs);
    void used(std::string_view address);
    int misses(std::string_view address, std::int64_t nowMs) const;
    // The address's wait after its last miss is over (always, with no miss).
    bool mayHaveOne(std::string_view address, std::int64_t nowMs) const;
    std::size_t addresses() const { return m_records.size(); }

private:
    struct Record {
        int misses = 0;
        std::int64_t lastMissMs = 0;
    };
    static std::int64_t waitAfter(int misses);
    const Record *live(std::string_view address, std::int64_t nowMs) const;
    void forgetOldest();

    std::map<std::string, Record, std::less<>> m_records;
};

} // namespace share
