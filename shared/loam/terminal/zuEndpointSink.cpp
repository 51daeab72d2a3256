/*
 * Output of the pipeline goes to the endpoint through send: Put2 writes and flushes, and
 * IsolatedFlush only flushes. Each write runs under the sink's write time-out, and the endpoint's
 * own time-out is put back afterwards.
 */
#include "loam/terminal/zuEndpointSink.h"

#include <algorithm>

#include "loam/base/zuException.h"
#include "loam/net/zuNetEndpoint.h"

void zuEndpointSink::send(const CryptoPP::byte* bytes, size_t length) {
  if (endpoint_ == nullptr) throw zuException(zuErrFailed, "no endpoint defined.");
  const u32 saved = endpoint_->timeout();
  endpoint_->setTimeout(writeTimeout_);
  u16 status = 0;
  while (status == 0 && length != 0) {
    // Pieces of at most 2^30 bytes keep each count within u32 when size_t is wider.
    const u32 piece = static_cast<u32>(std::min<size_t>(length, 0x40000000));
    status = endpoint_->write(bytes, piece);
    bytes += piece;
    length -= piece;
  }
  if (status == 0) status = endpoint_->flush();
  endpoint_->setTimeout(saved);
  if (status != 0) {
    failed_ = true;
    throw zuException(status, "error while writing to endpoint.");
  }
}

size_t zuEndpointSink::Put2(const CryptoPP::byte* bytes, size_t length, int, bool) {
  send(bytes, length);
  return 0;
}

bool zuEndpointSink::IsolatedFlush(bool, bool) {
  send(nullptr, 0);
  return false;
}
