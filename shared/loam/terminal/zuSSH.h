#pragma once
// The SSH-2 terminal client: connects over TCP (port 22 unless set), runs the
// identification and key exchange, checks the server's host key, logs in with
// a password, and then offers a shell on a pseudo-terminal (send, receive),
// commands on channels of their own, and single-file copies with the remote
// "scp" program. Everything runs on the caller's thread: incoming bytes are
// only processed while an operation pumps the endpoint.
//
// Host keys: with an expected fingerprint or a check callback set, a key
// that does not pass fails the handshake before any password is sent (a
// DISCONNECT with reason 9 goes to the server). With neither, the first key
// is accepted and its fingerprint logged at level 0. A later key exchange
// must bring the same key as the first; another one ends the session like
// any protocol error.
//
// Failures say why: lastError() holds the status of the last failure with
// its text. A protocol error found in what the server sent (no common
// algorithm, a bad packet, data beyond the window, ...) gives 516 with the
// library's description, reason name and, for a failed negotiation, what
// the server offered; the client then sends DISCONNECT with that reason when
// a packet can still be sent, closes the connection and logs the text at
// level 0. Later operations on the connection give 515. A refused password
// sends DISCONNECT 14 and a handshake time-out DISCONNECT 10 before the
// connection is closed. A connection that the server closes or that breaks
// ends the session too, with nothing more sent. The server's DISCONNECT ends
// every wait at once (515 with its reason), even while it keeps TCP open;
// SSH_MSG_UNIMPLEMENTED for a request the client waits for ends that wait
// too (a refused channel, or 516 for the handshake's requests). A channel
// request the server refuses (the shell, its pseudo-terminal, an scp
// command) fails its operation at once with 515 and says so.
//
// The interactive channel (send, receive) is the first shell of the
// connection. Once the server has closed it, send gives 514 and receive
// gives what was still buffered, then 514; no new shell is opened.
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "loam/base/zuErrorMessage.h"
#include "loam/base/zuTimer.h"
#include "loam/terminal/zuSSHSession.h"
#include "loam/terminal/zuTelnet.h"

class zuTCPEndpoint;

class zuSSH : public zuTelnet {
 public:
  static constexpr u16 kDefaultPort = 22;
  // Passes of openChannel's wait for the confirmation, 100 ms each.
  static constexpr u32 kOpenPasses = 100;
  static constexpr u32 kOpenPassMs = 100;
  // The longest scp control line accepted.
  static constexpr u32 kMaxScpLine = 4096;

  // A host-key check: the key blob and its fingerprints ("MD5:xx:..." and
  // "SHA256:..." as ssh-keygen -l shows them); true accepts the key.
  using HostKeyCheck = std::function<bool(const std::string& keyBlob, const std::string& md5,
                                          const std::string& sha256)>;

  explicit zuSSH(zuEvent* stopEvent);
  ~zuSSH() override;

  // disconnect, a new TCP endpoint with the time-out connected to the host
  // (a name or an address text) or address on the port, then handshake. A
  // failed connect keeps the endpoint's status (515 refused or no answer,
  // 518 no such host, 258 a lookup that ran out, 257 stopped) with
  // "could not connect to HOST port N: REASON" as lastError.
  bool connect(const std::string& host, const std::string& user, const std::string& password,
               u32 timeout);
  bool connect(const zuIPAddress& address, const std::string& user, const std::string& password,
               u32 timeout);
  bool handshake(const std::string& user, const std::string& password);

  // Opens a channel of the type and waits (at most 100 passes of 100 ms)
  // for the server's confirmation; false when refused or not confirmed.
  bool openChannel(const std::string& type, u32& number);
  // The interactive channel with a pty and a shell, when not open yet,
  // once the server has granted both. Raises zuException 515 when the
  // channel cannot be opened or the server refuses either (the channel is
  // then closed and the next call tries again), 258 or 514 when the server
  // does not answer within the time-out or closes the channel first.
  void openSession();

  // Ends the connection; a session whose transport is up first gets a
  // DISCONNECT with reason 11 (by application). The destructor does the same.
  bool disconnect() override;
  // The text and a line feed on the interactive channel.
  [[nodiscard]] u16 send(const char* text) override;
  // What the interactive channel has received, as readChannel, and at most
  // kMaxReceivedText bytes in one call: past them 515 ("more than 1048576
  // bytes in one receive"), and when a stop byte was asked for, the next
  // receive first drops the rest of that line up to its stop byte (the
  // bytes dropped count), as zuTelnet does.
  [[nodiscard]] u16 receive(std::ostream* out, u32 stopByte, bool noWait) override;

