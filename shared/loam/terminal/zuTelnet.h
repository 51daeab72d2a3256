#pragma once
// A telnet client: connects a TCP endpoint (port 23 unless set otherwise),
// sends lines and receives bytes while it answers the server's option
// negotiation. It refuses every option except Suppress Go Ahead. The two
// sides of an option are kept apart, as RFC 1143 keeps them: the server's
// side follows its WILL and WONT, the client's its DO and DONT. A request is
// answered when it asks for a change of its side; a request for what the
// side already is, or one repeated after a refusal, gets no answer, which
// ends negotiation loops. zuSSH derives from it and reuses its fields and
// virtual interface.
//
// Received data: IAC IAC gives one byte 255, subnegotiations are dropped
// whole, and a CR NUL pair (a bare carriage return on the wire) gives the CR
// alone. Sent lines have every byte 255 doubled, so text can never be read
// by the server as a command.
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "loam/net/zuIPAddress.h"
#include "loam/terminal/zuNetParser.h"

class zuEvent;

class zuTelnet : public zuNetParser {
 public:
  static constexpr u16 kDefaultPort = 23;
  // Most bytes one receive takes in, negotiation included, and most text
  // receiveString gathers, before they give up (515): a server that never
  // sends the stop byte must not grow us or keep us busy without bound.
  static constexpr std::size_t kMaxReceivedText = 1u << 20;

  // Telnet commands (RFC 854) and the options the client treats specially.
  static constexpr u8 kSE = 240;
  static constexpr u8 kGA = 249;
  static constexpr u8 kSB = 250;
  static constexpr u8 kWILL = 251;
  static constexpr u8 kWONT = 252;
  static constexpr u8 kDO = 253;
  static constexpr u8 kDONT = 254;
  static constexpr u8 kIAC = 255;
  static constexpr u8 kOptionEcho = 1;
  static constexpr u8 kOptionSuppressGoAhead = 3;
  static constexpr u8 kOptionWindowSize = 31;
  static constexpr u8 kOptionEncryption = 38;

  // States of the receive state machine.
  static constexpr u32 kStateData = 0;
  static constexpr u32 kStateAfterIAC = 1;
  static constexpr u32 kStateOption = 2;
  static constexpr u32 kStateSubnegotiation = 3;
  static constexpr u32 kStateSubnegotiationIAC = 4;
  static constexpr u32 kStateIdle = 5;

  // States of one side of an option: nothing negotiated; requested by this
  // client (kept for subclasses; nothing here sets it); on; refused by this
  // client (a repeat of the request gets no answer); off after a request to
  // turn it off.
  static constexpr u32 kOptionUnasked = 0;
  static constexpr u32 kOptionRequested = 1;
  static constexpr u32 kOptionOn = 2;
  static constexpr u32 kOptionRefused = 3;
  static constexpr u32 kOptionOff = 4;

  struct Option {
    u8 option;
    // The server's side (its WILL and WONT) and ours (its DO and DONT).
    u32 server;
    u32 client;
  };

  // The stop event goes to every endpoint the client creates.
  explicit zuTelnet(zuEvent* stopEvent);
  ~zuTelnet() override;

  // disconnect, then a new TCP endpoint with the time-out (also the reply
  // time-out) connected to the address on the port; the option table starts
  // empty. The status is the endpoint's; true when connected.
  bool connect(const zuIPAddress& address, u32 timeout);

  // Connected flag set, an endpoint exists and it is open.
  bool isConnected() const override;
  // Closes and deletes the endpoint; the result is that of close.
  virtual bool disconnect();
  // The text with its bytes 255 doubled, then "\r\n", flushed.
  [[nodiscard]] virtual u16 send(const char* text);
  // Received data onto out (when given) until the stop byte has been put
  // there (a value above 255 means none), a Go Ahead, or a read fails. The
  // reply time-out bounds the whole call, as a zuReadDeadline does: bytes
  // already received are taken even when it has run out, nothing is waited
  // for after it, and bytes of negotiation count as much as data. With
  // noWait nothing is waited for: it takes bytes until a read finds none,
  // and that time-out gives 0 (the status stays 258). More than
  // kMaxReceivedText bytes in one call give 515; when a stop byte was asked
  // for, the next receive first drops the rest of that run up to its stop
  // byte (the byte past the bound is the first of that rest), so the tail
  // of an endless line is never read as a line, and the line after it is.
  [[nodiscard]] virtual u16 receive(std::ostream* out, u32 stopByte, bool noWait);
  // receive (the virtual one) collected into a text; assigned to out when the
  // status is 0 or 258. Text gathered when the server closes is handed over
  // with 0; the next call gives the close (514).
  [[nodiscard]] u16 receiveString(std::string& out, u32 stopByte, bool noWait);

  static const char* commandName(u8 command);
  static const char* optionName(u8 option);

  u16 port() const { return port_; }
  void setPort(u16 port) { port_ = port; }
  zuEvent* stopEvent() const { return stopEvent_; }
  u32 negotiationState() const { return negotiationState_; }
  const std::vector<Option>& options() const { return options_; }

 protected:
  // The endpoint the client owns from now on (null to drop it).
  void adoptEndpoint(std::unique_ptr<zuNetEndpoint> endpoint);
  void setConnected(bool connected) { connected_ = connected; }
  void setNegotiationState(u32 state) { negotiationState_ = state; }
  // Answers the server's command on an option; raises endpoint failures and
  // 516 for a command other than WILL, WONT, DO and DONT on a side this
  // client has requested.
  void handleCommand(u8 option, u8 command);
  // IAC, reply, option, written and flushed at once; failures raised.
  void sendOptionReply(u8 reply, u8 option);
  // receiveString handed over the text gathered before the close: the call
  // succeeded. A subclass that keeps why a call failed forgets it here.
  virtual void lastTextTaken() { setStatus(0); }

 private:
  // One received byte through the state machine; true when it ends receive.
  bool feed(u8 byte, std::ostream* out, u32 stopByte);

  zuEvent* stopEvent_;
  bool connected_ = false;
  u32 negotiationState_ = kStateIdle;
  std::vector<Option> options_;
  u16 port_ = kDefaultPort;
  u8 command_ = 0;
  // The last data byte was a CR, so a NUL right after it is dropped.
  bool afterCR_ = false;
  // A receive gave up before skipStop_: the bytes up to it are dropped.
  bool skipping_ = false;
  u8 skipStop_ = 0;
  std::unique_ptr<zuNetEndpoint> endpoint_;
};
