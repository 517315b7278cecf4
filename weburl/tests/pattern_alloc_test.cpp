// Matching runs for every command call a page makes, so it must not touch
// the heap. This binary counts heap allocations through a replaced global
// operator new; it is its own executable so that the counter cannot
// disturb other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "weburl/glob.hpp"
#include "weburl/pattern.hpp"
#include "weburl/url.hpp"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace weburl {
namespace {

TEST(Allocation, MatchingAllocatesNothing) {
    const auto panel = UrlPattern::compile("https://app.tolva.ir");
    const auto site = UrlPattern::compile("https://*.tolva.ir");
    const auto detailed = UrlPattern::compile("http*://*:*@*.example:8*/a/*/c?q=*#*x");
    ASSERT_TRUE(panel && site && detailed);
    const Glob glob = Glob::compile("tolva-battle-*");
    const auto url = parse("https://user:p@a.b.tolva.ir/app/rix?next=1#x");
    const auto other = parse("https://u:p@h.example:8443/a/b/c?q=1#yx");
    ASSERT_TRUE(url && other);

    const long before = g_allocations.load();
    const bool results[] = {
        panel->matches(*url), site->matches(*url), detailed->matches(*url), detailed->matches(*other),
        glob.matches("tolva-battle-3"), glob.matches("private-1"),
    };
    const long after = g_allocations.load();

    EXPECT_EQ(after - before, 0);
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_FALSE(results[2]);
    EXPECT_TRUE(results[3]);
    EXPECT_TRUE(results[4]);
    EXPECT_FALSE(results[5]);
}

}  // namespace
}  // namespace weburl