  // Copies a remote file to out; size gets the announced size. The remote
  // path reaches the remote scp as one word after "--", never as an option.
  // Returns once the server has let the copy's channel go (within the
  // time-out), so the next channel finds it free.
  // A failure leaves its reason in lastError: the remote scp's own message
  // where it sent one, else what was refused here followed by the start of
  // what the remote side wrote to stderr ("; its error output: ...").
  bool scpGet(const std::string& remotePath, u32& size, std::ostream& out);
  // Copies the stream's bytes (from its start to its end) to the remote
  // path; a path that ends in a folder name is refused. Paths and failures
  // as scpGet.
  bool scpPut(const std::string& remotePath, std::istream& data);

  // Queued bytes onto out (when given) until the stop byte (not 0) has been
  // put there, the peer's EOF (514) or the time-out (258; 0 with noWait).
  // The time-out bounds the whole call from its start, however many bytes
  // keep arriving: without a stop byte a stream longer than the time-out
  // allows ends with 258 and the bytes read so far on out. (scp downloads
  // count their time-out from the last byte received instead.)
  [[nodiscard]] u16 readChannel(SessionChannel* channel, std::ostream* out, u32 stopByte, bool noWait);
  // One byte, waiting within the time-out.
  [[nodiscard]] u16 readByte(SessionChannel* channel, u8& byte);

  // The last failure: its status and text; cleared (code 0) when connect,
  // handshake, send, receive, scpGet or scpPut begins.
  const zuErrorMessage& lastError() const { return lastError_; }

  // The host key must have this fingerprint ("MD5:..." or bare hex pairs,
  // or "SHA256:..."); empty turns the check off.
  void setExpectedHostKey(const std::string& fingerprint) { expectedHostKey_ = fingerprint; }
  void setHostKeyCheck(HostKeyCheck check) { hostKeyCheck_ = std::move(check); }
  // Fingerprints of the key of the server of this connection, set during
  // the handshake (empty until its key exchange is done).
  const std::string& hostKeyMd5() const { return hostKeyMd5_; }
  const std::string& hostKeySha256() const { return hostKeySha256_; }

  zuSSHSession* session() const { return session_.get(); }

 protected:
  // The close that ended the text is no failure of the call: lastError too
  // says 0.
  void lastTextTaken() override;

