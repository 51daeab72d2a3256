/*
 * Implements the buffering shared by all transports over their sendRaw and receiveRaw. Writes
 * collect in writeBuffer_ until a flush or until a large write forces one. Reads refill
 * readBuffer_, whose unread bytes lie between readCursor_ and readEnd_, unless a request is large
 * enough to receive straight into the caller's memory. read, readByte and the line readers share
 * time through a zuReadDeadline. They narrow timeout_ to each wait's remainder and restore it
 * afterwards, so a transport sees the narrowed value through timeout(). bytesSent_ and
 * bytesReceived_ count only transfers that succeeded.
 */
#include "loam/net/zuNetEndpoint.h"

#include <algorithm>
#include <cstring>

#include "loam/net/zuReadDeadline.h"

zuNetEndpoint::zuNetEndpoint(zuEvent* stopEvent, u32 timeout)
    : timeout_(timeout),
      stopEvent_(stopEvent),
      readBuffer_(kDefaultBufferSize),
      writeBuffer_(kDefaultBufferSize) {}

zuNetEndpoint::~zuNetEndpoint() = default;

void zuNetEndpoint::setBufferSize(u32 size) {
  // The cursors are offsets, so growing keeps every byte where it was.
  if (size > readBuffer_.size()) readBuffer_.resize(size);
  if (size > writeBuffer_.size()) writeBuffer_.resize(size);
  bufferSize_ = size;
}

u16 zuNetEndpoint::write(const void* data, u32 count) {
  // With the default 10240, half is 5120. A 100-byte write is copied into the buffer when room
  // allows. A 6000-byte write flushes first and goes to sendRaw unbuffered. A 100-byte write with
  // only 50 bytes of room flushes and then starts the buffer afresh.
  const u32 half = bufferSize_ / 2;
  const std::size_t room = writeBuffer_.size() - writeCursor_;
  if (count <= room && count <= half) {
    if (count != 0) std::memcpy(writeBuffer_.data() + writeCursor_, data, count);
    writeCursor_ += count;
    return 0;
  }
  // The flush must come first so that buffered bytes reach the transport before the new ones,
  // keeping their order.
  const u16 status = flush();
  if (status != 0) return status;
  if (count > half) {
    const u16 sent = sendRaw(data, count);
    if (sent == 0) bytesSent_ += count;
    return sent;
  }
  if (count == 0) return 0;
  std::memcpy(writeBuffer_.data(), data, count);
  writeCursor_ = count;
  return 0;
}

u16 zuNetEndpoint::flush() {
  if (writeCursor_ == 0) return 0;
  const u32 pending = writeCursor_;
  const u16 status = sendRaw(writeBuffer_.data(), pending);
  if (status == 0) bytesSent_ += pending;
  writeCursor_ = 0;
  return status;
}

u16 zuNetEndpoint::readSome(void* buffer, u32* count) {
  const u32 room = *count;
  *count = 0;
  // A datagram endpoint that has sent nothing yet returns no data without asking the transport.
  if (kind_ == kKindDatagram && bytesSent_ == 0) return zuErrNoData;
  // Asking for nothing never waits on the transport.
  if (room == 0) return 0;
  if (readCursor_ == readEnd_) {
    // A large request on an empty buffer skips the copy. readBuffer_ never holds fewer than
    // bufferSize_ bytes, because setBufferSize grows the vectors before it raises the size, so a
    // refill of bufferSize_ bytes always fits.
    if (room > bufferSize_ / 2) {
      u32 got = room;
      const u16 status = receiveRaw(buffer, &got);
      if (status != 0) return status;
      bytesReceived_ += got;
      *count = got;
      return 0;
    }
    // Resetting before the receive means a failed or empty receive still leaves unreadCount at 0.
    readCursor_ = readEnd_ = 0;
    u32 got = bufferSize_;
    const u16 status = receiveRaw(readBuffer_.data(), &got);
    if (status != 0) return status;
    if (got == 0) return 0;
    bytesReceived_ += got;
    readEnd_ = got;
  }
  const u32 take = std::min(room, readEnd_ - readCursor_);
  std::memcpy(buffer, readBuffer_.data() + readCursor_, take);
  readCursor_ += take;
  *count = take;
  return 0;
}

u16 zuNetEndpoint::read(void* buffer, u32 count) {
  if (count == 0) return 0;
  u8* const out = static_cast<u8*>(buffer);
  u32 done = 0;
  // Bytes already here need no clock (a byte at a time is the common case).
  if (unreadCount() != 0) {
    done = count;
    const u16 status = readSome(out, &done);
    if (status != 0 || done == count) return status;
  }
  // The saved time-out seeds the deadline and is put back after the loop, whichever way the loop
  // ends.
  const u32 saved = timeout_;
  zuReadDeadline deadline(saved);
  u16 status = 0;
  while (done < count) {
    // Each wait of the transport gets what is left of the whole call's time.
    if (unreadCount() == 0) {
      u32 wait = 0;
      // When nextReceive returns false, no wait is allowed, so the read ends with the time-out
      // status and keeps the bytes already delivered.
      if (!deadline.nextReceive(wait)) {
        status = zuErrTimeout;
        break;
      }
      timeout_ = wait;
    }
    // readSome may deliver fewer bytes than asked, so the loop asks again for the remainder.
    u32 got = count - done;
    status = readSome(out + done, &got);
    if (status != 0) break;
    done += got;
  }
  timeout_ = saved;
  return status;
}

