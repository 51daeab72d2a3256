// ReadFile and WriteFile of a 64 MiB file over loopback with the secure
// layer (encrypted; range(0) 1 when compression is agreed), through the
// requests, the connection handlers and the file responses. Compare with
// BM_SecureThroughput (zuSecureEndpointBench) and BM_AES128CFBEncrypt
// (zuCryptorBench) run in the same session.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "loam/net/zuSecureTCPEndpoint.h"
#include "loam/netobjects/zuNetObjectHandler.h"
#include "loam/netobjects/zuNetReqReadFile.h"
#include "loam/netobjects/zuNetReqWriteFile.h"
#include "loam/netobjects/zuNetResReadFile.h"
#include "loam/netobjects/zuNetResWriteFile.h"

namespace {

namespace fs = std::filesystem;

// No timeout on either endpoint, so a stalled transfer blocks the benchmark instead of failing it.
constexpr u32 kForever = zuNetEndpoint::kNoTimeout;
// 64 << 20 is 67,108,864 bytes, moved once per iteration by each benchmark.
constexpr std::size_t kFileSize = std::size_t{64} << 20;
const zuIPAddress kLoopback("127.0.0.1");

// Takes every byte and keeps none.
class Discard : public std::streambuf {
 protected:
  // Reports every byte as written, so the stream never sees a short write and sets no error flag.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// A 32-bit xorshift generator with a fixed seed keeps the low byte of each step, so every call
// yields the same content for upload and download.
std::string fileBytes() {
  std::string s(kFileSize, '\0');
  u32 x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A client and a server handler over one secure loopback connection, the
// server serving the file responses in a scratch root.
struct Link {
  // On any failure the constructor returns early with client and server still null, which ok()
  // then reports.
  explicit Link(bool compress) {
    root = fs::temp_directory_path() / ("zu-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    zuSecureTCPEndpoint listener(nullptr, kForever, compress);
    if (listener.listen(0, kLoopback) != 0) return;
    std::unique_ptr<zuNetEndpoint> accepted;
    // Accept runs on a second thread so both halves of the handshake can proceed at once while
    // connect waits on the main thread.
    std::thread accepting([&] { accepted = listener.accept(); });
    auto endpoint = std::make_unique<zuSecureTCPEndpoint>(nullptr, kForever, compress);
    const u16 status = endpoint->connect(kLoopback, listener.localPort());
    accepting.join();
    if (status != 0 || !accepted) return;
    // The client's result is given to both handlers so the two ends use the same compression
    // setting.
    const bool agreed = endpoint->compressionAgreed();
    client = std::make_unique<zuNetObjectHandler>(nullptr, std::move(endpoint), agreed);
    server = std::make_unique<zuNetObjectHandler>(nullptr, std::move(accepted), agreed);
    const std::string r = root.string();
    zuNetResponseFactoryMap factories;
    // Each response is made with the scratch root's path.
    factories[6] = [r](u8) { return std::make_unique<zuNetResReadFile>(r); };
    factories[7] = [r](u8) { return std::make_unique<zuNetResWriteFile>(r); };
    server->setFactories(factories);
    server->setLoggedIn(true);
    server->start();
    client->start();
  }
  ~Link() {
    // Both handlers are stopped and joined before the folder is removed, so no handler still
    // touches files under root; removal errors are ignored so the destructor cannot throw.
    for (auto* h : {client.get(), server.get()}) {
      if (h) {
        h->stop();
        h->wait();
      }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  bool ok() const { return client && server; }

  fs::path root;
  std::unique_ptr<zuNetObjectHandler> client;
  std::unique_ptr<zuNetObjectHandler> server;
};

void BM_WriteFile64MiB(benchmark::State& state) {
  Link link(state.range(0) != 0);
  if (!link.ok()) {
    state.SkipWithError("no connection");
    return;
  }
  // The file is generated once outside the timed loop; each iteration rewinds the same stream.
  std::istringstream in(fileBytes());
  for (auto _ : state) {
    // Drops the end and fail flags left by the previous upload, without which seekg would not
    // rewind.
    in.clear();
    in.seekg(0);
    zuNetReqWriteFile put;
    if (!put.prepare("f.bin", &in, false)) {
      state.SkipWithError("prepare failed");
      break;
    }
    put.start(link.client.get());
    if (!put.wait() || !put.isSucceeded()) {
      state.SkipWithError("WriteFile failed");
      break;
    }
  }
  // The counted bytes are file bytes, not the encrypted or compressed bytes on the wire.
  state.SetBytesProcessed(state.iterations() * static_cast<i64>(kFileSize));
}
BENCHMARK(BM_WriteFile64MiB)
    ->ArgName("compress")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReadFile64MiB(benchmark::State& state) {
  Link link(state.range(0) != 0);
  if (!link.ok()) {
    state.SkipWithError("no connection");
    return;
  }
  {
    // Written in its own scope so the file is closed and complete before the first download.
    std::ofstream out(link.root / "f.bin", std::ios::binary);
    const std::string bytes = fileBytes();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The download goes to a sink that keeps nothing, so storing the bytes adds no time.
  Discard sink;
  std::ostream out(&sink);
  for (auto _ : state) {
    zuNetReqReadFile get;
    if (!get.prepare("f.bin", &out, false)) {
      state.SkipWithError("prepare failed");
      break;
    }
    get.start(link.client.get());
    // A download shorter than the file counts as a failure even if the request succeeded.
    if (!get.wait() || !get.isSucceeded() || get.bytesWritten() != kFileSize) {
      state.SkipWithError("ReadFile failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<i64>(kFileSize));
}
BENCHMARK(BM_ReadFile64MiB)
    ->ArgName("compress")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