 private:
  // disconnect, then a new TCP endpoint the client owns.
  zuTCPEndpoint& newEndpoint(u32 timeout);
  // The endpoint's connect to host gave status: true once no-delay is on,
  // else the failure with its reason in lastError.
  bool connected(zuTCPEndpoint& tcp, u16 status, const std::string& host);
  // Pumps until done() holds, within the handshake's time; failed() raises.
  void waitFor(const zuTimer& timer, const std::function<bool()>& done, bool authStep);
  void checkHostKey();
  // The status of an exception caught inside an operation (a zuException's
  // code, 516 for any other), recorded as lastError. A protocol error ends
  // the session first (endSession); a lost connection is closed with
  // nothing sent.
  u16 failure(const std::exception& e);
  // DISCONNECT with the cause's reason while a packet can still go out,
  // then the server's close is awaited (both within 1 s) and the endpoint
  // is closed; the session object stays until disconnect. Nothing without
  // a session.
  void endSession(const SSH::CauseToDisconnect& cause);
  // Drops what the server still sends until it closes the connection, at
  // most bound ms since timer started.
  void awaitServerClose(const zuTimer& timer, u32 bound);
  // A read or write of the connection failed: nothing more can be sent.
  bool transportLost() const;
  // The session exists and is neither disconnected nor broken.
  bool usable() const;
  // Raises 515 with disconnectedText when the session is not usable.
  void requireUsable() const;
  u16 fail(u16 code, const std::string& text);
  u16 fail(const zuErrorMessage& message);
  // Pumps until the server has answered every request sent on the channel.
  // A refusal raises 515 "the server refused the shell" (the command, with
  // command when given; the pseudo-terminal); the end of the session 515,
  // the channel's close 514, the time-out 258. Replies that come after the
  // channel's data are taken as well.
  void awaitAnswers(u32 number, const std::string& command);
  // Why openChannel gave false: the server's refusal it recorded, or that
  // no confirmation came.
  zuErrorMessage channelFailure() const;
  // The interactive channel, or null when none is open.
  SessionChannel* interactive() const;
  // The text of a handshake wait that saw the disconnected state, with the
  // server's reason when it sent one.
  std::string disconnectedText() const;
  // Waits until the channel's send queue has gone out, within the time-out
  // (258 with the stalled text); the remote scp's words on the way end the
  // wait (raiseIfScpSpoke), and so does the end of the session (515).
  void drainChannel(u32 number,
                    const char* stalled = "the server took no upload data within the time-out");
  // Moves up to count queued bytes (waiting for them) to out, or drops them.
  void readBlock(SessionChannel* channel, u32 count, std::ostream& out);
  // readChannel that takes at most limit bytes (515 when more are there)
  // and, with skipTo, first drops bytes up to the stop byte it holds (-1:
  // none); skipTo is set when the limit cuts a line.
  [[nodiscard]] u16 readChannel(SessionChannel* channel, std::ostream* out, u32 stopByte,
                                bool noWait, std::size_t limit, i32* skipTo);
  // The time left of the client's time-out since timer started.
  u32 timeLeft(const zuTimer& timer) const;
  void pumpOnce(u32 ms);
  // Closes a channel the client is done with, dropping what it still holds
  // (and, after a failure, what it still had to send); a failure is
  // ignored, the operation's status being decided.
  void closeChannelQuietly(u32 number, bool failed);
  // One scp run on a session channel of its own: opens it (515 when it
  // cannot), runs body, closes it, and stores the status of what body raised.
  // A failure that is no message of the remote scp's own gets what the
  // channel's stderr brought (addErrorOutput).
  bool runScp(const std::function<void(u32 number)>& body);
  // Appends "; its error output: TEXT" to lastError when the channel's
  // extended data brought any, printable and bounded as the server's texts,
  // and "; its exit status: N" when the server reported one.
  void addErrorOutput(u32 number);
  // Closes a channel the operation is done with (closeChannelQuietly) and
  // waits, within the time-out, until the server has closed it too and has
  // answered a keepalive sent after both CLOSEs, so it has let the channel
  // go; with explain, adds what the remote side said (addErrorOutput) once
  // its CLOSE has come. The channel then leaves the table. A failure on the
  // way ends the session but keeps lastError.
  void finishChannel(u32 number, bool failed, bool explain);
  // Raises status with text, or with lastError when the reader that gave
  // the status recorded why (a protocol error, an ended session).
  [[noreturn]] void raise(u16 status, const std::string& text);
  // The remote scp's bytes up to a line feed (not kept): 0, the reader's
  // status with what came so far in line, or 1537 past kMaxScpLine bytes.
  // The time-out bounds the whole line from the start of the wait, however
  // slowly its bytes come.
  [[nodiscard]] u16 readScpLine(u32 number, std::string& line);
  // readByte with the time-out counted from timer's start.
  [[nodiscard]] u16 readByte(SessionChannel* channel, u8& byte, const zuTimer& timer);
  // A failed read of what the remote scp owed (awaited), with what of its
  // line had come.
  [[noreturn]] void raiseScpRead(u16 status, const std::string& awaited, const std::string& line);
  // A byte other than 0 where the remote scp owed 0: its message when the
  // byte is 1 or 2, else the byte.
  [[noreturn]] void raiseScpAnswer(u32 number, u16 status, u8 byte, const std::string& awaited);
  // Appends to the remote scp's message, after a line feed, what has
  // already arrived behind its first line (no wait), within kMaxScpLine.
  void takeArrivedText(u32 number, std::string& message);
  // The remote scp says nothing while an upload's data flows: anything it
  // sends then (a refusal, often before it exits) fails the upload with 1541.
  void raiseIfScpSpoke(u32 number);

  std::unique_ptr<zuSSHSession> session_;
  std::string expectedHostKey_;
  HostKeyCheck hostKeyCheck_;
  std::string hostKeyMd5_;
  std::string hostKeySha256_;
  zuErrorMessage lastError_;
};
