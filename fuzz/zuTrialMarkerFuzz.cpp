// A self-update's trial marker beside a service's program (a file anyone who
// can write the program's folder can change): whatever it holds, the files
// it lets a start rename or append to lie beside the program, and are not
// the program itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "loam/platform/zuPlatformService.h"

namespace {

const std::string kFolder = "/opt/tarnwell/bin";
const std::string kProgram = kFolder + "/update_agent";

bool beside(const std::string& path) {
  if (path.size() <= kFolder.size() + 1 || path.compare(0, kFolder.size() + 1, kFolder + "/") != 0)
    return false;
  const std::string leaf = path.substr(kFolder.size() + 1);
  return leaf.find('/') == std::string::npos && leaf.find('\0') == std::string::npos &&
         leaf != "." && leaf != ".." && path != kProgram;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zuPlatform::TrialMarker marker;
  if (!zuPlatform::parseTrialMarker(text, kProgram, marker)) return 0;
  if (!beside(marker.backup)) std::abort();
  if (!marker.log.empty() && (!beside(marker.log) || marker.log == marker.backup)) std::abort();
  if (marker.backup.size() > size || marker.log.size() > size) std::abort();
  return 0;
}
