/*
 * Brings up OpenSSH's sshd for the tests: one key folder per program under /tmp with RSA and DSA
 * host keys and a world-writable shared folder, and per Sshd object a config file on a loopback
 * port with sshd started as a PeerProcess. The keys take the account hold first, so function-local
 * statics are destroyed keys' folder first, account last. Sshd tries up to five ports and counts
 * "Server listening on" in its log file as ready; any failure leaves its reason in failure_.
 */
#include "SshdPeer.h"

#include <stdlib.h>

#include <fstream>
#include <map>

#include "SshdAccount.h"
#include "support/ExternalTool.h"

namespace tw::test {

namespace {

std::string fingerprint(const std::string& key, const char* hash) {
  std::string out;
  if (runTool(std::string("ssh-keygen -l -E ") + hash + " -f " + shellQuote(key), &out) != 0)
    return "";
  // "2048 MD5:aa:bb... comment (RSA)"
  const std::size_t start = out.find(' ') + 1;
  // With no blank in the output, npos + 1 wraps to 0 and the first word is returned.
  return out.substr(start, out.find(' ', start) - start);
}

SshdKeys makeKeys(const SshdAccount& account) {
  SshdKeys keys;
  if (!account.ready()) {
    keys.error = account.error();
    return keys;
  }
  // mkdtemp fills in the XXXXXX in place, so folder holds the made name.
  char folder[] = "/tmp/tw-sshd-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    keys.error = "mkdtemp";
    return keys;
  }
  keys.dir = folder;
  // Recorded before anything is made inside, so the sweep after a killed program can find the
  // folder.
  if (!account.ownFolder(keys.dir)) {
    keys.error = "naming " + keys.dir + " in the test user's state folder failed";
    return keys;
  }
  keys.shared = keys.dir + "/shared";
  // The steps are joined with &&, so the first failing one stops the rest and gives a nonzero
  // status; chmod 0755 opens the mkdtemp folder so the logged-in test user can reach shared.
  const std::string steps =
      "mkdir -p /run/sshd && chmod 0755 " + shellQuote(keys.dir) + " && mkdir -m 0777 " +
      shellQuote(keys.shared) + " && chmod 0777 " + shellQuote(keys.shared) +
      " && ssh-keygen -q -t rsa -b 2048 -N '' -f " + shellQuote(keys.dir + "/rsa") +
      " && ssh-keygen -q -t dsa -N '' -f " + shellQuote(keys.dir + "/dsa") + " </dev/null";
  std::string output;
  if (runTool(steps + " 2>&1", &output) != 0) {
    keys.error = "making the host keys failed (root and openssh-server are needed): " + output;
    return keys;
  }
  keys.rsaMd5 = fingerprint(keys.dir + "/rsa.pub", "md5");
  keys.dsaMd5 = fingerprint(keys.dir + "/dsa.pub", "md5");
  keys.rsaSha256 = fingerprint(keys.dir + "/rsa.pub", "sha256");
  keys.dsaSha256 = fingerprint(keys.dir + "/dsa.pub", "sha256");
  // Only the MD5 fingerprints are required; the SHA256 ones may stay empty.
  keys.ready = !keys.rsaMd5.empty() && !keys.dsaMd5.empty();
  if (!keys.ready) keys.error = "ssh-keygen -l failed";
  return keys;
}

}  // namespace

// Removes the keys' folder when the test program ends.
struct FolderRemover {
  std::string dir;
  ~FolderRemover() {
    if (!dir.empty()) runTool("rm -rf " + shellQuote(dir));
  }
};

// The account is held first, so it is let go last, after the keys' folder.
const SshdKeys& sshdKeys() {
  static const SshdKeys keys = makeKeys(sshdAccount());
  // Made even when the keys failed; an empty dir makes its destructor do nothing.
  static const FolderRemover remover{keys.dir};
  return keys;
}

// Each conversion goes through sshdAccount(), so the first use of kSshPassword takes the hold.
SshPassword::operator const std::string&() const { return sshdAccount().password(); }

Sshd::Sshd(const std::vector<std::string>& extra) {
  const SshdKeys& keys = sshdKeys();
  if (!keys.ready) {
    failure_ = keys.error;
    return;
  }
  // The map writes the config sorted by keyword; the HostKey value holds a newline to write two
  // HostKey lines, so an extra "HostKey ..." line replaces both.
  std::map<std::string, std::string> settings = {
      {"ListenAddress", "127.0.0.1"},
      {"HostKey", keys.dir + "/rsa\nHostKey " + keys.dir + "/dsa"},
      {"PidFile", "none"},
      {"UsePAM", "no"},
      {"PasswordAuthentication", "yes"},
      {"KbdInteractiveAuthentication", "no"},
      {"PubkeyAuthentication", "no"},
      {"PermitRootLogin", "no"},
      {"StrictModes", "no"},
      {"LogLevel", "DEBUG1"},
      {"KexAlgorithms", "+diffie-hellman-group1-sha1"},
      {"HostKeyAlgorithms", "+ssh-rsa,ssh-dss"},
      {"PubkeyAcceptedAlgorithms", "+ssh-rsa,ssh-dss"},
      {"Ciphers", "+aes256-cbc,3des-cbc"},
      {"MACs", "+hmac-sha1-96,hmac-md5,hmac-md5-96"},
  };
  for (const std::string& line : extra) {
    // "UseDNS no" sets UseDNS to "no"; a line without a blank gets npos, so the whole line becomes
    // both keyword and value.
    const std::size_t blank = line.find(' ');
    settings[line.substr(0, blank)] = line.substr(blank + 1);
  }
  // Each try takes a new port and its own config and log file, named by the port.
  for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
    port_ = freeLoopbackPort();
    const std::string config = keys.dir + "/sshd_config." + std::to_string(port_);
    {
      std::ofstream out(config);
      out << "Port " << port_ << "\n";
      for (const auto& [keyword, value] : settings) out << keyword << " " << value << "\n";
    }
    logFile_ = config + ".log";
    // The log goes to a file: sshd's per-connection processes write there too.
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-E", logFile_, "-f", config});
    ready_ = eventually([&] { return log().find("Server listening on") != std::string::npos; });
    if (!ready_) failure_ = log();
  }
}

bool Sshd::logShows(const std::string& text, std::chrono::milliseconds bound) {
  // log() rereads the whole file at each check.
  return eventually([&] { return log().find(text) != std::string::npos; }, bound);
}

// Empty until a try has named a log file, for instance when the keys were not ready.
std::string Sshd::log() const { return logFile_.empty() ? "" : readFile(logFile_); }

}  // namespace tw::test
