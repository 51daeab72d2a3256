#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loam/net/zuIPAddress.h"
#include "loam/netobjects/zuGatherBudget.h"

namespace {

constexpr std::size_t kMiB = zuGatherBudget::kMiB;

// Each bound alone, and the process's for all connections together; what a
// refused take asks for is not taken at all.
TEST(zuGatherBudget, EachBoundRefusesTheBytesThatWouldPassIt) {
  const std::size_t base = zuGatherBudget::processTaken();
  {
    zuGatherBudget one;
    EXPECT_TRUE(one.take(64 * 1024, 25 * kMiB));
    EXPECT_TRUE(one.take(0, kMiB - 64 * 1024));
    EXPECT_EQ(one.taken(), zuGatherBudget::kConnectionLimit);
    EXPECT_FALSE(one.take(1, 0));  // the connection's bound
    one.give(0, kMiB);
    EXPECT_TRUE(one.take(kMiB, 0));
  }
  EXPECT_EQ(zuGatherBudget::processTaken(), base);  // given back when it goes

  // Large bytes fill the process only up to the large limit; small records
  // still find room beyond it, up to the process limit.
  std::vector<std::unique_ptr<zuGatherBudget>> connections;
  const auto takeOnANewConnection = [&](std::size_t small, std::size_t large) {
    connections.push_back(std::make_unique<zuGatherBudget>());
    return connections.back()->take(small, large);
  };
  while (takeOnANewConnection(0, 20 * kMiB)) {
  }
  EXPECT_LE(zuGatherBudget::processTaken(), zuGatherBudget::kLargeLimit);
  EXPECT_GT(zuGatherBudget::processTaken() + 20 * kMiB, zuGatherBudget::kLargeLimit);
  EXPECT_FALSE(takeOnANewConnection(1024, 20 * kMiB));  // nothing of it is taken
  while (takeOnANewConnection(10 * kMiB, 0)) {
  }
  EXPECT_GT(zuGatherBudget::processTaken(), zuGatherBudget::kLargeLimit);
  EXPECT_LE(zuGatherBudget::processTaken(), zuGatherBudget::kProcessLimit);
  EXPECT_GT(zuGatherBudget::processTaken() + 10 * kMiB, zuGatherBudget::kProcessLimit);
  EXPECT_FALSE(zuGatherBudget::takeProcess(10 * kMiB, false));
  connections.clear();
  EXPECT_EQ(zuGatherBudget::processTaken(), base);
}

// One source holds at most its share of the large bytes, on connections
// and buffers together: past it its takes are refused while other sources
// are served. An IPv6 peer counts by its /64; small bytes have a share of
// their own.
TEST(zuGatherBudget, OneSourceHoldsAtMostItsShareOfTheLargeBytes) {
  const std::size_t base = zuGatherBudget::processTaken();
  const zuIPAddress v4("192.0.2.7");
  const zuIPAddress v6("2001:db8:1:2::5");
  struct Case {
    const char* peer;
    bool sameSource;
  } const cases[] = {
      {"192.0.2.7", true},
      {"192.0.2.8", false},
      {"2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:3::5", false},
  };
  for (const zuIPAddress& first : {v4, v6}) {
    for (const Case& c : cases) {
      const zuIPAddress other(c.peer);
      if (other.isIPv4() != first.isIPv4()) continue;
      SCOPED_TRACE(first.toString() + " then " + c.peer);
      zuGatherBudget one;
      zuGatherBudget two;
      one.setSource(first);
      two.setSource(first);
      EXPECT_TRUE(one.take(64 * 1024, 25 * kMiB));
      EXPECT_TRUE(zuGatherBudget::takeProcess(5 * kMiB, true, zuGatherBudget::sourceOf(first)));
      EXPECT_TRUE(two.take(0, 10 * kMiB));
      EXPECT_EQ(zuGatherBudget::sourceTaken(first), zuGatherBudget::kSourceLargeLimit);
      EXPECT_FALSE(two.take(0, 1));  // the share, not the connection's bound
      EXPECT_FALSE(zuGatherBudget::takeProcess(1, true, zuGatherBudget::sourceOf(first)));
      EXPECT_TRUE(two.take(1024, 0));
      zuGatherBudget third;
      third.setSource(other);
      EXPECT_EQ(third.take(0, kMiB), !c.sameSource);
      // What the process holds but the share refused is nothing.
      EXPECT_EQ(
          zuGatherBudget::processTaken(),
          base + 64 * 1024 + zuGatherBudget::kSourceLargeLimit + 1024 + (c.sameSource ? 0 : kMiB));
      zuGatherBudget::giveProcess(5 * kMiB, zuGatherBudget::sourceOf(first));
      EXPECT_TRUE(two.take(0, 5 * kMiB));
    }
    EXPECT_EQ(zuGatherBudget::sourceTaken(first), 0u);
    EXPECT_EQ(zuGatherBudget::processTaken(), base);
  }
  // Without a source only the process's bounds hold.
  zuGatherBudget a;
  zuGatherBudget b;
  EXPECT_TRUE(a.take(0, 25 * kMiB));
  EXPECT_TRUE(b.take(0, 25 * kMiB));
}

// Small bytes too: one source holds at most its share of them, on all its
// connections together, whatever room the process has; its large share and
// other sources are not touched. Only the process's bounds let others give
// way (withinOwnBounds).
TEST(zuGatherBudget, OneSourceHoldsAtMostItsShareOfTheSmallBytes) {
  const std::size_t base = zuGatherBudget::processTaken();
  const zuIPAddress source("192.0.2.7");
  {
    zuGatherBudget one;
    zuGatherBudget two;
    zuGatherBudget other;
    one.setSource(source);
    two.setSource(zuIPAddress("192.0.2.7"));
    other.setSource(zuIPAddress("192.0.2.8"));
    EXPECT_TRUE(one.take(zuGatherBudget::kSourceSmallLimit - 1024, 0));
    EXPECT_TRUE(two.take(1024, 0));
    EXPECT_EQ(zuGatherBudget::sourceSmallTaken(source), zuGatherBudget::kSourceSmallLimit);
    EXPECT_FALSE(two.withinOwnBounds(1, 0));
    EXPECT_FALSE(two.take(1, 0));
    EXPECT_FALSE(two.take(1, kMiB));  // nothing of it is taken
    EXPECT_TRUE(two.withinOwnBounds(0, kMiB));
    EXPECT_TRUE(two.take(0, kMiB));
    EXPECT_TRUE(other.withinOwnBounds(1024, 0));
    EXPECT_TRUE(other.take(1024, 0));
    EXPECT_EQ(zuGatherBudget::processTaken(),
              base + zuGatherBudget::kSourceSmallLimit + kMiB + 1024);
  }
  EXPECT_EQ(zuGatherBudget::sourceSmallTaken(source), 0u);
  EXPECT_EQ(zuGatherBudget::sourceTaken(source), 0u);
  EXPECT_EQ(zuGatherBudget::processTaken(), base);
}

// The server trims the C heap only after large gathering: small records and
// refused takes leave no mark, and asking clears it.
TEST(zuGatherBudget, OnlyTakenLargeBytesLeaveAMark) {
  (void)zuGatherBudget::largeTakenSinceLastAsked();
  zuGatherBudget one;
  EXPECT_TRUE(one.take(64 * 1024, 0));
  EXPECT_TRUE(zuGatherBudget::takeProcess(1024, false));
  EXPECT_FALSE(one.take(0, zuGatherBudget::kConnectionLimit));
  EXPECT_FALSE(zuGatherBudget::largeTakenSinceLastAsked());
  EXPECT_TRUE(one.take(0, kMiB));
  EXPECT_TRUE(zuGatherBudget::largeTakenSinceLastAsked());
  EXPECT_FALSE(zuGatherBudget::largeTakenSinceLastAsked());
  EXPECT_TRUE(zuGatherBudget::takeProcess(kMiB, true));
  EXPECT_TRUE(zuGatherBudget::largeTakenSinceLastAsked());
  zuGatherBudget::giveProcess(kMiB + 1024);
}

// With the large room full, the exchange that brought the fewest wire bytes
// lately, of the source that holds the most, is asked to give way; its owner
// gives its bytes back and the asker's room comes. An asker of the heaviest
// source itself gets no room.
TEST(zuGatherBudget, FullLargeRoomTakesFromTheHeaviestSourcesQuietestExchange) {
  const std::size_t base = zuGatherBudget::processTaken();
  ASSERT_EQ(base, 0u);
  const int loud = 1;
  const int quiet = 2;
  const int other = 3;
  zuGatherBudget a1;
  zuGatherBudget a2;
  zuGatherBudget b;
  zuGatherBudget asker;
  a1.setSource(zuIPAddress("192.0.2.1"));
  a2.setSource(zuIPAddress("192.0.2.1"));
  b.setSource(zuIPAddress("192.0.2.2"));
  asker.setSource(zuIPAddress("192.0.2.3"));
  ASSERT_TRUE(a1.take(0, 20 * kMiB));
  a1.noteChunk(&loud, 500000, 20 * kMiB);
  ASSERT_TRUE(a2.take(0, 20 * kMiB));
  a2.noteChunk(&quiet, 2000, 20 * kMiB);
  ASSERT_TRUE(b.take(0, 25 * kMiB));
  b.noteChunk(&other, 100, 25 * kMiB);
  ASSERT_TRUE(asker.take(0, 15 * kMiB));
  EXPECT_FALSE(asker.take(0, kMiB));

  // The heaviest source's own chunk makes no one give way.
  EXPECT_FALSE(zuGatherBudget::makeRoom(a1, 0, kMiB, 0));
  EXPECT_FALSE(a1.hasGivers() || a2.hasGivers() || b.hasGivers());

  // The owner of the quiet exchange gives it up when asked.
  std::thread owner([&] {
    for (int n = 0; n < 10000 && !a2.hasGivers(); ++n) std::this_thread::yield();
    const std::vector<const void*> givers = a2.takeGivers();
    if (givers.size() == 1 && givers.front() == &quiet) {
      a2.give(0, 20 * kMiB);
      a2.forget(&quiet);
    }
  });
  EXPECT_TRUE(zuGatherBudget::makeRoom(asker, 0, kMiB, 10000));
  owner.join();
  EXPECT_FALSE(a1.hasGivers() || b.hasGivers());
  EXPECT_TRUE(asker.take(0, kMiB));
  EXPECT_EQ(zuGatherBudget::processTaken(), 61 * kMiB);
}

// With the whole process room full of small bytes from many sources, a
// record's chunk from another source makes one quiet exchange give way; a
// large chunk, which needs the total under the large limit, makes as many
// give way as cover what it lacks, one source after the other. An exchange
// that brings its bytes at a live pace is never asked.
TEST(zuGatherBudget, FullProcessRoomTakesSmallHoldersUntilTheRoomIsCovered) {
  ASSERT_EQ(zuGatherBudget::processTaken(), 0u);
  constexpr int kSources =
      static_cast<int>(zuGatherBudget::kProcessLimit / zuGatherBudget::kSourceSmallLimit);
  struct Holder {
    zuGatherBudget budget;
    int exchange = 0;
  };
  std::vector<std::unique_ptr<Holder>> holders;
  for (int i = 0; i < kSources; ++i) {
    holders.push_back(std::make_unique<Holder>());
    Holder& h = *holders.back();
    h.budget.setSource(zuIPAddress("192.0.2." + std::to_string(10 + i)));
    ASSERT_TRUE(h.budget.take(zuGatherBudget::kSourceSmallLimit, 0));
    const bool live = i == 0;
    h.budget.noteChunk(&h.exchange, live ? zuGatherBudget::kStallProgress : 100,
                       zuGatherBudget::kSourceSmallLimit);
  }
  ASSERT_EQ(zuGatherBudget::processTaken(), zuGatherBudget::kProcessLimit);
  zuGatherBudget asker;
  asker.setSource(zuIPAddress("192.0.2.200"));
  EXPECT_FALSE(asker.take(1024, 0));
  EXPECT_TRUE(asker.withinOwnBounds(1024, 0));

  // The holders' owner gives up each exchange it is asked for.
  std::atomic<bool> done{false};
  std::atomic<int> given{0};
  std::thread owner([&] {
    while (!done) {
      for (auto& h : holders) {
        for (const void* exchange : h->budget.takeGivers()) {
          if (exchange != &h->exchange) continue;
          // Counted first: the asker goes on once the bytes are back.
          ++given;
          h->budget.give(zuGatherBudget::kSourceSmallLimit, 0);
          h->budget.forget(exchange);
        }
      }
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(zuGatherBudget::makeRoom(asker, 1024, 0, 10000));
  EXPECT_EQ(given, 1);
  EXPECT_TRUE(asker.take(1024, 0));
  // 1 MiB more needs 13 MiB and a little more back: four exchanges.
  EXPECT_TRUE(zuGatherBudget::makeRoom(asker, 0, kMiB, 10000));
  EXPECT_EQ(given, 5);
  EXPECT_TRUE(asker.take(0, kMiB));
  done = true;
  owner.join();
  EXPECT_EQ(zuGatherBudget::sourceSmallTaken(zuIPAddress("192.0.2.10")),
            zuGatherBudget::kSourceSmallLimit);
  asker.give(1024, kMiB);
  holders.clear();
  EXPECT_EQ(zuGatherBudget::processTaken(), 0u);
}

// An exchange that brings its bytes at a live pace never gives way, also
// when its source holds the most: the quiet exchange of a lighter source
// (still heavier than the asker's) goes instead. Its own chunks may take
// the room of quiet exchanges of lighter sources.
TEST(zuGatherBudget, LiveExchangeOfTheHeaviestSourceIsPassedOver) {
  ASSERT_EQ(zuGatherBudget::processTaken(), 0u);
  const int live = 1;
  const int quiet = 2;
  zuGatherBudget heavy;
  zuGatherBudget light;
  zuGatherBudget asker;
  zuGatherBudget filler;
  heavy.setSource(zuIPAddress("192.0.2.1"));
  light.setSource(zuIPAddress("192.0.2.2"));
  asker.setSource(zuIPAddress("192.0.2.3"));
  filler.setSource(zuIPAddress("192.0.2.4"));
  ASSERT_TRUE(heavy.take(0, 25 * kMiB));
  heavy.noteChunk(&live, zuGatherBudget::kStallProgress, 25 * kMiB);
  ASSERT_TRUE(light.take(0, 24 * kMiB));
  light.noteChunk(&quiet, 2000, 24 * kMiB);
  ASSERT_TRUE(asker.take(0, 24 * kMiB));
  ASSERT_TRUE(filler.take(0, 7 * kMiB));
  EXPECT_FALSE(asker.take(0, kMiB));

  std::thread owner([&] {
    for (int n = 0; n < 10000 && !light.hasGivers(); ++n) std::this_thread::yield();
    const std::vector<const void*> givers = light.takeGivers();
    if (givers.size() == 1 && givers.front() == &quiet) {
      light.give(0, 24 * kMiB);
      light.forget(&quiet);
    }
  });
  EXPECT_TRUE(zuGatherBudget::makeRoom(asker, 0, kMiB, 10000));
  owner.join();
  EXPECT_FALSE(heavy.hasGivers());
  EXPECT_TRUE(asker.take(0, kMiB));
  // With the live exchange alone above the asker's source, no one gives way.
  zuGatherBudget filler2;
  filler2.setSource(zuIPAddress("192.0.2.4"));
  ASSERT_TRUE(filler2.take(0, 23 * kMiB));
  EXPECT_FALSE(asker.take(0, kMiB));
  EXPECT_FALSE(zuGatherBudget::makeRoom(asker, 0, kMiB, 0));
  EXPECT_FALSE(heavy.hasGivers());

  // The live exchange's own chunk, its source the heaviest, takes the room
  // of a lighter source's quiet exchange; without its exchange named it
  // takes none.
  const int mine = 3;
  asker.noteChunk(&mine, 100, 25 * kMiB);
  EXPECT_FALSE(zuGatherBudget::makeRoom(heavy, 0, kMiB, 0));
  EXPECT_FALSE(asker.hasGivers());
  std::thread quietOwner([&] {
    for (int n = 0; n < 10000 && !asker.hasGivers(); ++n) std::this_thread::yield();
    const std::vector<const void*> givers = asker.takeGivers();
    if (givers.size() == 1 && givers.front() == &mine) {
      asker.give(0, 25 * kMiB);
      asker.forget(&mine);
    }
  });
  EXPECT_TRUE(zuGatherBudget::makeRoom(heavy, 0, kMiB, 10000, &live));
  quietOwner.join();
  EXPECT_FALSE(filler.hasGivers() || filler2.hasGivers() || heavy.hasGivers());
}

// A live asker's chunk may also take the room of an exchange of a lighter
// source that brought fewer wire bytes lately than it, live or not; one
// that brought as many or more keeps its room, and a quiet asker takes
// nothing from a lighter source.
TEST(zuGatherBudget, LiveAskerTakesTheRoomOfLighterSourcesThatBringLess) {
  constexpr std::size_t kLive = zuGatherBudget::kStallProgress;
  struct Case {
    const char* what;
    std::size_t askerWire;
    std::size_t lighterWire;
    bool givesWay;
  } const cases[] = {
      {"quiet lighter", kLive, 100, true},
      {"live lighter bringing less", 4 * kLive, 2 * kLive, true},
      {"live lighter bringing as much", 4 * kLive, 4 * kLive, false},
      {"quiet asker", 100, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(zuGatherBudget::processTaken(), 0u);
    const int mine = 1;
    const int fast = 2;
    const int theirs = 3;
    zuGatherBudget asker;
    zuGatherBudget faster;  // lighter, but brings more than the asker
    zuGatherBudget lighter;
    zuGatherBudget pad;
    asker.setSource(zuIPAddress("192.0.2.1"));
    faster.setSource(zuIPAddress("192.0.2.2"));
    lighter.setSource(zuIPAddress("192.0.2.3"));
    pad.setSource(zuIPAddress("192.0.2.4"));
    ASSERT_TRUE(asker.take(0, 25 * kMiB));
    asker.noteChunk(&mine, c.askerWire, 25 * kMiB);
    ASSERT_TRUE(faster.take(0, 24 * kMiB));
    faster.noteChunk(&fast, 10 * kLive, 24 * kMiB);
    ASSERT_TRUE(lighter.take(0, 20 * kMiB));
    lighter.noteChunk(&theirs, c.lighterWire, 20 * kMiB);
    ASSERT_TRUE(pad.take(0, 11 * kMiB));
    ASSERT_FALSE(asker.take(0, kMiB));

    std::thread owner([&] {
      for (int n = 0; c.givesWay && n < 10000 && !lighter.hasGivers(); ++n)
        std::this_thread::yield();
      const std::vector<const void*> givers = lighter.takeGivers();
      if (givers.size() == 1 && givers.front() == &theirs) {
        lighter.give(0, 20 * kMiB);
        lighter.forget(&theirs);
      }
    });
    EXPECT_EQ(zuGatherBudget::makeRoom(asker, 0, kMiB, c.givesWay ? 10000 : 0, &mine), c.givesWay);
    owner.join();
    EXPECT_FALSE(faster.hasGivers() || pad.hasGivers() || lighter.hasGivers());
    EXPECT_EQ(zuGatherBudget::processTaken(), c.givesWay ? 60 * kMiB : 80 * kMiB);
  }
}

// The stall rule counts wire bytes in periods: a period that brought what
// was needed starts the next, one that did not stalls the exchange.
TEST(zuGatherBudget, StallRuleCountsWireBytesPerPeriod) {
  zuGatherBudget one;
  const int exchange = 1;
  one.noteChunk(&exchange, 100, 0);
  u32 until = 0;
  EXPECT_FALSE(one.stalled(&exchange, 60000, 64 * 1024, until));
  EXPECT_GT(until, 0u);
  // A period of 0 ms has always ended.
  EXPECT_TRUE(one.stalled(&exchange, 0, 64 * 1024, until));
  EXPECT_FALSE(one.stalled(&exchange, 0, 100, until));  // enough: a new period
  EXPECT_TRUE(one.stalled(&exchange, 0, 100, until));   // nothing came since
  one.noteChunk(&exchange, 70000, 0);
  EXPECT_FALSE(one.stalled(&exchange, 0, 64 * 1024, until));
}

}  // namespace