u16 zuNetEndpoint::readByte(u8& byte, zuReadDeadline& deadline) {
  // A byte already here is delivered whatever the clock says.
  if (unreadCount() != 0) return read(&byte, 1);
  u32 wait = 0;
  if (!deadline.nextReceive(wait)) return zuErrTimeout;
  // Narrowing timeout_ makes read's own deadline start from what is left of the shared one, so
  // several bytes cannot each get the full time-out.
  const u32 saved = timeout_;
  timeout_ = wait;
  const u16 status = read(&byte, 1);
  timeout_ = saved;
  return status;
}

u16 zuNetEndpoint::readLine(char* buffer, u32* length) {
  // One deadline for the whole line, so slow bytes cannot stretch the line past the time-out.
  zuReadDeadline deadline(timeout_);
  return readLine(buffer, length, deadline);
}

u16 zuNetEndpoint::readLine(char* buffer, u32* length, zuReadDeadline& deadline) {
  const u32 size = *length;
  *length = 0;
  // No room even for the terminating NUL.
  if (buffer == nullptr || size == 0) return zuErrFailed;

  u32 stored = 0;
  u16 status = 0;
  for (;;) {
    u8 byte = 0;
    status = readByte(byte, deadline);
    if (status != 0 || byte == '\n') break;
    if (byte == '\r') continue;
    // One slot stays free for the NUL: a size of 4 stores at most 3 characters.
    if (size - stored < 2) break;  // the byte is dropped, the rest stays unread
    buffer[stored++] = static_cast<char>(byte);
  }
  buffer[stored] = '\0';
  *length = stored;
  return status;
}

u16 zuNetEndpoint::readWholeLine(char* buffer, u32* length, zuReadDeadline& deadline,
                                 u32 maxLength, bool& midLine) {
  const u32 size = *length;
  *length = 0;
  if (buffer == nullptr || size == 0) return zuErrFailed;

  // The rest of a line begun by an earlier call is no line of its own.
  bool skipping = midLine;
  u32 stored = 0;
  u16 status = 0;
  for (u32 taken = 0;; ++taken) {
    // taken counts every byte read, carriage returns and dropped bytes included. With maxLength 0
    // the call fails before reading anything.
    if (taken == maxLength) {
      status = zuErrFailed;
      break;
    }
    u8 byte = 0;
    status = readByte(byte, deadline);
    if (status != 0) break;
    // midLine follows the last byte taken, so a failure or limit hit inside a line leaves it true
    // for the next call.
    midLine = byte != '\n';
    if (byte == '\n') {
      if (!skipping) break;
      skipping = false;
      continue;
    }
    if (skipping || byte == '\r') continue;
    // Bytes past the room are consumed but not stored. With size 4, "abcdef\n" stores "abc",
    // returns 0 and leaves the stream at the next line.
    if (size - stored >= 2) buffer[stored++] = static_cast<char>(byte);
  }
  buffer[stored] = '\0';
  *length = stored;
  return status;
}

u16 zuNetEndpoint::writeString(const char* text) {
  if (text == nullptr) return 0;
  return write(text, static_cast<u32>(std::strlen(text)));
}

u16 zuNetEndpoint::writeLine(const char* text) {
  const u16 status = writeString(text);
  if (status != 0) return status;
  return write("\r\n", 2);
}

u16 zuNetEndpoint::writeU16(u16 value) {
  // High byte first, so 0x1234 goes out as 0x12 then 0x34.
  const u8 bytes[2] = {static_cast<u8>(value >> 8), static_cast<u8>(value)};
  return write(bytes, sizeof bytes);
}

u16 zuNetEndpoint::writeU32(u32 value) {
  const u8 bytes[4] = {static_cast<u8>(value >> 24), static_cast<u8>(value >> 16),
                       static_cast<u8>(value >> 8), static_cast<u8>(value)};
  return write(bytes, sizeof bytes);
}

u16 zuNetEndpoint::readU16(u16& value) {
  u8 bytes[2];
  const u16 status = read(bytes, sizeof bytes);
  if (status == 0) value = static_cast<u16>(bytes[0] << 8 | bytes[1]);
  return status;
}

u16 zuNetEndpoint::readU16(i16& value) {
  u16 raw = 0;
  const u16 status = readU16(raw);
  // The bits are reinterpreted, so 0xFFFE becomes -2.
  if (status == 0) value = static_cast<i16>(raw);
  return status;
}

u16 zuNetEndpoint::readU32(u32& value) {
  u8 bytes[4];
  const u16 status = read(bytes, sizeof bytes);
  if (status == 0)
    value = static_cast<u32>(bytes[0]) << 24 | static_cast<u32>(bytes[1]) << 16 |
            static_cast<u32>(bytes[2]) << 8 | bytes[3];
  return status;
}

u16 zuNetEndpoint::readU32(i32& value) {
  u32 raw = 0;
  const u16 status = readU32(raw);
  if (status == 0) value = static_cast<i32>(raw);
  return status;
}

// The base class refuses a new peer address; a transport that supports one overrides this.
bool zuNetEndpoint::setPeerAddress(const zuIPAddress&) { return false; }

zuIPAddress zuNetEndpoint::address() const { return localAddress_; }

bool zuNetEndpoint::setStopEvent(zuEvent* stopEvent) {
  stopEvent_ = stopEvent;
  return true;
}
