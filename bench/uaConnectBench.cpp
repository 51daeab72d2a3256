// New connections to the agent program, each with its secure handshake and one
// Connect exchange, from 1 and from 8 client threads: what a client costs the
// agent from the first byte to its first answer. The RSA-1024 private-key
// operation that each handshake makes on the agent's side is measured by
// zuCryptorBench (BM_RSA1024Unwrap). And the log such clients cost: one
// source making handshakes and leaving, as fast as 8 threads can, against an
// agent that logs with "-lf" at the default level.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include "AgentUnderBench.h"
#include "loam/net/zuSecureTCPEndpoint.h"
#include "loam/netobjects/zuNetBuffer.h"
#include "loam/netobjects/zuNetMessageHeader.h"
#include "loam/netobjects/zuNetPacketLayer.h"

namespace {

constexpr u8 kConnectType = 2;
constexpr u8 kRequestFirstLast = 1 | 2 | 8;

// One connection, its handshake and one Connect: the reply's error code, or
// -1 when the exchange broke.
int connectOnce(u16 port, zuNetBuffer& buffer) {
  auto endpoint = std::make_unique<zuSecureTCPEndpoint>(nullptr, bench::kAgentWait, false);
  if (endpoint->connect(bench::kLoopback, port) != 0) return -1;
  zuNetPacketLayer layer(std::move(endpoint), false);
  zuNetMessageHeader header;
  header.id = 1;
  header.type = kConnectType;
  header.flags = kRequestFirstLast;
  header.write(buffer.payload());
  if (layer.send(buffer, zuNetMessageHeader::kSize) != 0) return -1;
  for (;;) {
    u32 length = 0;
    if (layer.receive(buffer, length, bench::kAgentWait) != 0) return -1;
    zuNetMessageHeader reply;
    if (reply.read(buffer.payload(), length) != zuNetMessageHeader::kSize) return -1;
    if (reply.type != 0 && reply.id == 1) return reply.error;
  }
}

// Shared by the threads of one run; made and ended by thread 0 outside the
// timed loop, which all threads enter and leave together.
std::unique_ptr<bench::Agent> agent;

void BM_AgentConnect(benchmark::State& state) {
  if (state.thread_index() == 0) agent = std::make_unique<bench::Agent>();
  zuNetBuffer buffer(1024);
  for (auto _ : state) {
    if (agent->port() == 0) {
      state.SkipWithError("the agent did not start");
      break;
    }
    const int error = connectOnce(agent->port(), buffer);
    if (error != 0) {
      state.SkipWithError(("connect failed: " + std::to_string(error)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) agent.reset();
}
BENCHMARK(BM_AgentConnect)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(8);

// The -lf file's growth while one source makes handshakes and leaves: each
// connection takes a place, but only a source's first lines of an interval
// are written in full. The target: 256 KB in 10 s at 1,000 and more
// handshakes a second (log_bytes_per_10s).
void BM_AgentHandshakeFloodLog(benchmark::State& state) {
  if (state.thread_index() == 0) agent = std::make_unique<bench::Agent>(true);
  std::error_code error;
  const auto logBytes = [&] {
    return static_cast<double>(std::filesystem::file_size(agent->logFile(), error));
  };
  const double before = state.thread_index() == 0 && agent->port() != 0 ? logBytes() : 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (agent->port() == 0) {
      state.SkipWithError("the agent did not start");
      break;
    }
    zuSecureTCPEndpoint endpoint(nullptr, bench::kAgentWait, false);
    if (endpoint.connect(bench::kLoopback, agent->port()) != 0) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    if (agent->port() != 0) {
      const double grown = logBytes() - before;
      const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
      state.counters["log_bytes_per_10s"] = grown * 10 / seconds.count();
    }
    agent.reset();
  }
}
BENCHMARK(BM_AgentHandshakeFloodLog)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(8)->MinTime(10);

}  // namespace
